#include <cstdio>

#include "commands.h"

int command_demux(int, char**) {
    std::fprintf(stderr, "mpgdmux demux: not available in this build yet\n");
    return 3;
}
