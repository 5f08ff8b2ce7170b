// The host side of the mpgdmux subcommands: an instance whose messages are
// held until the call they belong to has returned, a progress bar on a
// terminal, and the checks around opening a source that say plainly what went
// wrong and what to do.
#pragma once
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mpgdmux.h"

// The library's messages of one call. The library also reports while a call
// still succeeds (an open's probe tries one container after another), so a
// message means something only when its call fails: show() then prints them,
// drop() forgets them after a call that worked.
struct message_log {
    std::vector<std::string> held;
    const char* command = nullptr;  // the subcommand whose lines these are
    // Prints the held messages as one line, "mpgdmux COMMAND: a; b".
    void show();
    // The held messages for the end of the command's own line about the same
    // failure, as ' (the library: "a"; "b")', or "" when none; forgets them.
    std::string folded();
    void drop() { held.clear(); }
    // Prints the held messages when failed, else drops them; returns failed.
    bool settle(bool failed);
};

// One line on standard error that fills as the work advances, the same for
// every subcommand; drawn only when standard error is a terminal, and erased
// when the work ends.
struct progress_bar {
    const char* label = "";
    bool enabled = false;
    int shown = -1;  // percent on the line, -1 when no bar is drawn
    void show(int percent);
    void clear();
};

struct cli_host {
    message_log messages;
    progress_bar bar;
    // Answered to the library's progress sink: nonzero asks it to stop.
    const volatile std::sig_atomic_t* stop = nullptr;
    // When set before the instance is made, each of the library's warnings,
    // formatted, goes here (otherwise the library's silent default).
    void (*warning)(void* context, const char* line) = nullptr;
    void* warning_context = nullptr;
};

// An instance with the system heap whose messages go to host->messages and
// whose progress reports draw host->bar. Null on failure (reported).
mpgdmux_instance* create_cli_instance(const mpgdmux_settings* settings, cli_host* host);

// Opens name for the subcommand command and fills *file. Before the open it
// tells a missing file, a directory and an unreadable file apart; after a
// failed open it shows the library's messages and one line on what to do;
// after an open that worked it refuses a source in which no MPEG stream was
// recognised and DVD-Video settings beyond the title set's titles or angles.
// Returns 0 when open, else the exit status (1, or 2 for a setting out of
// range), with the source closed.
int open_cli_source(mpgdmux_instance* inst, cli_host* host, const char* command, const char* name,
                    const mpgdmux_settings& settings, file_info_struct* file);

// Why the library's probe refuses a source that begins with these bytes (an
// ID3v2 tag), as the end of a sentence "it ..."; null when that is not why.
const char* why_refused(const uint8_t* head, size_t size);

// After a write to path failed with errno error: the system's reason, and
// what to do about a full disk.
void report_write_failure(const char* command, const char* path, int error);

// Flushes standard output; false (reported with the system's reason) when
// what was printed could not be written.
bool finish_stdout(const char* command);
