// image_out.h -- the recorder's writers: an animated GIF, PNG files, raw display memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// The picture enlarged k times with the 4:3 aspect of the display: 320k x 240k pixels, each
// source row shown on 1.2k rows by nearest-row sampling. out is (320k) x (240k) indices.
void scale_43(const uint8_t *mem, int k, uint8_t *out);

// Animated GIF written to f (which the caller owns and closes), one frame per picture, the
// DAC as colour map, delay centiseconds a frame, looping, scaled by k (scale_43).
struct gif_writer;
gif_writer *gif_open(FILE *f, int k, int delay, std::string *err);
bool gif_frame(gif_writer *g, const uint8_t *mem, const uint8_t *dac, std::string *err);
bool gif_close(gif_writer *g, std::string *err);

// One PNG of a picture as display memory holds it: 320 x 200, a palette image with the DAC's
// levels expanded to 8 bits.
// Written to f; a write error shows in f's error flag (the caller's close reports it).
bool png_write(FILE *f, const uint8_t *mem, const uint8_t *dac, std::string *err);
