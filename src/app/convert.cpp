// convert.cpp -- reals to PC integers: truncation toward zero, then the low bits.
#include "flatspin.h"

#include <cmath>

// fmod is exact, so the low bits are those of the exact truncated value, whatever its size.
static double low_bits(double x, double m) {
    if (!std::isfinite(x))
        return 0.0;
    double r = std::fmod(std::trunc(x), m);
    return r < 0.0 ? r + m : r;
}

int16_t to_int(double x) { return int16_t(uint16_t(low_bits(x, 65536.0))); }

unsigned char to_byte(double x) { return (unsigned char)low_bits(x, 256.0); }
