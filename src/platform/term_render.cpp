// term_render.cpp -- the terminal's cell renderer: pictures as Unicode block symbols through
// libchafa, or as kitty or sixel pixel graphics, writing only the cells that changed.
#include "term_render.h"

#include "kit.h"
#include "term_pixels.h"

#include <chafa.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

term_box term_fit(int cols, int rows, int cell_w, int cell_h) {
    // Cells of an unknown or implausible shape are taken as twice as tall as wide.
    int w = 1, h = 2;
    if (cell_w > 0 && cell_h > 0 && cell_h >= cell_w && cell_h <= 4 * cell_w) {
        w = cell_w;
        h = cell_h;
    }
    // No more cells than the picture has pixels (however large the terminal says it is),
    // centred in the whole terminal.
    fit_box b = fit_43(std::min(cols, scr_w), std::min(rows, scr_h), w, h);
    if (b.w < 1)
        return {0, 0, 0, 0};
    return {(cols - b.w) / 2, (rows - b.h) / 2, b.w, b.h};
}

namespace {

constexpr int cell_px = 8;  // chafa's symbol cells are matched at 8 x 8 pixels
constexpr int strip_cells = 128;
constexpr uint32_t pal_slots = 1024;  // a table of the palette's colours, at most a quarter full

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
    inverse_table() {
        for (const auto &q : inverse_pairs)
            if (q[0] != ' ') {
                of[q[0] - 0x2580] = q[1];
                of[q[1] - 0x2580] = q[0];
                second[q[1] - 0x2580] = true;
            }
    }
};
const inverse_table inverses;

