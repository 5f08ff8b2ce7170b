#include <cstdio>

#include "commands.h"

int command_info(int, char**) {
    std::fprintf(stderr, "mpgdmux info: not available in this build yet\n");
    return 3;
}
