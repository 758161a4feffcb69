// convert.cpp -- reals beyond 32 bits to PC integers: the low bits of the exact truncated
// value (fmod is exact, whatever the size); NaN and infinities give 0.
#include "flatspin.h"

#include <cmath>

static double low_bits(double x, double m) {
    if (!std::isfinite(x))
        return 0.0;
    double r = std::fmod(std::trunc(x), m);
    return r < 0.0 ? r + m : r;
}

int16_t to_int_wide(double x) { return int16_t(uint16_t(low_bits(x, 65536.0))); }

unsigned char to_byte_wide(double x) { return (unsigned char)low_bits(x, 256.0); }
