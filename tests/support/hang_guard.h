// Ends the test process when a call that must return at once blocks instead:
// a FIFO whose other end nobody opens holds a blocking open forever, and a
// test of its refusal must then fail (killed by SIGALRM), not hang the suite.
#pragma once
#include <unistd.h>

struct hang_guard {
    explicit hang_guard(unsigned seconds = 30) { ::alarm(seconds); }
    ~hang_guard() { ::alarm(0); }
    hang_guard(const hang_guard&) = delete;
    hang_guard& operator=(const hang_guard&) = delete;
};
