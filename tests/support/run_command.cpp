/*
 * Runs a command through popen, reads its output up to end of file, and only then collects the
 * status with pclose.
 */
#include "run_command.h"

#include <cstdio>
#include <sys/wait.h>

command_result run_command(const std::string& command) {
    command_result r;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return r;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) r.out.append(buffer, n);
    int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}
