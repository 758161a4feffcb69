// term_pic.h -- the terminal renderer's picture state, shared by its files: how the area
// samples the picture, chafa's canvases and the answers kept from them (term_cells.cpp), and
// the terminal's palette as the bytes have defined it (term_bytes.cpp).
#pragma once

#include "term_pixels.h"
#include "term_render.h"

#include <chafa.h>

#include <cstdint>
#include <string>
#include <vector>

constexpr int cell_px = 8;  // chafa's symbol cells are matched at 8 x 8 pixels
constexpr int strip_cells = 128;  // the most blocks put to chafa in one canvas
constexpr uint32_t pal_slots = 1024;  // a table of the palette's colours, at most a quarter full

// A character cell: its symbol and its two colours (packed 8-bit RGB, or in the 240-colour
// look the colour's index).
struct cell {
    uint32_t ch = 0;  // 0: unknown (the terminal's content is not known)
    int32_t fg = 0, bg = 0;
    bool operator==(const cell &o) const { return ((ch ^ o.ch) | uint32_t(fg ^ o.fg) | uint32_t(bg ^ o.bg)) == 0; }
};

constexpr uint32_t full_block = 0x2588;

// Block symbols whose pixels are each other's others: either shows the same cell as the other
// with the two colours swapped.
constexpr uint32_t inverse_pairs[][2] = {
    {' ', full_block}, {0x2580, 0x2584}, {0x258C, 0x2590}, {0x2596, 0x259C}, {0x2597, 0x259B},
    {0x2598, 0x259F}, {0x259D, 0x2599}, {0x259A, 0x259E}, {0x2587, 0x2594}, {0x2589, 0x2595},
};

// The other of ch's pair, or 0: a table over the block symbols U+2580 to U+259F.
struct inverse_table {
    uint32_t of[32] = {};
    bool second[32] = {};  // the second of its pair
    constexpr inverse_table() {
        for (const auto &q : inverse_pairs)
            if (q[0] != ' ') {
                of[q[0] - 0x2580] = q[1];
                of[q[1] - 0x2580] = q[0];
                second[q[1] - 0x2580] = true;
            }
    }
};
constexpr inverse_table inverses;

inline uint32_t inverse_of(uint32_t ch) {
    if (ch == ' ')
        return full_block;
    return ch - 0x2580 < 32 ? inverses.of[ch - 0x2580] : 0;
}

// A learnt answer for one two-colour pattern (and the order of its colours): the symbol, and
// which of the two colours (0: the block's first, 1: the other) is the foreground and which
// the background.
struct two_tone {
    uint64_t mask = 0;
    uint32_t ch = 0;  // 0: empty slot
    uint8_t fg = 0, bg = 0;
};
constexpr uint32_t tone_slots = 1 << 14;

// A learnt answer for a block of several palette colours (a DAC not all grays).
struct seen {
    cell c;             // ch 0: empty slot, or pending until chafa answers
    uint16_t tag = 0;   // bits of the key's hash: most other keys are told apart unread
};
// Four slots a place, room for a whole turn of the largest models' blocks.
constexpr uint32_t seen_ways = 4, seen_slots = 1 << 19;
// A key: the patterns of the cell's rows and columns (which source pixel each of its 8 rows
// and 8 columns shows), then the palette indices of its distinct source pixels, zero-padded
// to a multiple of 8 bytes that holds the most a cell of this size has (at most 72).
constexpr int key_max = 72;

// Chafa's symbol for a shape: which of a gray block's 64 pixels lie nearer its lightest level
// than its darkest (bit 8 * row + column). Chafa picks a cell's symbol from that shape alone,
// and its colours are the median levels of the pixels the symbol covers and of the others.
struct shape {
    uint64_t mask = 0;
    uint32_t ch = 0;
    uint8_t sym = 0;      // the symbol's pixels: covers.of[sym]
    uint8_t on = 0;       // how many
    uint8_t state = 0;    // 0: empty slot, 1: asked, 2: known, 3: a symbol of unknown pixels
};
// Room for several times the shapes a turn of a model shows, in few cache lines.
constexpr uint32_t shape_slots = 1 << 13;

