// tri_literal.h -- the triangle filler written out literally, pixel by pixel, as the fill
// rules state it: the reference the fast filler must equal.
#pragma once

#include <cstdint>

// Same parameters and effect as triangle(); writes into vb.
void tri_literal(int16_t x1, int16_t y1, int16_t x2, int16_t y2, int16_t x3, int16_t y3,
                 unsigned char col);
