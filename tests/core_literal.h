// core_literal.h -- the frame's steps written out as they read, face by face: the reference the
// program's frame must equal pixel for pixel, and the baseline of the frame benchmarks.
#pragma once

#include <cstdint>
#include <vector>

using fill_fn = void (*)(int16_t, int16_t, int16_t, int16_t, int16_t, int16_t, unsigned char);

void create_norm_literal();                               // as create_norm
void key_literal();                                       // the key pass: p_z, iz = 0, 1, ...
void qsrt_literal(int16_t *a, int16_t ilo, int16_t ihi);  // recursing into both sides
void paint_literal(fill_fn fill);                         // the paint pass, each face to fill
void draw_literal();  // key_literal, qsrt_literal, paint_literal through tri_literal

// A sphere of 60 x 31 parallels and meridians at the format's limit: 1,802 vertices and 3,600
// faces wound outward, radius 90; the bytes of its model file.
std::vector<unsigned char> limit_sphere();
