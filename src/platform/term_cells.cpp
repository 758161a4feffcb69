// term_cells.cpp -- the terminal renderer's cells: each block of the picture as chafa draws it
// (a Unicode block symbol and two colours), worked out from answers it gave before where they
// are certain to hold, so that chafa is asked only for blocks and shapes new to it.
#include "term_pic.h"

#include "kit.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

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
    int src_lo[scr_h], src_hi[scr_h];
    for (int y = 0; y < scr_h; y++) {
        const uint8_t *a = mem + scr_w * y, *b = t->last_mem.data() + scr_w * y;
        int l = 0, h = scr_w - 1;
        while (l < scr_w && memcmp(a + l, b + l, 8) == 0)
            l += 8;  // scr_w is a multiple of 8
        while (l < scr_w && a[l] == b[l])
            l++;
        while (h >= l + 8 && memcmp(a + h - 7, b + h - 7, 8) == 0)
            h -= 8;
        while (h > l && a[h] == b[h])
            h--;
        src_lo[y] = l;
        src_hi[y] = l < scr_w ? h : -1;
    }
    int rows = t->box.rows;
    lo.assign(rows, scr_w);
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

}  // namespace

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
        // The cells whose source columns reach into the row's changed span.
        int from = 0, to = cols;
        if (!all) {
            from = hi[r] < 0 ? 0 : t->col_from[size_t(lo[r])];
            to = hi[r] < 0 ? 0 : t->col_to[size_t(hi[r])];
        }
        t->span_lo[size_t(r)] = from;
        t->span_hi[size_t(r)] = std::max(from, to);
        for (int c = from; c < to; c++) {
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

namespace {

// Which source pixels each cell samples: for every cell column and row, its distinct source
// columns and rows, which of them each of its 8 pixels shows, and that pattern's number.
void map_cells(term_pic *t) {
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
}

}  // namespace

void cells_init(term_pic *t) {
    chafa_set_n_threads(1);  // small canvases: a pool of threads costs more than it saves
    map_cells(t);
    const int cols_a = t->box.cols, rows_a = t->box.rows;
    for (int k = 0; (1 << k) <= strip_cells; k++) {
        t->strip_cfg[k] = new_config(t->look, 1 << k, 1, t->utf8);
        t->strip[k] = chafa_canvas_new(t->strip_cfg[k]);
    }
    t->one_cfg = new_config(t->look, 1, 1, t->utf8);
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
    t->span_lo.assign(size_t(rows_a), 0);
    t->span_hi.assign(size_t(rows_a), 0);
    t->col_from.assign(scr_w, cols_a);
    t->col_to.assign(scr_w, 0);
    for (int c = cols_a - 1; c >= 0; c--)
        for (int x = 0; x <= t->xs[c * cell_px + cell_px - 1]; x++)
            t->col_from[size_t(x)] = c;
    for (int c = 0; c < cols_a; c++)
        for (int x = t->xs[c * cell_px]; x < scr_w; x++)
            t->col_to[size_t(x)] = c + 1;
    for (int k = 0; (1 << k) <= strip_cells; k++) {
        t->probe_cfg[k] = new_config(look_truecolor, 1 << k, 1, t->utf8);
        t->probe[k] = chafa_canvas_new(t->probe_cfg[k]);
    }
    t->probe_px.assign(size_t(strip_cells) * cell_px * cell_px * 4, 0);
    t->probe_slot.assign(strip_cells, 0);
    t->probe_near.assign(strip_cells, 0);
    t->shapes.assign(shape_slots, shape{});
    t->strip_key.assign(size_t(strip_cells) * key_max, 0);
    t->strip_tag.assign(strip_cells, 0);
}

void cells_free(term_pic *t) {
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
}

void cells_recolour(term_pic *t) {
    t->gray = true;
    for (int i = 0; i < 256; i++)
        t->gray &= t->rgb[i] == (t->rgb[i] & 255) * 0x010101u;
    for (int i = 0; i < 256; i++)
        t->flat_idx[i] = t->flat_gray[i] = cell{};
    for (seen &e : t->seen_val)
        e.c.ch = 0;  // new colours: the cells seen no longer hold
}
