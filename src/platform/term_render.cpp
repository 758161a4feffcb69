// term_render.cpp -- the terminal's cell renderer: pictures as Unicode block symbols through
// libchafa, or as kitty or sixel pixel graphics, writing only the cells that changed.
#include "term_render.h"

#include "kit.h"
#include "term_pixels.h"

#include <chafa.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

term_box term_fit(int cols, int rows, int cell_w, int cell_h) {
    // Cells of an unknown or implausible shape are taken as twice as tall as wide.
    int w = 1, h = 2;
    if (cell_w > 0 && cell_h > 0 && cell_h >= cell_w && cell_h <= 4 * cell_w) {
        w = cell_w;
        h = cell_h;
    }
    fit_box b = fit_43(cols, rows, w, h);
    return {b.x, b.y, b.w, b.h};
}

namespace {

constexpr int cell_px = 8;  // chafa's symbol cells are matched at 8 x 8 pixels
constexpr int strip_cells = 128;

struct cell {
    uint32_t ch = 0;  // 0: unknown (the terminal's content is not known)
    int32_t fg = 0, bg = 0;
    bool operator==(const cell &o) const { return ch == o.ch && fg == o.fg && bg == o.bg; }
};

constexpr uint32_t full_block = 0x2588;

// A learnt answer for one two-colour pattern: the symbol, and which of the two colours
// (0: the block's first, 1: the other) is the foreground and which the background.
struct two_tone {
    uint64_t mask = 0;
    uint32_t ch = 0;  // 0: empty slot
    uint8_t fg = 0, bg = 0;
};
constexpr uint32_t tone_slots = 1 << 14;

void put_utf8(std::string &o, uint32_t c) {
    if (c < 0x80) {
        o += char(c);
    } else if (c < 0x800) {
        o += char(0xC0 | (c >> 6));
        o += char(0x80 | (c & 63));
    } else if (c < 0x10000) {
        o += char(0xE0 | (c >> 12));
        o += char(0x80 | ((c >> 6) & 63));
        o += char(0x80 | (c & 63));
    } else {
        o += char(0xF0 | (c >> 18));
        o += char(0x80 | ((c >> 12) & 63));
        o += char(0x80 | ((c >> 6) & 63));
        o += char(0x80 | (c & 63));
    }
}

void put_num(std::string &o, int v) {
    char b[12];
    int n = 0;
    do
        b[n++] = char('0' + v % 10);
    while ((v /= 10) > 0);
    while (n)
        o += b[--n];
}

}  // namespace

struct term_pic {
    term_look look;
    bool reuse = true;                // answers for blocks seen before are kept and reused
    term_box box;
    int cell_w, cell_h;
    std::vector<int> xs, ys;          // source column and row of each canvas pixel
    std::vector<cell> shown;          // what the terminal shows, box.cols x box.rows
    std::vector<cell> now;            // this picture
    std::vector<uint8_t> last_mem, last_dac;
    bool have_last = false;
    uint32_t rgb[256];                // the DAC as packed 8-bit RGB
    std::unordered_map<uint32_t, cell> flat;  // chafa's cell for a block of one colour
    // Chafa's cells for blocks of several colours seen lately: a table of slots, each the
    // block's 64 palette indices and its cell, at a place given by the block's hash.
    std::vector<uint8_t> seen_blk;
    std::vector<cell> seen_cell;
    std::vector<uint32_t> strip_slot;  // table slot of each strip cell
    // Chafa's answers for blocks of exactly two colours, by pattern: which of the 64 pixels
    // hold the block's first colour. The symbol it picks for two colours depends only on
    // where they lie, and its colours are the two themselves, so one answer serves every
    // pair of colours in that pattern.
    std::vector<two_tone> tones;
    std::vector<int32_t> strip_tone;   // for each strip cell: its pattern's slot, or -1
    std::vector<uint64_t> strip_mask;
    std::vector<uint8_t> strip_ab;     // the block's two palette indices, first and second
    ChafaCanvasConfig *cfg = nullptr;
    ChafaCanvas *strip = nullptr;     // strip_cells x 1 cells, for blocks of several colours
    ChafaCanvasConfig *one_cfg = nullptr;
    ChafaCanvas *one = nullptr;       // one cell, for a block of one colour
    std::vector<uint8_t> strip_px;    // its RGBA source, exactly 8 pixels per cell
    std::vector<int> strip_at;        // cell index of each strip slot
    bool pixels = false;              // pixel graphics: the whole picture at once
    pix_palette pal;                  // the DAC's distinct colours, for pixel graphics
    kitty_enc kitty;
    sixel_enc sixel;
};

