/* Compiled with -std=c99 -pedantic: the public header is plain C99. */
#include "mpgdmux.h"

int mpgdmux_c99_header_check(void) {
    mpgdmux_settings settings = {0};
    packet_info info = {0};
    index_entry entry = {0};
    return (int)sizeof settings + (int)sizeof info + (int)sizeof entry + SYSTEM_STREAM_TS + AUX_PACKET_INFO;
}
