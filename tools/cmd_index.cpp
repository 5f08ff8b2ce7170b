#include <cstdio>

#include "commands.h"

int command_index(int, char**) {
    std::fprintf(stderr, "mpgdmux index: not available in this build yet\n");
    return 3;
}