namespace {

ChafaCanvasConfig *new_config(term_look look, int cols, int rows) {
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
        chafa_symbol_map_add_by_tags(map, ChafaSymbolTags(CHAFA_SYMBOL_TAG_BLOCK | CHAFA_SYMBOL_TAG_SPACE));
        // Median colours are colours of the picture itself: a face's gray stays exactly that
        // gray, so cells repeat from picture to picture and fewer must be rewritten. A low
        // work factor keeps the symbol search within a refresh's time on large terminals.
        chafa_canvas_config_set_color_extractor(cfg, CHAFA_COLOR_EXTRACTOR_MEDIAN);
        chafa_canvas_config_set_work_factor(cfg, 0.1f);
        chafa_canvas_config_set_symbol_map(cfg, map);
        chafa_symbol_map_unref(map);
    }
    return cfg;
}

// Chafa's answer for one cell, made comparable: a space shows only its background and a
// full block only its foreground.
cell read_cell(ChafaCanvas *cv, int x) {
    cell c;
    int fg, bg;
    c.ch = chafa_canvas_get_char_at(cv, x, 0);
    chafa_canvas_get_raw_colors_at(cv, x, 0, &fg, &bg);
    c.fg = fg < 0 ? 0 : fg;
    c.bg = bg < 0 ? 0 : bg;
    if (c.ch == ' ')
        c.fg = c.bg;
    else if (c.ch == full_block)
        c.bg = c.fg;
    else if (c.fg == c.bg)
        c.ch = ' ';  // any symbol in one colour shows as a space in it
    return c;
}

cell flat_cell(term_pic *t, uint32_t rgb);

uint32_t tone_slot(uint64_t mask) {
    uint64_t h = mask * 0x9E3779B97F4A7C15ull;
    return uint32_t(h >> 50) & (tone_slots - 1);
}

// Keeps chafa's cell for a two-colour block as the answer for its pattern, when its colours
// are plainly the block's two (each as chafa itself shows that colour alone).
void learn_tone(term_pic *t, int k, const cell &c) {
    uint32_t qa = flat_cell(t, t->rgb[t->strip_ab[2 * k]]).fg;
    uint32_t qb = flat_cell(t, t->rgb[t->strip_ab[2 * k + 1]]).fg;
    if (qa == qb)
        return;
    auto role = [&](int32_t v) { return uint32_t(v) == qa ? 0 : uint32_t(v) == qb ? 1 : 2; };
    int fg = role(c.fg), bg = role(c.bg);
    if (fg == 2 || bg == 2)
        return;  // a colour of chafa's own making: ask again next time
    two_tone &e = t->tones[size_t(t->strip_tone[k])];
    e.mask = t->strip_mask[k];
    e.ch = c.ch;
    e.fg = uint8_t(fg);
    e.bg = uint8_t(bg);
}

void run_strip(term_pic *t, int n) {
    if (n == 0)
        return;
    // Slots past n hold earlier blocks; their cells are not read.
    chafa_canvas_draw_all_pixels(t->strip, CHAFA_PIXEL_RGBA8_UNASSOCIATED, t->strip_px.data(),
                                 strip_cells * cell_px, cell_px, strip_cells * cell_px * 4);
    for (int k = 0; k < n; k++)
    {
        cell c = read_cell(t->strip, k);
        t->now[t->strip_at[k]] = c;
        t->seen_cell[t->strip_slot[k]] = c;
        if (t->strip_tone[k] >= 0)
            learn_tone(t, k, c);
    }
}

// The block's pattern if it holds exactly two colours: bit k set where pixel k has the first
// pixel's colour; *b the other colour. False for three colours or more.
bool two_colours(const uint8_t *blk, uint64_t *mask, uint8_t *b) {
    uint8_t a = blk[0];
    bool have_b = false;
    uint64_t m = 0;
    for (int k = 0; k < cell_px * cell_px; k++) {
        uint8_t v = blk[k];
        if (v == a) {
            m |= uint64_t(1) << k;
        } else if (!have_b) {
            *b = v;
            have_b = true;
        } else if (v != *b) {
            return false;
        }
    }
    *mask = m;
    return have_b;
}

