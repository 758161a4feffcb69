// term_render.h -- the terminal's cell renderer: pictures into the bytes that show them.
#pragma once

#include "term_detect.h"

#include <cstdint>
#include <string>

// A block of character cells: top-left cell (0-based column and row) and size.
struct term_box {
    int col, row, cols, rows;
};

// The largest 4:3 area of a cols x rows terminal, centred, for cells of cell_w x cell_h
// pixels as the terminal reports them; twice as tall as wide when it reports none (0) or a
// shape no terminal font has (wider than tall, or more than 4 times as tall).
// At most 320 x 200 cells, one for each pixel of the picture, whatever size is reported.
term_box term_fit(int cols, int rows, int cell_w = 0, int cell_h = 0);

// The renderer: turns pictures (display memory and the DAC) into the bytes that show them in
// a terminal of a given size. It remembers what the terminal shows, so each call writes only
// what changed. Used by the presenter's writer thread, and directly by benchmarks and tests.
struct term_pic;

// cell_w, cell_h: a cell's size in pixels (0 when unknown), for the area's shape and for
// pixel graphics. reuse: work cells out from what chafa answered before (for a block of one
// colour, for the shape of a gray block, for the same palette pixels); false asks chafa for
// every block, to check against. utf8: the terminal prints UTF-8; false draws block symbols as
// spaces in the block's colour, in plain ASCII.
// max_w, max_h: the largest sixel image the terminal shows, in pixels (0: no limit); the
// area is then the largest that fits it, centred all the same.
term_pic *pic_new(int cols, int rows, term_look look, int cell_w = 0, int cell_h = 0, bool reuse = true,
                  bool utf8 = true, int max_w = 0, int max_h = 0);
void pic_free(term_pic *t);
// In 24-bit colour, writes each colour as an index of the terminal's palette, which the
// picture defines (OSC 4) as colours first appear: at most 256, the later ones written as
// 24-bit colour. The cells and their colours are the same; the bytes are fewer, much fewer
// where a colour is one of the 16 that plain SGR codes name. For a terminal that keeps a
// palette of its own for the program (tmux: the pane's), whose caller resets it at the end
// (OSC 104). Before the first picture.
void pic_use_palette(term_pic *t);
term_box pic_box(const term_pic *t);
// How many entries of the terminal's palette the pictures have defined (pic_use_palette):
// indices 0 to this - 1.
int pic_palette_size(const term_pic *t);

// Appends to out the bytes that bring the terminal from the last picture drawn to this one,
// inside one synchronized update (CSI ? 2026 h ... l); nothing when nothing changed. full:
// forget what the terminal shows and draw every cell (the first picture, after a resize).
// The cursor is left anywhere; the caller owns the rest of the screen.
void pic_draw(term_pic *t, const uint8_t *mem, const uint8_t *dac, bool full, std::string &out);