uint32_t inverse_of(uint32_t ch) {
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

// Set bits of x, without the library call that a build for any x86-64 makes of the builtin.
inline int bit_count(uint64_t x) {
    x -= x >> 1 & 0x5555555555555555ull;
    x = (x & 0x3333333333333333ull) + (x >> 2 & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return int(x * 0x0101010101010101ull >> 56);
}

// The pixels of a block symbol (bit 8 * row + column), false for a symbol of other pixels.
bool cover_of(uint32_t ch, uint64_t &cov) {
    constexpr uint64_t row = 0xFF, col = 0x0101010101010101ull;
    constexpr uint64_t ul = 0x0F0F0F0Full, ur = 0xF0F0F0F0ull, ll = ul << 32, lr = ur << 32;
    // Quadrants U+2596..U+259F.
    constexpr uint64_t quads[] = {ll, lr, ul, ul | ll | lr, ul | lr,
                                  ul | ur | ll, ul | ur | lr, ur, ur | ll, ur | ll | lr};
    if (ch == ' ')
        cov = 0;
    else if (ch == 0x2580)
        cov = ~0ull >> 32;  // upper half
    else if (ch >= 0x2581 && ch <= 0x2588)
        cov = ~0ull << (64 - 8 * (ch - 0x2580));  // lower eighths up to the full block
    else if (ch >= 0x2589 && ch <= 0x258F)
        cov = col * ((1u << (8 - (ch - 0x2588))) - 1);  // left eighths
    else if (ch == 0x2590)
        cov = col * 0xF0;  // right half
    else if (ch == 0x2594)
        cov = row;  // upper eighth
    else if (ch == 0x2595)
        cov = col << 7;  // right eighth
    else if (ch >= 0x2596 && ch <= 0x259F)
        cov = quads[ch - 0x2596];
    else
        return false;
    return true;
}

// The pixels of the block symbols U+2580 to U+259F (by ch - 0x2580) and of the space (32).
struct cover_table {
    uint64_t of[33] = {};
    bool known[33] = {};
    cover_table() {
        for (int k = 0; k < 33; k++)
            known[k] = cover_of(k == 32 ? ' ' : 0x2580 + uint32_t(k), of[k]);
    }
};
const cover_table covers;

// The block symbols by their pixels up to swapping set and clear: a symbol and its inverse
// (and the space and the full block) show a cell alike once each colour follows its pixels.
// Each kind has one symbol (by its index in covers) that stands for it.
struct kind_table {
    int n = 0;
    uint64_t cover[33] = {};
    uint8_t sym[33] = {};
    int8_t of[33] = {};  // the kind of each symbol, -1 for none
    kind_table() {
        for (int k = 0; k < 33; k++) {
            of[k] = -1;
            if (!covers.known[k])
                continue;
            uint64_t c = covers.of[k];
            int j = 0;
            while (j < n && cover[j] != c && cover[j] != ~c)
                j++;
            if (j == n) {
                cover[n] = c;
                sym[n++] = uint8_t(k);
            }
            of[k] = int8_t(j);
        }
    }
};
const kind_table kinds;

}  // namespace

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

namespace {

ChafaCanvasConfig *new_config(term_look look, int cols, int rows, bool utf8) {
    ChafaCanvasConfig *cfg = chafa_canvas_config_new();
    chafa_canvas_config_set_geometry(cfg, cols, rows);
    chafa_canvas_config_set_canvas_mode(
        cfg, look == look_240 ? CHAFA_CANVAS_MODE_INDEXED_240 : CHAFA_CANVAS_MODE_TRUECOLOR);
    // Each cell from its own pixels alone: no dithering and no contrast stretch across the
    // picture, so a block of pixels always gives the same cell wherever it lies.
    chafa_canvas_config_set_dither_mode(cfg, CHAFA_DITHER_MODE_NONE);
    chafa_canvas_config_set_preprocessing_enabled(cfg, FALSE);
    {
        ChafaSymbolMap *map = chafa_symbol_map_new();
        // Without UTF-8 only the space is sure to print: each cell then shows one colour.
        chafa_symbol_map_add_by_tags(
            map, ChafaSymbolTags(utf8 ? CHAFA_SYMBOL_TAG_BLOCK | CHAFA_SYMBOL_TAG_SPACE : CHAFA_SYMBOL_TAG_SPACE));
        // Median colours are colours of the picture itself: a face's gray stays exactly that
        // gray, so cells repeat from picture to picture and fewer must be rewritten. At this
        // work factor chafa weighs one symbol, the one nearest the block's shape of
        // light and dark pixels: the cells of gray blocks are worked out from that (shade).
        chafa_canvas_config_set_color_extractor(cfg, CHAFA_COLOR_EXTRACTOR_MEDIAN);
        chafa_canvas_config_set_work_factor(cfg, 0.1f);
        chafa_canvas_config_set_symbol_map(cfg, map);
        chafa_symbol_map_unref(map);
    }
    return cfg;
}

// A cell as chafa gives it, made comparable: a space shows only its background and a full
// block only its foreground.
[[gnu::always_inline]] inline cell tidy(cell c, bool canon) {
    if (c.ch == ' ')
        c.fg = c.bg;
    else if (c.ch == full_block)
        c.bg = c.fg;
    else if (c.fg == c.bg)
        c.ch = ' ';  // any symbol in one colour shows as a space in it
    if (!canon)
        return c;
    // One form for each look: a block of one colour is a space; of a symbol and its
    // inverse, the first of the pair.
    if (c.ch == full_block)
        c.ch = ' ';
    else if (c.ch - 0x2580 < 32 && inverses.second[c.ch - 0x2580])
        c = {inverses.of[c.ch - 0x2580], c.bg, c.fg};
    return c;
}

// Chafa's answer for one cell of a canvas.
cell read_cell(ChafaCanvas *cv, int x, bool canon) {
    cell c;
    int fg, bg;
    c.ch = chafa_canvas_get_char_at(cv, x, 0);
    chafa_canvas_get_raw_colors_at(cv, x, 0, &fg, &bg);
    c.fg = fg < 0 ? 0 : fg;
    c.bg = bg < 0 ? 0 : bg;
    return tidy(c, canon);
}

const cell &flat_cell(term_pic *t, int i);
const cell &flat_level(term_pic *t, int g);

// Whether colour a comes before b in chafa's order of a block's pixels: by the channel (red,
// green, blue, the first of those as far apart) in which the two differ most.
bool sorts_first(uint32_t a, uint32_t b) {
    int range = -1;
    bool first = false;
    for (int shift : {16, 8, 0}) {
        int ca = int(a >> shift & 255), cb = int(b >> shift & 255);
        if (std::abs(ca - cb) > range) {
            range = std::abs(ca - cb);
            first = ca < cb;
        }
    }
    return first;
}

uint32_t tone_slot(uint64_t mask) {
    uint64_t h = mask * 0x9E3779B97F4A7C15ull;
    return uint32_t(h >> 50) & (tone_slots - 1);
}

// Keeps chafa's cell for a two-colour block as the answer for its pattern, when its colours
// are plainly the block's two (each as chafa itself shows that colour alone). False when
// they are not.
bool learn_tone(term_pic *t, int k, const cell &c) {
    uint32_t qa = uint32_t(flat_cell(t, t->strip_ab[2 * k]).fg);
    uint32_t qb = uint32_t(flat_cell(t, t->strip_ab[2 * k + 1]).fg);
    if (qa == qb)
        return false;
    auto role = [&](int32_t v) { return uint32_t(v) == qa ? 0 : uint32_t(v) == qb ? 1 : 2; };
    int fg = role(c.fg), bg = role(c.bg);
    if (fg == 2 || bg == 2)
        return false;  // a colour of chafa's own making: kept for this block only
    two_tone &e = t->tones[size_t(t->strip_tone[k])];
    e.mask = t->strip_mask[k];
    e.ch = c.ch;
    e.fg = uint8_t(fg);
    e.bg = uint8_t(bg);
    return true;
}

// Keeps chafa's cell for a block of several colours.
void learn_seen(term_pic *t, int k, const cell &c) {
    seen &e = t->seen_val[t->strip_slot[k]];
    // The slot takes this block's key again: a later block of the strip may have taken it.
    const uint8_t *key = &t->strip_key[size_t(k) * key_max];
    memcpy(&t->seen_key[size_t(t->strip_slot[k]) * size_t(t->klen)], key, size_t(t->klen));
    e.tag = t->strip_tag[k];
    e.c = c;
}

void run_strip(term_pic *t, int n) {
    if (n == 0)
        return;
    int s = 0;
    while ((1 << s) < n)
        s++;
    // Slots past n hold earlier blocks; their cells are not read.
    ChafaCanvas *cv = t->strip[s];
    chafa_canvas_draw_all_pixels(cv, CHAFA_PIXEL_RGBA8_UNASSOCIATED, t->strip_px.data(),
                                 (1 << s) * cell_px, cell_px, strip_cells * cell_px * 4);
    for (int k = 0; k < n; k++) {
        cell c = read_cell(cv, k, t->reuse);
        t->now[t->strip_at[k]] = c;
        if (t->strip_tone[k] < 0 || !learn_tone(t, k, c))
            learn_seen(t, k, c);
    }
}

// Chafa's cell for one block of 8 x 8 RGBA pixels.
cell ask_block(term_pic *t, const uint8_t *px) {
    chafa_canvas_draw_all_pixels(t->one, CHAFA_PIXEL_RGBA8_UNASSOCIATED, px, cell_px, cell_px, cell_px * 4);
    return read_cell(t->one, 0, t->reuse);
}

cell ask_flat(term_pic *t, uint32_t rgb) {
    uint8_t px[cell_px * cell_px * 4];
    for (int i = 0; i < cell_px * cell_px; i++) {
        px[4 * i] = uint8_t(rgb >> 16);
        px[4 * i + 1] = uint8_t(rgb >> 8);
        px[4 * i + 2] = uint8_t(rgb);
        px[4 * i + 3] = 255;
    }
    return ask_block(t, px);
}

// The cell for a block of one gray level, asked of chafa once per level.
[[gnu::always_inline]] inline const cell &flat_level(term_pic *t, int g) {
    cell &c = t->flat_gray[g];
    if (c.ch == 0)
        c = ask_flat(t, uint32_t(g) * 0x010101u);
    return c;
}

// The cell for a block of one palette entry's colour, asked of chafa once per colour.
const cell &flat_cell(term_pic *t, int i) {
    if (t->gray)
        return flat_level(t, int(t->rgb[i] & 255));
    cell &c = t->flat_idx[i];
    if (c.ch == 0)
        c = ask_flat(t, t->rgb[i]);
    return c;
}

// Cells whose source pixels may have changed since the last picture: for every canvas row,
// the span of source columns that differ in any source row it samples.
void changed_spans(const term_pic *t, const uint8_t *mem, std::vector<int> &lo, std::vector<int> &hi) {
    int src_lo[200], src_hi[200];
    for (int y = 0; y < 200; y++) {
        const uint8_t *a = mem + 320 * y, *b = t->last_mem.data() + 320 * y;
        int l = 0, h = 319;
        while (l < 320 && memcmp(a + l, b + l, 8) == 0)
            l += 8;  // 320 is a multiple of 8
        while (l < 320 && a[l] == b[l])
            l++;
        while (h >= l + 8 && memcmp(a + h - 7, b + h - 7, 8) == 0)
            h -= 8;
        while (h > l && a[h] == b[h])
            h--;
        src_lo[y] = l;
        src_hi[y] = l < 320 ? h : -1;
    }
    int rows = t->box.rows;
    lo.assign(rows, 320);
    hi.assign(rows, -1);
    for (int r = 0; r < rows; r++)
        for (int j = 0; j < cell_px; j++) {
            int y = t->ys[r * cell_px + j];
            lo[r] = std::min(lo[r], src_lo[y]);
            hi[r] = std::max(hi[r], src_hi[y]);
        }
}

uint64_t key_hash(const uint8_t *key, int len) {
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (int k = 0; k < len / 8; k++) {
        uint64_t w;
        memcpy(&w, key + 8 * k, 8);
        h = (h ^ w) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 29;
    }
    return h;
}

// The palette indices of a cell's distinct source pixels, row by row.
void sample(const term_pic *t, const uint8_t *mem, int r, int c, uint8_t *v) {
    const int *ux = &t->ux[c * cell_px], *uy = &t->uy[r * cell_px];
    const int nx = t->nux[c], ny = t->nuy[r];
    for (int j = 0; j < ny; j++)
        for (int i = 0; i < nx; i++)
            v[j * nx + i] = mem[uy[j] + ux[i]];
}

uint32_t shape_slot(const term_pic *t, uint64_t mask) {
    uint32_t i = uint32_t((mask * 0x9E3779B97F4A7C15ull) >> 51) & (shape_slots - 1);
    while (t->shapes[i].state != 0 && t->shapes[i].mask != mask)
        i = (i + 1) & (shape_slots - 1);
    return i;
}

// Asks chafa for the symbols of the shapes waiting.
void run_probes(term_pic *t) {
    if (t->probes == 0)
        return;
    int s = 0;
    while ((1 << s) < t->probes)
        s++;
    ChafaCanvas *cv = t->probe[s];
    chafa_canvas_draw_all_pixels(cv, CHAFA_PIXEL_RGBA8_UNASSOCIATED, t->probe_px.data(),
                                 (1 << s) * cell_px, cell_px, strip_cells * cell_px * 4);
    for (int k = 0; k < t->probes; k++) {
        shape &e = t->shapes[t->probe_slot[k]];
        e.ch = chafa_canvas_get_char_at(cv, k, 0);
        e.sym = uint8_t(e.ch == ' ' ? 32 : e.ch - 0x2580 < 32 ? e.ch - 0x2580 : 0);
        e.state = (e.ch == ' ' || e.ch - 0x2580 < 32) && covers.known[e.sym] ? 2 : 3;
        e.on = uint8_t(bit_count(covers.of[e.sym]));
        int kind = e.state == 2 ? kinds.of[e.sym] : -1;
        uint32_t near = t->probe_near[size_t(k)];
        if (kind >= 0 && (near >> kind & 1))
            t->before[kind] |= near & ~(1u << kind);
    }
    t->probes = 0;
}

// Chafa's symbol for a shape where it is certain (see before): the symbol of the nearest
// kind, or -1 and the kinds as near as any.
int nearest_symbol(const term_pic *t, uint64_t mask, uint32_t &near) {
    near = 0;
    if (!t->utf8)
        return 32;  // the space is chafa's only symbol
    int best = 65;
    for (int k = 0; k < kinds.n; k++) {
        int d = bit_count(mask ^ kinds.cover[k]);
        d = std::min(d, 64 - d);
        if (d < best) {
            best = d;
            near = 0;
        }
        if (d == best)
            near |= 1u << k;
    }
    for (int k = 0; k < kinds.n; k++)
        if ((near >> k & 1) && (near & ~(1u << k) & ~t->before[k]) == 0)
            return kinds.sym[k];
    return -1;
}

// Finds the symbol for a new shape: worked out where it is certain, else put to chafa as a
// block of 64 different grays, dark where the shape is clear and light where it is set:
// chafa sees the same shape, and as no two of the pixels are alike, the two colours of its
// answer always differ, so it names its symbol even where a block of two colours would come
// out as one plain colour.
void ask_shape(term_pic *t, uint32_t slot, uint64_t mask) {
    shape &e = t->shapes[slot];
    e.mask = mask;
    t->shapes_used++;
    uint32_t near = 0;
    int sym = nearest_symbol(t, mask, near);
    if (sym >= 0) {
        e.sym = uint8_t(sym);
        e.ch = sym == 32 ? ' ' : 0x2580 + uint32_t(sym);
        e.on = uint8_t(bit_count(covers.of[sym]));
        e.state = 2;
        return;
    }
    e.state = 1;
    t->probe_near[size_t(t->probes)] = near;
    uint8_t dark = 0, light = 255;
    for (int j = 0; j < cell_px; j++)
        for (int i = 0; i < cell_px; i++) {
            uint8_t g = mask >> (cell_px * j + i) & 1 ? light-- : dark++;
            uint8_t *q = &t->probe_px[(size_t(j) * strip_cells * cell_px + size_t(t->probes) * cell_px + i) * 4];
            q[0] = q[1] = q[2] = g;
            q[3] = 255;
        }
    t->probe_slot[size_t(t->probes++)] = slot;
    if (t->probes == strip_cells)
        run_probes(t);
}

// The cell chafa draws for a block of grays (its distinct source pixels v): the symbol it
// gives the block's shape, the median level of the pixels the symbol covers as the
// foreground and of the others as the background, each shown as chafa shows that level
// alone. False while the shape's symbol is still to be asked.
bool shade(term_pic *t, int r, int c, const uint8_t *v, cell &out) {
    const int nx = t->nux[c], ny = t->nuy[r], nv = nx * ny;
    uint8_t g[cell_px * cell_px];
    uint64_t m[cell_px * cell_px];
    int lo = 255, hi = 0;
    for (int j = 0, k = 0; j < ny; j++)
        for (int i = 0; i < nx; i++, k++) {
            g[k] = uint8_t(t->rgb[v[k]]);
            m[k] = t->yfill[r * cell_px + j] & t->xfill[c * cell_px + i];
            lo = std::min(lo, int(g[k]));
            hi = std::max(hi, int(g[k]));
        }
    if (lo == hi) {
        out = flat_level(t, lo);
        return true;
    }
    // Nearer the lightest than the darkest, a tie counting as nearer the darkest.
    uint64_t light = 0;
    bool two = true;  // only the darkest and the lightest level
    for (int k = 0; k < nv; k++) {
        light |= m[k] & (0 - uint64_t(2 * g[k] > lo + hi));
        two &= (g[k] == lo) | (g[k] == hi);
    }
    uint32_t slot = shape_slot(t, light);
    const shape &e = t->shapes[slot];
    if (e.state == 0)
        ask_shape(t, slot, light);
    if (e.state == 1)
        return false;
    if (e.state == 3) {  // a symbol whose pixels are not known here: the block itself asked
        uint8_t px[cell_px * cell_px * 4];
        const uint8_t *ym = &t->ymap[r * cell_px], *xm = &t->xmap[c * cell_px];
        for (int j = 0; j < cell_px; j++)
            for (int i = 0; i < cell_px; i++) {
                uint8_t *q = &px[(j * cell_px + i) * 4];
                q[0] = q[1] = q[2] = g[ym[j] * nx + xm[i]];
                q[3] = 255;
            }
        out = ask_block(t, px);
        return true;
    }
    // The median of each side: the n-th pixel (from 0) in order of level of the symbol's
    // pixels, n half their count rounded down, and likewise of the others. A symbol of no
    // pixels or of all shows the median of all in both colours.
    const uint64_t cover = covers.of[e.sym];
    const int n_on = e.on / 2, n_off = (64 - e.on) / 2;
    int fg = -1, bg = -1;
    if (two) {
        // The dark pixels come first: a side's median is dark if they outnumber its n.
        int light_on = bit_count(light & cover), light_off = bit_count(light) - light_on;
        if (e.on > 0)
            fg = e.on - light_on > n_on ? lo : hi;
        if (e.on < 64)
            bg = 64 - e.on - light_off > n_off ? lo : hi;
    } else if (nv <= 16) {
        // Each side's median is the darkest level whose pixels on that side, with those of
        // every darker level, outnumber its n.
        alignas(16) uint8_t gb[16] = {}, onb[16] = {}, offb[16] = {};  // weights 0 past nv
        for (int k = 0; k < nv; k++) {
            gb[k] = g[k];
            onb[k] = uint8_t(bit_count(m[k] & cover));
            offb[k] = uint8_t(bit_count(m[k] & ~cover));
        }
        int best_on = 256, best_off = 256;
        for (int k = 0; k < nv; k++) {
            int below_on = 0, below_off = 0;
#if defined(__SSE2__)
            const __m128i gv = _mm_load_si128(reinterpret_cast<const __m128i *>(gb));
            const __m128i le = _mm_cmpeq_epi8(_mm_min_epu8(gv, _mm_set1_epi8(char(gb[k]))), gv);
            const __m128i zero = _mm_setzero_si128();
            __m128i son = _mm_sad_epu8(_mm_and_si128(le, _mm_load_si128(reinterpret_cast<const __m128i *>(onb))), zero);
            __m128i soff = _mm_sad_epu8(_mm_and_si128(le, _mm_load_si128(reinterpret_cast<const __m128i *>(offb))), zero);
            below_on = _mm_cvtsi128_si32(son) + _mm_cvtsi128_si32(_mm_srli_si128(son, 8));
            below_off = _mm_cvtsi128_si32(soff) + _mm_cvtsi128_si32(_mm_srli_si128(soff, 8));
#else
            for (int j = 0; j < nv; j++)
                if (gb[j] <= gb[k]) {
                    below_on += onb[j];
                    below_off += offb[j];
                }
#endif
            if (below_on > n_on && g[k] < best_on)
                best_on = g[k];
            if (below_off > n_off && g[k] < best_off)
                best_off = g[k];
        }
        if (e.on > 0)
            fg = best_on;
        if (e.on < 64)
            bg = best_off;
    } else {  // many pixels (a small terminal's cells): levels found by table and sorted
        // The block's levels, each with its pixels, in order.
        uint8_t lv[cell_px * cell_px];
        uint64_t lm[cell_px * cell_px];
        int nl = 0;
        uint8_t at[256];
        memset(at, 0xFF, sizeof at);
        for (int k = 0; k < nv; k++) {
            uint8_t &l = at[g[k]];
            if (l == 0xFF) {
                l = uint8_t(nl);
                lv[nl] = g[k];
                lm[nl++] = m[k];
            } else {
                lm[l] |= m[k];
            }
        }
        for (int l = 1; l < nl; l++)
            for (int q = l; q > 0 && lv[q - 1] > lv[q]; q--) {
                std::swap(lv[q - 1], lv[q]);
                std::swap(lm[q - 1], lm[q]);
            }
        for (int side = 0; side < 2; side++) {
            const uint64_t cov = side ? ~cover : cover;
            const int n = side ? n_off : n_on;
            if ((side ? 64 - e.on : e.on) == 0)
                continue;
            int l = 0;
            for (int below = bit_count(lm[0] & cov); below <= n; below += bit_count(lm[l] & cov))
                l++;
            (side ? bg : fg) = lv[l];
        }
    }
    if (fg < 0)
        fg = bg;
    if (bg < 0)
        bg = fg;
    out = tidy({e.ch, flat_level(t, fg).fg, flat_level(t, bg).fg}, true);
    return true;
}

// Draws the cells waiting for their shapes' symbols.
void settle(term_pic *t, const uint8_t *mem) {
    run_probes(t);
    uint8_t v[cell_px * cell_px];
    for (size_t k = 0; k < t->waiting.size(); k += 3) {
        int r = t->waiting[k], c = t->waiting[k + 1];
        sample(t, mem, r, c, v);
        shade(t, r, c, v, t->now[size_t(t->waiting[k + 2])]);  // its shape is known now
    }
    t->waiting.clear();
}

void render_symbols(term_pic *t, const uint8_t *mem, bool all) {
    int cols = t->box.cols, rows = t->box.rows;
    std::vector<int> lo, hi;
    if (!all)
        changed_spans(t, mem, lo, hi);
    if (!(t->gray && t->reuse) && t->seen_val.empty()) {
        t->seen_key.assign(size_t(seen_slots) * size_t(t->klen), 0);
        t->seen_val.assign(seen_slots, seen{});
    }
    int n = 0;
    for (int r = 0; r < rows; r++) {
        if (!all && hi[r] < 0)
            continue;
        for (int c = 0; c < cols; c++) {
            const int *xs = &t->xs[c * cell_px];
            if (!all && (xs[cell_px - 1] < lo[r] || xs[0] > hi[r]))
                continue;
            // The few source pixels the cell samples: most cells are unchanged or of one
            // colour and need no more; the block of 8 x 8 pixels repeats them.
            bool same = !all, one = true;
            const int *ux = &t->ux[c * cell_px], *uy = &t->uy[r * cell_px];
            const int nx = t->nux[c], ny = t->nuy[r];
            uint8_t v[cell_px * cell_px];
            const uint8_t v0 = mem[uy[0] + ux[0]];
            for (int j = 0; j < ny; j++) {
                const uint8_t *row = mem + uy[j], *old = t->last_mem.data() + uy[j];
                for (int i = 0; i < nx; i++) {
                    uint8_t q = row[ux[i]];
                    v[j * nx + i] = q;
                    one &= q == v0;
                    same &= q == old[ux[i]];
                }
            }
            if (same)
                continue;
            int at = r * cols + c;
            if (one && t->reuse) {
                t->now[at] = flat_cell(t, v0);
                continue;
            }
            if (t->gray && t->reuse) {
                if (t->shapes_used >= shape_slots / 2) {
                    // The table of shapes is half full: begun again, no shape being asked.
                    settle(t, mem);
                    t->shapes.assign(shape_slots, shape{});
                    t->shapes_used = 0;
                }
                if (!shade(t, r, c, v, t->now[at]))
                    t->waiting.insert(t->waiting.end(), {r, c, at});
                continue;
            }
            const int nv = nx * ny;
            // Two colours: the pattern of the first, as bits of the block's 64 pixels.
            uint64_t mask = 0;
            uint8_t other = v0;
            int32_t tone = -1;
            bool two = true;
            for (int k = 0; k < nv && two; k++) {
                if (v[k] == v0)
                    mask |= t->yfill[r * cell_px + k / nx] & t->xfill[c * cell_px + k % nx];
                else if (other == v0)
                    other = v[k];
                else
                    two = v[k] == other;
            }
            if (t->reuse && two && other != v0) {
                // Which colour chafa orders first decides a median where a side of the symbol
                // holds as many pixels of each: it goes in the key, as bit 0 (always set in
                // the pattern, the first pixel being of the first colour).
                mask = (mask & ~1ull) | uint64_t(sorts_first(t->rgb[v0], t->rgb[other]));
                tone = int32_t(tone_slot(mask));
                const two_tone &e = t->tones[size_t(tone)];
                if (e.ch != 0 && e.mask == mask) {
                    int32_t q[2] = {flat_cell(t, v0).fg, flat_cell(t, other).fg};
                    cell c{e.ch, q[e.fg], q[e.bg]};
                    if (c.fg == c.bg)
                        c.ch = ' ';
                    t->now[at] = c;
                    continue;
                }
            }
            // The key: how the block repeats its source pixels, and their palette indices.
            uint8_t kb[key_max] = {};
            const size_t klen = size_t(t->klen);
            kb[0] = t->ypat[r];
            kb[1] = t->xpat[c];
            memcpy(kb + 2, v, size_t(nv));
            uint64_t hash = key_hash(kb, t->klen);
            uint32_t set = uint32_t(hash) & (seen_slots - seen_ways);
            uint32_t slot = set + (uint32_t(n) & (seen_ways - 1)), hit = ~0u;
            uint16_t tag = uint16_t(hash >> 48);
            for (uint32_t w = 0; w < seen_ways && t->reuse; w++) {
                const seen &e = t->seen_val[set + w];
                if (e.c.ch == 0)
                    slot = set + w;  // an empty slot takes the answer if none holds
                else if (e.tag == tag && memcmp(&t->seen_key[(set + w) * klen], kb, klen) == 0)
                    hit = set + w;
            }
            uint8_t *key = &t->seen_key[slot * klen];
            seen &e = t->seen_val[slot];
            if (hit != ~0u) {
                t->now[at] = t->seen_val[hit].c;
                continue;
            }
            t->strip_tone[n] = tone;
            t->strip_mask[n] = mask;
            t->strip_ab[2 * n] = v0;
            t->strip_ab[2 * n + 1] = other;
            memcpy(key, kb, klen);
            memcpy(&t->strip_key[size_t(n) * key_max], kb, klen);
            e.c.ch = 0;  // pending until the strip is drawn
            t->strip_tag[n] = tag;
            const uint8_t *ym = &t->ymap[r * cell_px], *xm = &t->xmap[c * cell_px];
            for (int j = 0; j < cell_px; j++)
                for (int i = 0; i < cell_px; i++) {
                    uint8_t *q = &t->strip_px[(j * strip_cells * cell_px + n * cell_px + i) * 4];
                    uint32_t rgb = t->rgb[v[ym[j] * nx + xm[i]]];
                    q[0] = uint8_t(rgb >> 16);
                    q[1] = uint8_t(rgb >> 8);
                    q[2] = uint8_t(rgb);
                    q[3] = 255;
                }
            t->strip_slot[n] = slot;
            t->strip_at[n++] = at;
            if (n == strip_cells) {
                run_strip(t, n);
                n = 0;
            }
        }
    }
    run_strip(t, n);
    settle(t, mem);
}

char *put_dec(char *o, int v) {
    if (v >= 100)
        *o++ = char('0' + v / 100);
    if (v >= 10)
        *o++ = char('0' + v / 10 % 10);
    *o++ = char('0' + v % 10);
    return o;
}

int dec_len(int v) { return v >= 100 ? 3 : v >= 10 ? 2 : 1; }

const struct dec_lens {
    uint8_t of[256];
    dec_lens() {
        for (int i = 0; i < 256; i++)
            of[i] = uint8_t(dec_len(i));
    }
} dec_lens_of;

inline uint32_t pal_hash(uint32_t key) { return (key * 0x9E3779B1u) >> 22 & (pal_slots - 1); }

// The palette index a colour is written as, or -1: written as 24-bit colour.
inline int pal_code(const term_pic *t, int32_t v) {
    const uint32_t key = uint32_t(v) + 1;
    for (uint32_t i = pal_hash(key);; i = (i + 1) & (pal_slots - 1)) {
        if (t->pal_key[i] == key)
            return t->pal_idx[i];
        if (t->pal_key[i] == 0)
            return -1;
    }
}

// The index a colour is written as: the 240-colour look's own, a palette index, or -1 for
// 24-bit colour.
inline int code_of(const term_pic *t, int32_t v) {
    if (t->look == look_240)
        return v & 255;
    return t->indexed ? pal_code(t, v) : -1;
}

// Bytes of a colour's SGR parameters as foreground and as background: 38;5;n or 38;2;r;g;b,
// and in a palette of the program's own, 3n and 4n for its first 8 entries, 9n and 10n for
// the next 8.
inline void colour_lens(const term_pic *t, int32_t v, int &fore, int &back) {
    const uint8_t *d = dec_lens_of.of;
    int k = code_of(t, v);
    if (k < 0) {
        fore = back = 7 + d[v >> 16 & 255] + d[v >> 8 & 255] + d[v & 255];
    } else if (k < 16 && t->indexed) {
        fore = 2;
        back = k < 8 ? 2 : 3;
    } else {
        fore = back = 5 + d[k];
    }
}

// The digits of every byte value and a ';' after them, four bytes each, to copy whole.
const struct dec_strs {
    char of[256][4];
    dec_strs() {
        for (int i = 0; i < 256; i++) {
            char *e = put_dec(of[i], i);
            *e = ';';
        }
    }
} dec_strs_of;

// v's digits and a ';' (kept only where more follows): the four bytes copied, the pointer
// moved past the digits and the ';'.
inline char *put_dec_semi(char *o, int v) {
    memcpy(o, dec_strs_of.of[v], 4);
    return o + dec_lens_of.of[v] + 1;
}

[[gnu::always_inline]] inline char *put_colour(char *o, const term_pic *t, bool fore, int32_t v) {
    int k = code_of(t, v);
    if (k >= 0 && k < 16 && t->indexed) {
        if (k >= 8 && !fore)
            *o++ = '1';
        *o++ = k < 8 ? (fore ? '3' : '4') : (fore ? '9' : '0');
        *o++ = char('0' + (k & 7));
        return o;
    }
    *o++ = fore ? '3' : '4';
    *o++ = '8';
    *o++ = ';';
    if (k >= 0) {
        *o++ = '5';
        *o++ = ';';
        return put_dec(o, k);
    }
    *o++ = '2';
    *o++ = ';';
    o = put_dec_semi(o, v >> 16 & 255);
    o = put_dec_semi(o, v >> 8 & 255);
    return put_dec(o, v & 255);
}

[[gnu::always_inline]] inline char *put_utf8(char *o, uint32_t c) {
    if (c < 0x80) {
        *o++ = char(c);
    } else if (c < 0x800) {
        *o++ = char(0xC0 | (c >> 6));
        *o++ = char(0x80 | (c & 63));
    } else {
        *o++ = char(0xE0 | (c >> 12));
        *o++ = char(0x80 | ((c >> 6) & 63));
        *o++ = char(0x80 | (c & 63));
    }
    return o;
}

// The terminal's colours as the picture has left them so far (-1: not known), and whether
// it shows them reversed (SGR 7: foreground and background swapped).
struct pen {
    int32_t fg = -1, bg = -1;
    bool rev = false;
};

// One way of writing a cell: the symbol, the colours it needs set, reversed or not.
struct way {
    uint32_t ch;
    int32_t fg, bg;  // the terminal's colours it needs (-1: either)
    bool set_fg, set_bg, rev;
    int cost;  // bytes
};

// A cell to write and its ways (1: as it is; 2: also reversed; 4: also as its inverse
// symbol, its other pixels, with the colours swapped, plain and reversed), each with the
// colours it needs and their SGR parameters' bytes; and the way chosen.
struct to_write {
    way w[4];
    uint8_t len_fg[4], len_bg[4];
    int n;
    int pick;
};

[[gnu::always_inline]] inline void to_write_of(const term_pic *t, const cell &e, to_write &o) {
    // A cell of one colour is always a space: a full block in it would leave the other colour
    // showing wherever the font's glyph falls short of the cell (st draws block symbols from
    // the font, which left thin lines of old colours where the model had been).
    uint32_t ch[2] = {e.ch, t->utf8 && e.ch != ' ' ? inverse_of(e.ch) : 0};
    // Each colour's bytes as foreground and as background.
    int ff, fb, bf, bb;
    colour_lens(t, e.fg, ff, fb);
    colour_lens(t, e.bg, bf, bb);
    auto put = [&](int i, bool inv, bool rev) {
        bool swap = inv != rev;
        way &w = o.w[i];
        w.ch = ch[inv];
        w.rev = rev;
        w.cost = ch[inv] < 0x80 ? 1 : 3;
        // Reversed, the terminal's foreground colour shows the symbol's other pixels.
        if (e.ch == ' ') {  // one colour: a space shows it as background, its inverse as foreground
            w.fg = swap ? e.fg : -1;
            w.bg = swap ? -1 : e.fg;
            o.len_fg[i] = uint8_t(ff);
            o.len_bg[i] = uint8_t(fb);
        } else {
            w.fg = swap ? e.bg : e.fg;
            w.bg = swap ? e.fg : e.bg;
            o.len_fg[i] = uint8_t(swap ? bf : ff);
            o.len_bg[i] = uint8_t(swap ? fb : bb);
        }
    };
    // As it is; reversed; and where the symbol has an inverse, that plain and reversed.
    put(0, false, false);
    if (!t->reuse) {
        o.n = 1;
    } else if (ch[1]) {
        o.n = 4;
        put(1, true, false);
        put(2, false, true);
        put(3, true, true);
    } else {
        o.n = 2;
        put(1, false, true);
    }
}

inline to_write to_write_of(const term_pic *t, const cell &e) {
    to_write o;
    to_write_of(t, e, o);
    return o;
}

// A state of the search for the shortest way of writing a run of cells: the pen after a cell,
// the bytes so far, and the state before it and the way taken from there.
struct dp_step {
    pen p;
    int cost;
    int8_t from, way;
};

// The bytes of way i of a cell from pen p (pen_after gives the pen after it), without making
// the way, for the search.
[[gnu::always_inline]] inline int cost_of(const pen &p, const to_write &o, int i) {
    const way &w = o.w[i];
    // Without branches: which parts are set is as good as random from cell to cell.
    int f = int(w.fg >= 0) & int(w.fg != p.fg), b = int(w.bg >= 0) & int(w.bg != p.bg), tg = int(w.rev != p.rev);
    return w.cost + 2 * (f | b | tg) + (-f & (1 + o.len_fg[i])) + (-b & (1 + o.len_bg[i])) + (-tg & (w.rev ? 2 : 3));
}

// Way i of a cell from pen p, with what it must set and its bytes.
[[gnu::always_inline]] inline way way_of(const pen &p, const to_write &o, int i) {
    way w = o.w[i];
    w.set_fg = w.fg >= 0 && w.fg != p.fg;
    w.set_bg = w.bg >= 0 && w.bg != p.bg;
    w.cost = cost_of(p, o, i);
    return w;
}

[[gnu::always_inline]] inline pen pen_after(pen p, const to_write &o, int i) {
    const way &w = o.w[i];
    if (w.fg >= 0)
        p.fg = w.fg;
    if (w.bg >= 0)
        p.bg = w.bg;
    p.rev = w.rev;
    return p;
}

[[gnu::always_inline]] inline pen after(pen p, const way &w) {
    if (w.set_fg)
        p.fg = w.fg;
    if (w.set_bg)
        p.bg = w.bg;
    p.rev = w.rev;
    return p;
}

// The cheapest way of writing a cell from pen p.
way best_way(const pen &p, const to_write &o) {
    way best = way_of(p, o, 0);
    for (int k = 1; k < o.n; k++) {
        way w = way_of(p, o, k);
        if (w.cost < best.cost)
            best = w;
    }
    return best;
}

[[gnu::always_inline]] inline char *put_way(char *o, const term_pic *t, pen &p, const way &w) {
    if (w.set_fg || w.set_bg || w.rev != p.rev) {
        *o++ = '\x1b';
        *o++ = '[';
        bool more = false;
        if (w.rev != p.rev) {
            if (!w.rev)
                *o++ = '2';
            *o++ = '7';
            more = true;
        }
        if (w.set_fg) {
            if (more)
                *o++ = ';';
            o = put_colour(o, t, true, w.fg);
            more = true;
        }
        if (w.set_bg) {
            if (more)
                *o++ = ';';
            o = put_colour(o, t, false, w.bg);
        }
        *o++ = 'm';
        p = after(p, w);
    }
    return put_utf8(o, w.ch);
}

char *put_chars(char *o, const char *s) {
    while (*s)
        *o++ = *s++;
    return o;
}

// Writes n cells from pen p, each the way that makes the whole run shortest: for every cell
// the cheapest ways to reach each of the few colour states its ways lead to, kept from the
// cheapest states before it (at most four), then the path back from the cheapest at the end.
char *put_run(term_pic *t, char *o, pen &p, const cell *cells, int n) {
    constexpr int keep = 2;
    static thread_local std::vector<dp_step> steps;
    static thread_local std::vector<to_write> run;
    if (steps.size() < size_t(n + 1) * keep) {
        steps.resize(size_t(n + 1) * keep);
        run.resize(size_t(n));
    }
    dp_step *st = steps.data();
    st[0] = {p, 0, 0, 0};
    int prev_n = 1;
    for (int i = 0; i < n; i++) {
        to_write &tw = run[size_t(i)];
        to_write_of(t, cells[i], tw);
        dp_step cand[keep * 4];
        int nc = 0;
        const dp_step *prev = &st[size_t(i) * keep];
        if (i > 0 && cells[i] == cells[i - 1]) {
            // The cell again: each state writes it the way it wrote the last, with no colour
            // to set.
            for (int s = 0; s < prev_n; s++) {
                int k = prev[s].way;
                st[size_t(i + 1) * keep + size_t(s)] = {pen_after(prev[s].p, tw, k),
                                                        prev[s].cost + cost_of(prev[s].p, tw, k), int8_t(s), int8_t(k)};
            }
            continue;
        }
        if (cells[i].ch != ' ') {
            // Both colours are set either way: the pen after way k is the same from any state.
            for (int k = 0; k < tw.n; k++) {
                int best = 0, cost = prev[0].cost + cost_of(prev[0].p, tw, k);
                for (int s = 1; s < prev_n; s++) {
                    int c = prev[s].cost + cost_of(prev[s].p, tw, k);
                    if (c < cost) {
                        cost = c;
                        best = s;
                    }
                }
                cand[nc++] = {pen_after(prev[best].p, tw, k), cost, int8_t(best), int8_t(k)};
            }
        } else {
            // One colour is set: the other stays as each state left it.
            // The second state joins the first's candidate where both leave the same colours.
            for (int k = 0; k < tw.n; k++) {
                dp_step &a = cand[nc++];
                a = {pen_after(prev[0].p, tw, k), prev[0].cost + cost_of(prev[0].p, tw, k), 0, int8_t(k)};
                if (prev_n < 2)
                    continue;
                pen q = pen_after(prev[1].p, tw, k);
                int cost = prev[1].cost + cost_of(prev[1].p, tw, k);
                if (q.fg != a.p.fg || q.bg != a.p.bg)
                    cand[nc++] = {q, cost, 1, int8_t(k)};
                else if (cost < a.cost)
                    a = {q, cost, 1, int8_t(k)};
            }
        }
        // The cheapest two, in order: the first of the cheapest, then the first of the
        // cheapest of the others, the first candidate standing where that one stood.
        static_assert(keep == 2);
        int first = 0;
        for (int b = 1; b < nc; b++)
            if (cand[b].cost < cand[first].cost)
                first = b;
        st[size_t(i + 1) * keep] = cand[first];
        prev_n = std::min(nc, keep);
        if (nc > 1) {
            auto at = [&](int q) { return q == first ? 0 : q; };
            int second = 1;
            for (int b = 2; b < nc; b++)
                if (cand[at(b)].cost < cand[at(second)].cost)
                    second = b;
            st[size_t(i + 1) * keep + 1] = cand[at(second)];
        }
    }
    // Back from the cheapest end: the way of each cell.
    int s = 0;
    for (int i = n; i > 0; i--) {
        const dp_step &d = st[size_t(i) * keep + size_t(s)];
        run[size_t(i - 1)].pick = d.way;
        s = d.from;
    }
    for (int i = 0; i < n; i++)
        o = put_way(o, t, p, way_of(p, run[size_t(i)], run[size_t(i)].pick));
    return o;
}

// Defines in the palette the colours of the changed cells that have no index yet, the most
// used first (the first picture gives the 16 shortest to the colours it shows most), while
// indices are left.
void define_colours(term_pic *t, std::string &out) {
    if (!t->indexed || t->pal_n == 256)
        return;
    uint32_t fresh[256];
    int uses[256], n = 0, room = 256 - t->pal_n;
    for (size_t i = 0; i < t->now.size(); i++) {
        const cell &c = t->now[i];
        if (c == t->shown[i])
            continue;
        for (int32_t v : {c.fg, c.bg}) {
            if (pal_code(t, v) >= 0)
                continue;
            int k = 0;
            while (k < n && fresh[k] != uint32_t(v))
                k++;
            if (k == n) {
                if (n == room)
                    continue;
                fresh[n] = uint32_t(v);
                uses[n++] = 0;
            }
            uses[k]++;
        }
    }
    if (n == 0)
        return;
    int order[256];
    for (int k = 0; k < n; k++)
        order[k] = k;
    std::stable_sort(order, order + n, [&](int a, int b) { return uses[a] > uses[b]; });
    static const char hex[] = "0123456789abcdef";
    out += "\x1b]4";
    for (int j = 0; j < n; j++) {
        uint32_t v = fresh[order[j]], key = v + 1, i = pal_hash(key);
        while (t->pal_key[i] != 0)
            i = (i + 1) & (pal_slots - 1);
        t->pal_key[i] = key;
        t->pal_idx[i] = uint8_t(t->pal_n);
        out += ';';
        put_num(out, t->pal_n++);
        out += ";rgb:";
        for (int shift : {16, 8, 0}) {
            out += hex[v >> (shift + 4) & 15];
            out += hex[v >> shift & 15];
            if (shift)
                out += '/';
        }
    }
    out += "\x1b\\";
}

// Rewrites the changed cells of every row. The cursor jumps over a stretch of unchanged
// cells unless writing them again is as short as the jump.
void emit_symbols(term_pic *t, std::string &out) {
    int cols = t->box.cols, rows = t->box.rows;
    // Each cell at most: its colours (2 x 19 bytes and 3 more) and a 3-byte symbol, and a
    // cursor move before it.
    t->obuf.resize(size_t(cols) * size_t(rows) * 56 + 16);
    char *o = t->obuf.data();
    pen p;
    for (int r = 0; r < rows; r++) {
        cell *now = &t->now[r * cols], *was = &t->shown[r * cols];
        int c = 0;
        while (c < cols && now[c] == was[c])
            c++;
        if (c == cols)
            continue;
        *o++ = '\x1b';
        *o++ = '[';
        o = put_num(o, t->box.row + r + 1);
        *o++ = ';';
        o = put_num(o, t->box.col + c + 1);
        *o++ = 'H';
        while (c < cols) {
            int e = c;
            while (e < cols && !(now[e] == was[e]))
                e++;
            o = put_run(t, o, p, now + c, e - c);
            for (int i = c; i < e; i++)
                was[i] = now[i];
            c = e;
            int k = c;
            while (k < cols && now[k] == was[k])
                k++;
            if (k == cols)
                break;
            // An unchanged stretch c..k-1 before the next change: written again or jumped.
            int jump = 3 + dec_len(k - c > 999 ? 999 : k - c) + (k - c > 999 ? 1 : 0);
            pen q = p;
            int cost = 0;
            for (int i = c; i < k && cost <= jump; i++) {
                way v = best_way(q, to_write_of(t, now[i]));
                cost += v.cost;
                q = after(q, v);
            }
            if (cost <= jump) {
                for (; c < k; c++)
                    o = put_way(o, t, p, best_way(p, to_write_of(t, now[c])));
                continue;
            }
            *o++ = '\x1b';
            *o++ = '[';
            o = put_num(o, k - c);
            *o++ = 'C';
            c = k;
        }
    }
    if (p.rev)
        o = put_chars(o, "\x1b[27m");  // the next picture, and the presenter, start unreversed
    out.append(t->obuf.data(), size_t(o - t->obuf.data()));
}

constexpr uint32_t kitty_id = 1;  // the one image this program shows, replaced by the next

void draw_pixels(term_pic *t, const uint8_t *mem, std::string &o) {
    o += "\x1b[";
    put_num(o, t->box.row + 1);
    o += ';';
    put_num(o, t->box.col + 1);
    o += 'H';
    // Kitty scales the display's own 320 x 200 into the area; sixels are pixel for pixel.
    if (t->look == look_kitty)
        kitty_picture(t->kitty, mem, t->pal, t->box.cols, t->box.rows, kitty_id, o);
    else
        sixel_picture(t->sixel, mem, t->pal, t->box.cols * t->cell_w, t->box.rows * t->cell_h, o);
}

}  // namespace

term_pic *pic_new(int cols, int rows, term_look look, int cell_w, int cell_h, bool reuse, bool utf8, int max_w,
                  int max_h) {
    chafa_set_n_threads(1);  // small canvases: a pool of threads costs more than it saves
    term_pic *t = new term_pic;
    t->look = look;
    t->reuse = reuse;
    t->utf8 = utf8;
    // A sixel image moves the cursor below itself: one reaching the last row would scroll
    // the screen, so sixels keep off the last row.
    int fit_rows = look == look_sixel && rows > 1 ? rows - 1 : rows, fit_cols = cols;
    // A terminal draws no sixel image larger than it says (xterm: none at all).
    if (look == look_sixel && max_w > 0 && max_h > 0 && cell_w > 0 && cell_h > 0) {
        fit_cols = std::max(1, std::min(fit_cols, max_w / cell_w));
        fit_rows = std::max(1, std::min(fit_rows, max_h / cell_h));
    }
    t->box = term_fit(fit_cols, fit_rows, cell_w, cell_h);
    t->box.col += (cols - fit_cols) / 2;
    t->box.row += ((look == look_sixel && rows > 1 ? rows - 1 : rows) - fit_rows) / 2;
    if (t->box.cols < 1)
        t->box = {0, 0, 1, 1};
    t->cell_w = cell_w > 0 ? cell_w : 10;
    t->cell_h = cell_h > 0 ? cell_h : 20;
    int cols_a = t->box.cols, rows_a = t->box.rows;
    // Nearest source pixel of every canvas pixel, sampled at pixel centres.
    t->xs.resize(cols_a * cell_px);
    t->ys.resize(rows_a * cell_px);
    for (int i = 0; i < cols_a * cell_px; i++)
        t->xs[i] = sample_at(i, cols_a * cell_px, scr_w);
    for (int j = 0; j < rows_a * cell_px; j++)
        t->ys[j] = sample_at(j, rows_a * cell_px, scr_h);
    t->ux.assign(size_t(cols_a) * cell_px, 0);
    t->uy.assign(size_t(rows_a) * cell_px, 0);
    t->nux.assign(size_t(cols_a), 0);
    t->nuy.assign(size_t(rows_a), 0);
    t->xmap.assign(size_t(cols_a) * cell_px, 0);
    t->ymap.assign(size_t(rows_a) * cell_px, 0);
    t->xfill.assign(size_t(cols_a) * cell_px, 0);
    t->yfill.assign(size_t(rows_a) * cell_px, 0);
    t->xpat.assign(size_t(cols_a), 0);
    t->ypat.assign(size_t(rows_a), 0);
    std::vector<uint64_t> xpats, ypats;
    auto pattern = [](std::vector<uint64_t> &seen, const uint8_t *m) {
        uint64_t code;
        memcpy(&code, m, 8);
        size_t k = std::find(seen.begin(), seen.end(), code) - seen.begin();
        if (k == seen.size())
            seen.push_back(code);
        return uint8_t(k);  // at most 128 patterns: 8 steps that each stay or move on
    };
    for (int c = 0; c < cols_a; c++) {
        for (int i = 0; i < cell_px; i++) {
            if (i == 0 || t->xs[c * cell_px + i] != t->xs[c * cell_px + i - 1])
                t->ux[c * cell_px + t->nux[c]++] = t->xs[c * cell_px + i];
            int d = t->nux[c] - 1;
            t->xmap[c * cell_px + i] = uint8_t(d);
            t->xfill[c * cell_px + d] |= 0x0101010101010101ull << i;
        }
        t->xpat[c] = pattern(xpats, &t->xmap[c * cell_px]);
    }
    for (int r = 0; r < rows_a; r++) {
        for (int j = 0; j < cell_px; j++) {
            if (j == 0 || t->ys[r * cell_px + j] != t->ys[r * cell_px + j - 1])
                t->uy[r * cell_px + t->nuy[r]++] = scr_w * t->ys[r * cell_px + j];
            int d = t->nuy[r] - 1;
            t->ymap[r * cell_px + j] = uint8_t(d);
            t->yfill[r * cell_px + d] |= 0xFFull << (8 * j);
        }
        t->ypat[r] = pattern(ypats, &t->ymap[r * cell_px]);
    }
    t->shown.assign(size_t(cols_a) * rows_a, cell{});
    t->now = t->shown;
    t->last_mem.assign(64000, 0);
    t->last_dac.assign(768, 0);
    if (look == look_kitty || look == look_sixel) {
        t->pixels = true;
    } else {
        for (int k = 0; (1 << k) <= strip_cells; k++) {
            t->strip_cfg[k] = new_config(look, 1 << k, 1, utf8);
            t->strip[k] = chafa_canvas_new(t->strip_cfg[k]);
        }
        t->one_cfg = new_config(look, 1, 1, utf8);
        t->one = chafa_canvas_new(t->one_cfg);
        t->strip_px.assign(size_t(strip_cells) * cell_px * cell_px * 4, 0);
        t->strip_at.assign(strip_cells, 0);
        t->strip_slot.assign(strip_cells, 0);
        t->strip_tone.assign(strip_cells, -1);
        t->strip_mask.assign(strip_cells, 0);
        t->strip_ab.assign(2 * strip_cells, 0);
        t->tones.assign(tone_slots, two_tone{});
        int most = 0;
        for (int c = 0; c < cols_a; c++)
            for (int r = 0; r < rows_a; r++)
                most = std::max(most, t->nux[c] * t->nuy[r]);
        t->klen = (2 + most + 7) / 8 * 8;
        for (int k = 0; (1 << k) <= strip_cells; k++) {
            t->probe_cfg[k] = new_config(look_truecolor, 1 << k, 1, utf8);
            t->probe[k] = chafa_canvas_new(t->probe_cfg[k]);
        }
        t->probe_px.assign(size_t(strip_cells) * cell_px * cell_px * 4, 0);
        t->probe_slot.assign(strip_cells, 0);
        t->probe_near.assign(strip_cells, 0);
        t->shapes.assign(shape_slots, shape{});
        t->strip_key.assign(size_t(strip_cells) * key_max, 0);
        t->strip_tag.assign(strip_cells, 0);
    }
    return t;
}

void pic_free(term_pic *t) {
    if (!t)
        return;
    for (int k = 0; k < 8; k++) {
        if (t->strip[k])
            chafa_canvas_unref(t->strip[k]);
        if (t->strip_cfg[k])
            chafa_canvas_config_unref(t->strip_cfg[k]);
        if (t->probe[k])
            chafa_canvas_unref(t->probe[k]);
        if (t->probe_cfg[k])
            chafa_canvas_config_unref(t->probe_cfg[k]);
    }
    if (t->one)
        chafa_canvas_unref(t->one);
    if (t->one_cfg)
        chafa_canvas_config_unref(t->one_cfg);
    delete t;
}

term_box pic_box(const term_pic *t) { return t->box; }

void pic_use_palette(term_pic *t) { t->indexed = t->look == look_truecolor; }

void pic_draw(term_pic *t, const uint8_t *mem, const uint8_t *dac, bool full, std::string &out) {
    bool dac_new = !t->have_last || memcmp(dac, t->last_dac.data(), 768) != 0;
    if (!full && !dac_new && memcmp(mem, t->last_mem.data(), 64000) == 0)
        return;
    if (dac_new) {
        dac_lut(dac, t->rgb, 0);
        pix_palette_set(t->pal, t->rgb);
        t->gray = true;
        for (int i = 0; i < 256; i++)
            t->gray &= t->rgb[i] == (t->rgb[i] & 255) * 0x010101u;
        for (int i = 0; i < 256; i++)
            t->flat_idx[i] = t->flat_gray[i] = cell{};
        for (seen &e : t->seen_val)
            e.c.ch = 0;  // new colours: the cells seen no longer hold
    }
    size_t start = out.size();
    out += "\x1b[?2026h";
    size_t body = out.size();
    if (t->pixels) {
        draw_pixels(t, mem, out);
    } else {
        if (full)
            t->shown.assign(t->shown.size(), cell{});
        render_symbols(t, mem, full || dac_new);
        define_colours(t, out);
        emit_symbols(t, out);
    }
    if (out.size() == body)
        out.resize(start);  // every cell came out as it was: nothing to write
    else
        out += "\x1b[?2026l";
    memcpy(t->last_mem.data(), mem, 64000);
    memcpy(t->last_dac.data(), dac, 768);
    t->have_last = true;
}