// What the renderer knows between pictures, set up by pic_new.
struct term_pic {
    term_look look;
    bool reuse = true;                // answers for blocks seen before are kept and reused
    bool utf8 = true;                 // the terminal prints UTF-8: block symbols may be written
    term_box box;
    int cell_w, cell_h;
    std::vector<int> xs, ys;          // source column and row of each canvas pixel
    // The distinct source columns of each cell column and the distinct source rows (as
    // offsets into memory) of each cell row, and how many.
    std::vector<int> ux, uy, nux, nuy;
    // For each of a cell's 8 columns (rows), which of its distinct source columns (rows) it
    // shows; the bits of the block's 64 pixels in each distinct column and row; and the
    // pattern's number among the patterns of this size.
    std::vector<uint8_t> xmap, ymap, xpat, ypat;
    std::vector<uint64_t> xfill, yfill;
    std::vector<cell> shown;          // what the terminal shows, box.cols x box.rows
    std::vector<cell> now;            // this picture
    // The cells of each row that this picture may have changed, columns [lo, hi): outside
    // them now and shown are the same. And for each source column, the first cell column
    // whose pixels reach it and one past the last whose pixels start at or before it.
    std::vector<int> span_lo, span_hi, col_from, col_to;
    std::vector<uint8_t> last_mem, last_dac;
    bool have_last = false;
    uint32_t rgb[256];                // the DAC as packed 8-bit RGB
    // Chafa's cell for a block of one colour: by palette index, and where the DAC holds
    // only grays, by gray level (0..255). ch 0: not asked yet.
    cell flat_idx[256], flat_gray[256];
    bool gray = false;                // every DAC entry is a gray (red = green = blue)
    // Where the DAC holds only grays, each block's cell is worked out here from chafa's symbol
    // for its shape (found once per shape: worked out where that is certain, else asked, a
    // strip of new shapes at a time) and its levels.
    std::vector<shape> shapes;        // by the shape's hash, the next free slot on
    uint32_t shapes_used = 0;
    ChafaCanvasConfig *probe_cfg[8] = {};
    ChafaCanvas *probe[8] = {};       // strips of 1, 2, 4, ... strip_cells shapes to ask
    std::vector<uint8_t> probe_px;
    std::vector<uint32_t> probe_slot; // the shape slot each strip cell asks for
    int probes = 0;
    std::vector<uint32_t> probe_near;  // the kinds as near as any to each shape asked
    // Chafa weighs every symbol against a shape, keeps the one with the fewest pixels that
    // differ (either way round), and of several as near, the first in an order of its own.
    // So the nearest kind is its answer where it is the only one; where kinds are as near,
    // the answers seen tell which comes first: bit j of before[i], kind i before kind j.
    uint32_t before[33] = {};
    std::vector<int> waiting;         // cells whose shape is being asked: row, column, cell
    // Otherwise chafa's answers for blocks of several colours seen lately: a table of slots,
    // each a block's key (its palette indices) and its answer, at a place given by the key's
    // hash, made when first needed.
    std::vector<uint8_t> seen_key;
    int klen = 8;                     // bytes of a key
    std::vector<seen> seen_val;
    std::vector<uint32_t> strip_slot;  // table slot of each strip cell
    std::vector<uint8_t> strip_key;    // and its key
    std::vector<uint16_t> strip_tag;   // and its key's tag
    // Chafa's answers for blocks of exactly two colours, by pattern: which of the 64 pixels
    // hold the block's first colour, and which of the two chafa orders first. The symbol it
    // picks for two colours depends only on where they lie, and its colours are the two
    // themselves, so one answer serves every pair of colours in that pattern and order.
    std::vector<two_tone> tones;
    std::vector<int32_t> strip_tone;   // for each strip cell: its pattern's slot, or -1
    std::vector<uint64_t> strip_mask;
    std::vector<uint8_t> strip_ab;     // the block's two palette indices, first and second
    // Strips of 1, 2, 4, ... strip_cells cells, for blocks of several colours: the smallest
    // that holds the blocks waiting, since chafa works on every cell of a canvas.
    ChafaCanvasConfig *strip_cfg[8] = {};
    ChafaCanvas *strip[8] = {};
    ChafaCanvasConfig *one_cfg = nullptr;
    ChafaCanvas *one = nullptr;       // one cell, for a block of one colour
    std::vector<uint8_t> strip_px;    // its RGBA source, exactly 8 pixels per cell
    std::vector<int> strip_at;        // cell index of each strip slot
    std::vector<char> obuf;           // the cells' bytes as they are written
    bool pixels = false;              // pixel graphics: the whole picture at once
    // Colours written as indices of the terminal's palette (pic_use_palette): the index of
    // each colour defined so far, by the colour's hash, the next free slot on (key: the
    // colour + 1; 0: an empty slot), and how many are defined.
    bool indexed = false;
    int pal_n = 0;
    uint32_t pal_key[pal_slots] = {};
    uint8_t pal_idx[pal_slots] = {};
    pix_palette pal;                  // the DAC's distinct colours, for pixel graphics
    kitty_enc kitty;
    sixel_enc sixel;
};

// Chafa's canvases and the sampling of the area's cells, for a picture of block symbols.
void cells_init(term_pic *t);
void cells_free(term_pic *t);
// Forgets every cell worked out from the old colours, once t->rgb holds a new DAC's.
void cells_recolour(term_pic *t);
// Works out t->now, the cells of this picture: every cell when all, else those whose source
// pixels differ from t->last_mem.
void render_symbols(term_pic *t, const uint8_t *mem, bool all);

// Defines in the terminal's palette (pic_use_palette) the colours the changed cells need.
void define_colours(term_pic *t, std::string &out);
// Appends the bytes that rewrite the cells of t->now that differ from t->shown, and makes
// t->shown the same.
void emit_symbols(term_pic *t, std::string &out);
