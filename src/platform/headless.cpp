// headless.cpp -- the presenter without a display: virtual time, every copied picture
// handed to the host's sink, text to stderr. Runs repeat exactly: nothing reads a real clock.
#include "headless.h"

presenter headless_presenter(void (*sink)(long n, const uint8_t *mem, const uint8_t *dac)) {
    presenter pr{};
    pr.frame = sink;
    pr.realtime = false;
    return pr;
}