// The cell for a block of one colour, asked of chafa once per colour.
cell flat_cell(term_pic *t, uint32_t rgb) {
    auto it = t->flat.find(rgb);
    if (it != t->flat.end())
        return it->second;
    uint8_t px[cell_px * cell_px * 4];
    for (int i = 0; i < cell_px * cell_px; i++) {
        px[4 * i] = uint8_t(rgb >> 16);
        px[4 * i + 1] = uint8_t(rgb >> 8);
        px[4 * i + 2] = uint8_t(rgb);
        px[4 * i + 3] = 255;
    }
    chafa_canvas_draw_all_pixels(t->one, CHAFA_PIXEL_RGBA8_UNASSOCIATED, px, cell_px, cell_px, cell_px * 4);
    cell c = read_cell(t->one, 0);
    t->flat.emplace(rgb, c);
    return c;
}

// Cells whose source pixels may have changed since the last picture: for every canvas row,
// the span of source columns that differ in any source row it samples.
void changed_spans(const term_pic *t, const uint8_t *mem, std::vector<int> &lo, std::vector<int> &hi) {
    int src_lo[200], src_hi[200];
    for (int y = 0; y < 200; y++) {
        const uint8_t *a = mem + 320 * y, *b = t->last_mem.data() + 320 * y;
        int l = 0, h = 319;
        while (l < 320 && a[l] == b[l])
            l++;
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

constexpr uint32_t seen_slots = 1 << 14;

uint32_t block_slot(const uint8_t *blk) {
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (int k = 0; k < 8; k++) {
        uint64_t w;
        memcpy(&w, blk + 8 * k, 8);
        h = (h ^ w) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 29;
    }
    return uint32_t(h) & (seen_slots - 1);
}

void render_symbols(term_pic *t, const uint8_t *mem, bool all) {
    int cols = t->box.cols, rows = t->box.rows;
    std::vector<int> lo, hi;
    if (!all)
        changed_spans(t, mem, lo, hi);
    uint8_t blk[cell_px * cell_px];
    int n = 0;
    for (int r = 0; r < rows; r++) {
        if (!all && hi[r] < 0)
            continue;
        const int *ys = &t->ys[r * cell_px];
        for (int c = 0; c < cols; c++) {
            const int *xs = &t->xs[c * cell_px];
            if (!all && (xs[cell_px - 1] < lo[r] || xs[0] > hi[r]))
                continue;
            bool same = !all, one = true;
            for (int j = 0; j < cell_px; j++) {
                const uint8_t *row = mem + 320 * ys[j];
                const uint8_t *old = t->last_mem.data() + 320 * ys[j];
                for (int i = 0; i < cell_px; i++) {
                    uint8_t v = row[xs[i]];
                    blk[j * cell_px + i] = v;
                    one &= v == blk[0];
                    same &= v == old[xs[i]];
                }
            }
            if (same)
                continue;
            int at = r * cols + c;
            if (one && t->reuse) {
                t->now[at] = flat_cell(t, t->rgb[blk[0]]);
                continue;
            }
            uint64_t mask = 0;
            uint8_t other = 0;
            int32_t tone = -1;
            if (t->reuse && two_colours(blk, &mask, &other)) {
                tone = int32_t(tone_slot(mask));
                const two_tone &e = t->tones[size_t(tone)];
                if (e.ch != 0 && e.mask == mask) {
                    int32_t q[2] = {flat_cell(t, t->rgb[blk[0]]).fg, flat_cell(t, t->rgb[other]).fg};
                    cell c{e.ch, q[e.fg], q[e.bg]};
                    if (c.fg == c.bg)
                        c.ch = ' ';
                    t->now[at] = c;
                    continue;
                }
            }
            uint32_t slot = block_slot(blk);
            uint8_t *key = &t->seen_blk[size_t(slot) * 64];
            if (t->reuse && t->seen_cell[slot].ch != 0 && memcmp(key, blk, 64) == 0) {
                t->now[at] = t->seen_cell[slot];
                continue;
            }
            t->strip_tone[n] = tone;
            t->strip_mask[n] = mask;
            t->strip_ab[2 * n] = blk[0];
            t->strip_ab[2 * n + 1] = other;
            memcpy(key, blk, 64);
            t->seen_cell[slot].ch = 0;  // pending until the strip is drawn
            for (int j = 0; j < cell_px; j++)
                for (int i = 0; i < cell_px; i++) {
                    uint8_t *q = &t->strip_px[(j * strip_cells * cell_px + n * cell_px + i) * 4];
                    uint32_t v = t->rgb[blk[j * cell_px + i]];
                    q[0] = uint8_t(v >> 16);
                    q[1] = uint8_t(v >> 8);
                    q[2] = uint8_t(v);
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
}

void put_colour(std::string &o, term_look look, bool fore, int32_t v) {
    o += fore ? "38;" : "48;";
    if (look == look_240) {
        o += "5;";
        put_num(o, v & 255);
    } else {
        o += "2;";
        put_num(o, (v >> 16) & 255);
        o += ';';
        put_num(o, (v >> 8) & 255);
        o += ';';
        put_num(o, v & 255);
    }
}

// Rewrites the changed cells of every row, a run at a time. Unchanged gaps shorter than a
// cursor move are written over rather than jumped.
void emit_symbols(term_pic *t, std::string &o) {
    int cols = t->box.cols, rows = t->box.rows;
    int32_t fg = -1, bg = -1;  // the terminal's colours as this picture left them so far
    for (int r = 0; r < rows; r++) {
        cell *now = &t->now[r * cols], *was = &t->shown[r * cols];
        int c = 0;
        for (;;) {
            while (c < cols && now[c] == was[c])
                c++;
            if (c == cols)
                break;
            int end = c + 1, gap = 0;
            for (int k = c + 1; k < cols && gap < 4; k++) {
                if (now[k] == was[k]) {
                    gap++;
                } else {
                    gap = 0;
                    end = k + 1;
                }
            }
            o += "\x1b[";
            put_num(o, t->box.row + r + 1);
            o += ';';
            put_num(o, t->box.col + c + 1);
            o += 'H';
            for (; c < end; c++) {
                const cell &e = now[c];
                bool need_fg = e.ch != ' ' && e.fg != fg, need_bg = e.ch != full_block && e.bg != bg;
                if (need_fg || need_bg) {
                    o += "\x1b[";
                    if (need_fg)
                        put_colour(o, t->look, true, fg = e.fg);
                    if (need_fg && need_bg)
                        o += ';';
                    if (need_bg)
                        put_colour(o, t->look, false, bg = e.bg);
                    o += 'm';
                }
                put_utf8(o, e.ch);
                was[c] = e;
            }
        }
    }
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

term_pic *pic_new(int cols, int rows, term_look look, int cell_w, int cell_h, bool reuse) {
    chafa_set_n_threads(1);  // small canvases: a pool of threads costs more than it saves
    term_pic *t = new term_pic;
    t->look = look;
    t->reuse = reuse;
    // A sixel image moves the cursor below itself: one reaching the last row would scroll
    // the screen, so sixels keep off the last row.
    t->box = term_fit(cols, look == look_sixel && rows > 1 ? rows - 1 : rows, cell_w, cell_h);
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
    t->shown.assign(size_t(cols_a) * rows_a, cell{});
    t->now = t->shown;
    t->last_mem.assign(64000, 0);
    t->last_dac.assign(768, 0);
    if (look == look_kitty || look == look_sixel) {
        t->pixels = true;
    } else {
        t->cfg = new_config(look, strip_cells, 1);
        t->strip = chafa_canvas_new(t->cfg);
        t->one_cfg = new_config(look, 1, 1);
        t->one = chafa_canvas_new(t->one_cfg);
        t->strip_px.assign(size_t(strip_cells) * cell_px * cell_px * 4, 0);
        t->strip_at.assign(strip_cells, 0);
        t->strip_slot.assign(strip_cells, 0);
        t->strip_tone.assign(strip_cells, -1);
        t->strip_mask.assign(strip_cells, 0);
        t->strip_ab.assign(2 * strip_cells, 0);
        t->tones.assign(tone_slots, two_tone{});
        t->seen_blk.assign(size_t(seen_slots) * 64, 0);
        t->seen_cell.assign(seen_slots, cell{});
    }
    return t;
}

void pic_free(term_pic *t) {
    if (!t)
        return;
    if (t->strip)
        chafa_canvas_unref(t->strip);
    if (t->one)
        chafa_canvas_unref(t->one);
    if (t->one_cfg)
        chafa_canvas_config_unref(t->one_cfg);
    if (t->cfg)
        chafa_canvas_config_unref(t->cfg);
    delete t;
}

term_box pic_box(const term_pic *t) { return t->box; }

void pic_draw(term_pic *t, const uint8_t *mem, const uint8_t *dac, bool full, std::string &out) {
    bool dac_new = !t->have_last || memcmp(dac, t->last_dac.data(), 768) != 0;
    if (!full && !dac_new && memcmp(mem, t->last_mem.data(), 64000) == 0)
        return;
    if (dac_new) {
        dac_lut(dac, t->rgb, 0);
        pix_palette_set(t->pal, t->rgb);
        t->flat.clear();
        for (cell &c : t->seen_cell)
            c.ch = 0;  // new colours: the cells seen no longer hold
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

