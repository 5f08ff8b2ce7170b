// Runs that end early: Ctrl-C (SIGINT), SIGTERM and a closed pipe (SIGPIPE)
// are noted by a handler that only sets a flag, so the run stops at its next
// step and cleans up as a failed run does, then exits 128 + the signal.
#pragma once
#include <csignal>

// While alive, SIGINT, SIGTERM and SIGPIPE are caught (without SA_RESTART, so
// that a blocked read or write returns); the handlers before are put back
// when it goes. One at a time per process.
class signal_watch {
  public:
    signal_watch();
    ~signal_watch();
    signal_watch(const signal_watch&) = delete;
    signal_watch& operator=(const signal_watch&) = delete;

    // The first signal caught, or 0.
    int caught() const;
    // The flag for cli_host::stop: nonzero once a signal was caught.
    const volatile std::sig_atomic_t* flag() const;
    // Counts a failed write to a closed pipe (EPIPE) as SIGPIPE, for when the
    // signal itself was ignored before this process started.
    void note_closed_pipe();

  private:
    struct sigaction previous_[3];
};

// 130, 143, 141: the exit status of a run that a signal ended.
int signal_exit_status(int signal);
// "interrupted (SIGINT)", "terminated (SIGTERM)", "standard output was
// closed (SIGPIPE)".
const char* signal_reason(int signal);
