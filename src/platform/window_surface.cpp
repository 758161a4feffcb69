// window_surface.cpp -- the picture scaled by the window thread itself into the window's own
// surface, when there is neither a GPU nor an X server to do it: only what changed is drawn
// and sent.
#include "window_parts.h"

#include <cstring>

namespace win {

namespace {

// Picture row sy's columns [x0, x1) scaled into the output rows that show it, in the area at
// (ax, ay) of a 32-bit surface. The first of those rows is made, the others copied from it.
void scale_row(SDL_Surface *s, int ax, int ay, const std::vector<int> &xs, const std::vector<int> &ys,
               int sy, int x0, int x1, const uint8_t *mem, const uint32_t *lut) {
    int oy0 = ys[size_t(sy)], oy1 = ys[size_t(sy) + 1];
    if (oy0 == oy1 || x0 >= x1)
        return;
    uint8_t *base = (uint8_t *)s->pixels;
    uint32_t *row = (uint32_t *)(base + int64_t(ay + oy0) * s->pitch) + ax;
    const uint8_t *src = mem + sy * scr_w;
    int ox0 = xs[size_t(x0)], ox1 = xs[size_t(x1)];
    if (xs[scr_w] == 3 * scr_w) {
        // The window's first size: every picture column is three output columns.
        uint32_t *o = row + ox0;
        for (int sx = x0; sx < x1; sx++, o += 3) {
            uint32_t c = lut[src[sx]];
            o[0] = c;
            o[1] = c;
            o[2] = c;
        }
    } else {
        for (int sx = x0; sx < x1; sx++) {
            uint32_t c = lut[src[sx]];
            for (int o = xs[size_t(sx)], e = xs[size_t(sx) + 1]; o < e; o++)
                row[o] = c;
        }
    }
    for (int oy = oy0 + 1; oy < oy1; oy++)
        memcpy((uint32_t *)(base + int64_t(ay + oy) * s->pitch) + ax + ox0, row + ox0, size_t(ox1 - ox0) * 4);
}

// The palette in the surface's own pixel format.
void surface_lut(const SDL_PixelFormat *f, const uint8_t *dac, uint32_t *lut) {
    uint8_t rgb[dac_bytes];
    dac_rgb(dac, rgb);
    for (int i = 0; i < 256; i++)
        lut[i] = SDL_MapRGB(f, rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
}

}  // namespace

void show_surface(sdl_window &w, const uint8_t *mem, const uint8_t *dac, bool all) {
    SDL_Surface *s = SDL_GetWindowSurface(w.win);  // made anew after a resize
    if (!s)
        return;
    drawn_state &d = w.drawn;
    if (s->format->BytesPerPixel != 4) {
        // Another depth: SDL converts and scales from a 32-bit copy of the picture.
        if (!w.pic)
            w.pic = SDL_CreateRGBSurfaceWithFormat(0, scr_w, scr_h, 32, SDL_PIXELFORMAT_ARGB8888);
        if (!w.pic)
            return;
        uint32_t lut[256];
        surface_lut(w.pic->format, dac, lut);
        put_32(w.pic->pixels, w.pic->pitch, mem, lut);
        fit_box f = fit_43(s->w, s->h);
        SDL_Rect r{f.x, f.y, f.w, f.h};
        SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, 0, 0, 0));
        SDL_BlitScaled(w.pic, nullptr, s, &r);
        SDL_UpdateWindowSurface(w.win);
        d.valid = false;
        return;
    }
    all = all || !d.valid || s != d.s || s->w != d.w || s->h != d.h || s->format->format != d.format ||
          memcmp(dac, d.dac, dac_bytes) != 0;
    row_span rows[scr_h];
    if (all) {
        d.s = s;
        d.w = s->w;
        d.h = s->h;
        d.format = s->format->format;
        d.area = fit_43(s->w, s->h);
        starts(d.area.w, scr_w, d.xs);
        starts(d.area.h, scr_h, d.ys);
        surface_lut(s->format, dac, d.lut);
        for (row_span &r : rows)
            r = {0, scr_w};
    } else if (!changed(mem, d.mem, rows)) {
        return;  // the same picture: nothing to send
    }
    if (SDL_MUSTLOCK(s) && SDL_LockSurface(s) != 0)
        return;
    if (all)
        SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, 0, 0, 0));
    for (int y = 0; y < scr_h; y++)
        scale_row(s, d.area.x, d.area.y, d.xs, d.ys, y, rows[y].x0, rows[y].x1, mem, d.lut);
    if (SDL_MUSTLOCK(s))
        SDL_UnlockSurface(s);
    if (all) {
        SDL_UpdateWindowSurface(w.win);
    } else {
        SDL_Rect rects[scr_h / band];
        int n = 0;
        for (int y0 = 0; y0 < scr_h; y0 += band) {
            band_box b = band_of(rows, y0);
            if (b.y0 < 0)
                continue;
            int ox0 = d.xs[size_t(b.x0)], ox1 = d.xs[size_t(b.x1)];
            int oy0 = d.ys[size_t(b.y0)], oy1 = d.ys[size_t(b.y1)];
            if (ox1 > ox0 && oy1 > oy0)
                rects[n++] = SDL_Rect{d.area.x + ox0, d.area.y + oy0, ox1 - ox0, oy1 - oy0};
        }
        if (n)
            SDL_UpdateWindowSurfaceRects(w.win, rects, n);
    }
    memcpy(d.mem, mem, scr_bytes);
    memcpy(d.dac, dac, dac_bytes);
    d.valid = true;
}

}  // namespace win
