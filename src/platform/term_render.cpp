// term_render.cpp -- the terminal's renderer: the picture's area and state, and each picture
// drawn as Unicode block symbols (term_cells.cpp, term_bytes.cpp) or as kitty or sixel pixel
// graphics, writing only what changed.
#include "term_render.h"

#include "kit.h"
#include "term_pic.h"

#include <algorithm>
#include <cstring>
#include <string>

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
    t->shown.assign(size_t(t->box.cols) * size_t(t->box.rows), cell{});
    t->now = t->shown;
    t->last_mem.assign(scr_bytes, 0);
    t->last_dac.assign(dac_bytes, 0);
    if (look == look_kitty || look == look_sixel)
        t->pixels = true;
    else
        cells_init(t);
    return t;
}

void pic_free(term_pic *t) {
    if (!t)
        return;
    cells_free(t);
    delete t;
}

term_box pic_box(const term_pic *t) { return t->box; }

int pic_palette_size(const term_pic *t) { return t->indexed ? t->pal_n : 0; }

void pic_use_palette(term_pic *t) { t->indexed = t->look == look_truecolor; }

void pic_draw(term_pic *t, const uint8_t *mem, const uint8_t *dac, bool full, std::string &out) {
    bool dac_new = !t->have_last || memcmp(dac, t->last_dac.data(), dac_bytes) != 0;
    if (!full && !dac_new && memcmp(mem, t->last_mem.data(), scr_bytes) == 0)
        return;
    if (dac_new) {
        dac_lut(dac, t->rgb, 0);
        pix_palette_set(t->pal, t->rgb);
        cells_recolour(t);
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
    memcpy(t->last_mem.data(), mem, scr_bytes);
    memcpy(t->last_dac.data(), dac, dac_bytes);
    t->have_last = true;
}
