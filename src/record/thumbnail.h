// thumbnail.h -- the recorder's thumbnail: one picture the program shows of a model from a
// three-quarter view, cropped to the model and scaled to a square PNG.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// The calendar second whose spin (axis 6 -9 2, shift -1) turns the model, at picture
// thumb_frame, to within 3 degrees of a view from the front right and above: turned 45
// degrees about its up axis, then its top tipped 30 degrees towards the viewer.
constexpr uint32_t thumb_clock = 26489;
constexpr long thumb_frame = 11;

// The square size s of the PNG written by thumb_png: from 1 to thumb_max pixels a side.
constexpr int thumb_max = 4096;

// Writes to f a size x size palette PNG of the picture (display memory and the DAC): the
// smallest box holding every pixel that is not black, at the display's 4:3 aspect, scaled
// (nearest pixel) so that its longer side fills the square, centred on black. False with *err
// set when the picture is all black (nothing of the model shows); a write error shows in f's
// error flag (the caller's close reports it).
bool thumb_png(FILE *f, const uint8_t *mem, const uint8_t *dac, int size, std::string *err);

// The path a local file:// URI names (file:///a%20b, file://localhost/a): percent escapes
// decoded. Any other string is returned as it is. A URI of another host, or one whose path
// holds an escaped NUL or is empty, is refused: false with *err set.
bool uri_path(const std::string &arg, std::string *path, std::string *err);
