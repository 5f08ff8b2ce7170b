#include <cstdio>

#include "commands.h"

int command_stream(int, char**) {
    std::fprintf(stderr, "mpgdmux stream: not available in this build yet\n");
    return 3;
}
