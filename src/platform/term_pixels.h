// term_pixels.h -- pixel graphics for the terminal: a 320x200 palette picture as a kitty
// image (a PNG, scaled by the terminal) or as a sixel image (drawn pixel for pixel).
#pragma once

#include <cstdint>
#include <string>
#include <vector>
#include <zlib.h>

// A picture's palette as packed 8-bit RGB (r << 16 | g << 8 | b), and for each palette index
// the number of its colour among the distinct colours (entries that show the same colour
// share a number, in order of the first entry showing it). n: how many distinct colours.
struct pix_palette {
    uint32_t rgb[256];
    uint8_t num[256];
    uint32_t colour[256];  // the distinct colours, by number
    int n = 0;
};
void pix_palette_set(pix_palette &p, const uint32_t rgb[256]);

// v in decimal, for the parameters of escape sequences: written at o (no terminator; the
// end is returned), or appended to s.
char *put_num(char *o, unsigned long v);
void put_num(std::string &s, unsigned long v);

// The kitty encoder: keeps its compressor and buffers from picture to picture.
struct kitty_enc {
    z_stream zs{};
    bool ok = false;
    std::vector<uint8_t> rows;  // the PNG's filtered rows
    std::vector<uint8_t> png;   // the PNG file
    kitty_enc();
    ~kitty_enc();
    kitty_enc(const kitty_enc &) = delete;
    kitty_enc &operator=(const kitty_enc &) = delete;
};

// The picture as a PNG file of 320 x 200 palette pixels (the palette of its distinct colours)
// in e.png.
void kitty_png(kitty_enc &e, const uint8_t *mem, const pix_palette &p);

// Appends the kitty graphics commands that show the picture over cols x rows cells from the
// cursor (the cursor stays): the PNG sent in chunks, as image `id`, which replaces the image
// of that id shown before. The terminal is asked not to answer.
void kitty_picture(kitty_enc &e, const uint8_t *mem, const pix_palette &p, int cols, int rows,
                   uint32_t id, std::string &out);

// The sixel encoder: keeps its scratch tables from picture to picture.
struct sixel_enc {
    int w = 0, h = 0;
    std::vector<int> ys;          // source row of each image row
    std::vector<int> seg_x;       // runs of image columns showing one source column:
    std::vector<int> seg_at;      // its source column and its first image column (one more
                                  // entry: w)
    std::vector<uint8_t> row;     // a band's source rows at the runs, where not read in place
    std::vector<uint8_t> cut;     // the runs where a band's colours change
    // A band's spans: image columns [from, to) where one colour has one sixel, listed per
    // colour in use through next (-1 ends a list).
    std::vector<int> span_from, span_to, span_next;
    std::vector<uint8_t> span_code;
    int head[256], tail[256];     // each colour's first and last span, by place
    int16_t slot[256];            // colour number -> its place among the band's colours
};

// Appends a sixel image of w x h pixels (1 to 65535 each), each the nearest pixel of the 320 x 200
// picture, every pixel painted; the cursor ends below the image as sixel images leave it.
void sixel_picture(sixel_enc &e, const uint8_t *mem, const pix_palette &p, int w, int h, std::string &out);
