// kit.h -- what every presenter needs: the newest picture handed from the program's thread to
// a presenter's own, the DAC as RGB, and the 4:3 fit of the 320x200 picture.
//
// Plain C++ with no display library in it (no SDL, chafa or termios), so every host links it:
// the window, the terminal, the recorder and the browser build. Pixels are display memory as
// the emulated PC holds it: 320 x 200 palette indices, row by row, top row first.
#pragma once

#include "pc.h"  // scr_w, scr_h, scr_bytes, dac_bytes

#include <condition_variable>
#include <cstdint>
#include <mutex>

// ---- the newest picture -------------------------------------------------------------------
// One picture in a slot, replaced by each newer one: a presenter slower than the display
// drops pictures, never queues them, so what it shows is never more than one refresh old.
// The program's thread calls slot_put (from presenter.refresh); the presenter's thread waits
// with slot_wait and copies with slot_take. Without threads (a browser's single thread) the
// same calls work with a wait of 0 seconds.
struct pic_slot {
    std::mutex mu;
    std::condition_variable cv;
    uint8_t mem[scr_bytes] = {}, dac[dac_bytes] = {};
    uint64_t gen = 0;   // pictures put so far; 0: none yet
    bool stop = false;  // slot_stop was called: the presenter's thread should end
};

// Empties the slot (no picture, not stopped), for a new picture session.
void slot_reset(pic_slot &s);

// Puts a copy of a picture in the slot, replacing any not yet taken, and wakes the waiter.
// mem: scr_bytes palette indices; dac: dac_bytes six-bit levels (0..63).
void slot_put(pic_slot &s, const uint8_t *mem, const uint8_t *dac);

// Waits up to seconds (0: does not wait) for a picture newer than generation seen, or for
// slot_stop. Returns 1 when a newer picture is there (not taken), 0 when the time ran out,
// -1 when stopped (stopping wins over a picture).
int slot_wait(pic_slot &s, uint64_t seen, double seconds);

// Copies the newest picture into mem and dac (either may be null) when it is newer than
// *seen, and sets *seen to its generation. False, copying nothing, when there is none newer.
bool slot_take(pic_slot &s, uint64_t *seen, uint8_t *mem, uint8_t *dac);

// Tells the waiter to end: slot_wait returns -1 from now until slot_reset.
void slot_stop(pic_slot &s);

// ---- palette to RGB -----------------------------------------------------------------------
// A six-bit DAC level to eight bits, rounded: 0 stays 0, 63 becomes 255. The one rounding of
// it, for every presenter and output.
inline uint8_t dac8(uint8_t v) { return uint8_t(((v & 63) * 255 + 31) / 63); }

// The DAC's 768 six-bit levels as 768 eight-bit levels, red, green, blue per entry.
void dac_rgb(const uint8_t *dac, uint8_t *rgb);

// The DAC as 256 packed words alpha | red << 16 | green << 8 | blue (0xAARRGGBB), with the
// alpha bits given: 0xFF000000 for opaque ARGB (SDL's ARGB8888), 0 for a bare RGB value.
void dac_lut(const uint8_t *dac, uint32_t *lut, uint32_t alpha = 0xFF000000u);

// Display memory as scr_bytes x 4 bytes of red, green, blue, 255 (RGBA8, as a canvas's
// ImageData or chafa's RGBA8 pixels take them), through a dac_lut table.
void mem_rgba(const uint8_t *mem, const uint32_t *lut, uint8_t *rgba);

// ---- the 4:3 fit --------------------------------------------------------------------------
// A rectangle of an output in its own units (pixels, character cells): left, top, width,
// height; x, y from the output's top-left corner, 0-based.
struct fit_box {
    int x, y, w, h;
};

// The largest area of a w x h output that shows the picture at 4:3, centred (the rest is
// the letterbox), for units unit_w x unit_h of any size (1 x 1: square pixels; a terminal's
// cells are about 1 x 2). Width and height are rounded to the nearest unit, at least 1 each;
// an output of no area (w or h below 1) gets {0, 0, 0, 0}.
fit_box fit_43(int w, int h, int unit_w = 1, int unit_h = 1);

// Nearest-pixel sampling from the centre of each output pixel, as a GPU samples: the source
// index (0..src-1) under output index i (0..n-1) when n output pixels show src source ones.
inline int sample_at(int i, int n, int src) { return int((2LL * i + 1) * src / (2LL * n)); }
