// mpgdmux: the command-line face of the library. Subcommands live in their own files.
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "mpgdmux.h"

namespace {

// The caller picks the stream: standard output when help was asked for, standard error when the
// command is missing, so that piped output stays free of it.
void usage(FILE* out) {
    std::fprintf(out,
                 "usage: mpgdmux <command> [options]\n"
                 "\n"
                 "commands:\n"
                 "  info FILE      list the programs and streams of a source\n"
                 "  demux FILE     write the payload of selected streams to files\n"
                 "  stream         demultiplex standard input in stream mode\n"
                 "  index FILE     build and print a transport stream index\n"
                 "  analyze FILE   measure every stream: durations, bitrates, damage, GOPs\n"
                 "\n"
                 "  mpgdmux <command> --help   options of a command (each takes --json)\n"
                 "  mpgdmux --version          library version\n"
                 "\n"
                 "exit status: 0 done, 1 the file holds no MPEG stream or could not be read,\n"
                 "or the library or an output failed, 2 usage error or a value out of range;\n"
                 "man mpgdmux or docs/cli.md for the details\n");
}

}  // namespace

// Only the first argument is looked at here, so "mpgdmux info --help" reaches the info command and
// not the general help. What a command returns becomes the exit status.
int main(int argc, char** argv) {
    // Must come before argv[1] is used as a string, since it is null when no argument was given.
    if (argc < 2) {
        usage(stderr);
        return 2;
    }
    const char* command = argv[1];
    if (!std::strcmp(command, "--version") || !std::strcmp(command, "version")) {
        std::printf("mpgdmux %s\n", MPGDMUX_VERSION_STRING);
        return 0;
    }
    if (!std::strcmp(command, "--help") || !std::strcmp(command, "-h") || !std::strcmp(command, "help")) {
        usage(stdout);
        return 0;
    }
    // The command name takes the place of argv[0]: "mpgdmux info a.ts" calls command_info with a
    // count of 2 and the arguments "info" and "a.ts".
    if (!std::strcmp(command, "info")) return command_info(argc - 1, argv + 1);
    if (!std::strcmp(command, "demux")) return command_demux(argc - 1, argv + 1);
    if (!std::strcmp(command, "stream")) return command_stream(argc - 1, argv + 1);
    if (!std::strcmp(command, "index")) return command_index(argc - 1, argv + 1);
    if (!std::strcmp(command, "analyze")) return command_analyze(argc - 1, argv + 1);
    // Shares status 2 with the missing command, as both are usage errors.
    std::fprintf(stderr, "mpgdmux: unknown command '%s'; run 'mpgdmux --help' for the list\n", command);
    return 2;
}
