/*
 * Catches three signals for the lifetime of a signal_watch and keeps the first in one process-wide
 * flag. The constructor clears the flag and installs the handlers, the run polls it meanwhile, and
 * the destructor restores what was there.
 */
#include "run_signals.h"

#include <cstring>

namespace {

constexpr int WATCHED[3] = {SIGINT, SIGTERM, SIGPIPE};

// A handler may touch nothing but a volatile sig_atomic_t.
volatile std::sig_atomic_t caught_signal = 0;

void on_signal(int signal) {
    if (caught_signal == 0) caught_signal = signal;
}

}  // namespace

signal_watch::signal_watch() {
    // Cleared before the handlers go in, so that a signal arriving during the loop is not lost.
    caught_signal = 0;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a read from a quiet pipe returns at once
    for (int i = 0; i < 3; ++i) sigaction(WATCHED[i], &action, &previous_[i]);
}

signal_watch::~signal_watch() {
    for (int i = 0; i < 3; ++i) sigaction(WATCHED[i], &previous_[i], nullptr);
}

int signal_watch::caught() const { return caught_signal; }

const volatile std::sig_atomic_t* signal_watch::flag() const { return &caught_signal; }

void signal_watch::note_closed_pipe() {
    // An earlier signal keeps its place, so the exit status names what came first.
    if (caught_signal == 0) caught_signal = SIGPIPE;
}

int signal_exit_status(int signal) { return 128 + signal; }

const char* signal_reason(int signal) {
    switch (signal) {
        case SIGINT: return "interrupted (SIGINT)";
        case SIGTERM: return "terminated (SIGTERM)";
        case SIGPIPE: return "standard output was closed (SIGPIPE)";
        default: return "stopped by a signal";
    }
}
