// Runs a shell command as a host or a user at a shell would, and collects
// what it writes to standard output and its exit status.
#pragma once
#include <string>

struct command_result {
    int status = -1;  // exit status, -1 when the command did not exit normally
    std::string out;
};

command_result run_command(const std::string& command);
