// image_out.h -- the recorder's writers: an animated GIF, PNG files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The picture enlarged k times with the 4:3 aspect of the display: 320k x 240k pixels, each
// output pixel showing the display pixel under its centre. out is (320k) x (240k) indices.
void scale_43(const uint8_t *mem, int k, uint8_t *out);

// Animated GIF written to f (which the caller owns and closes), one frame per picture,
// delay centiseconds a frame, looping, scaled by k (scale_43). Each frame after the first
// holds only the rectangle that changed, its unchanged pixels transparent where that codes
// shorter; one colour table holds the colours shown. The table comes first in the file but
// is known only at the end, so the frames wait in a temporary file until gif_close.
struct gif_writer;
gif_writer *gif_open(FILE *f, int k, int delay, std::string *err);
// mem: 64,000 palette indices; dac: 768 six-bit levels.
bool gif_frame(gif_writer *g, const uint8_t *mem, const uint8_t *dac, std::string *err);
// Writes the file and frees g (also after an error).
bool gif_close(gif_writer *g, std::string *err);
// Frees g writing nothing (a run whose pictures are not kept).
void gif_drop(gif_writer *g);

// The LZW code of a GIF image: the minimum code size byte, the data sub-blocks and their end.
// sym: n colour indices below 1 << m (2 <= m <= 8). wild: null, or n flags; where set, the
// pixel may be coded as sym or as the transparent index t (an unchanged pixel under a
// transparent index shows the same), by one of gif_lzw_rules ways of choosing. The code
// table starts again when the next code would be limit (4095 or 4096 when full, or less).
// Appends to out; returns the highest next code the table reached (below limit: a lower
// limit would code the same). Callers try rules and limits and keep the shortest.
constexpr int gif_lzw_rules = 3;
unsigned gif_lzw(const uint8_t *sym, const uint8_t *wild, size_t n, int m, int t, std::vector<uint8_t> &out,
                 int rule = 0, unsigned limit = 4095);

// One PNG of a picture as display memory holds it: 320 x 200, the DAC's levels expanded to
// 8 bits (png_encode). Written to f; a write error shows in f's error flag (the caller's
// close reports it).
bool png_write(FILE *f, const uint8_t *mem, const uint8_t *dac, std::string *err);

// The same PNG in png: the colours in use (each once, in order of value) at the smallest bit
// depth, or 8-bit gray when that is shorter for a picture of grays, with the filter and
// compression that come out shortest of those tried.
void png_encode(const uint8_t *mem, const uint8_t *dac, std::vector<uint8_t> &png);
