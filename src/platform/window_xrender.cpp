// window_xrender.cpp -- the picture scaled by the X server (its render extension) where there
// is no GPU renderer: only the picture's changed pixels cross to the server, which writes each
// window pixel once, in place of a window-sized copy made here and copied again by the
// server. Its sampling is set up to be exactly the nearest-pixel sampling of sample_at, and
// checked to be.
#include "window_parts.h"

#include <SDL_syswm.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrender.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace win {

struct x_render {
    Display *dpy = nullptr;
    Window win = 0;
    Pixmap pix = 0;              // the 320x200 picture, on the server
    GC gc = nullptr;
    Picture src = 0, dst = 0;    // the picture and the window, for the render extension
    XRenderPictFormat *fmt = nullptr;
    int depth = 0;
    XImage *img = nullptr;       // over px
    uint32_t *px = nullptr;      // the picture in the window's pixel values: buf, or shared
    std::vector<uint32_t> buf;
    XShmSegmentInfo shm{};       // memory shared with the server, when it takes it
    bool shared = false;
    int rshift = 0, gshift = 0, bshift = 0;
    bool valid = false;          // the window shows the picture in buf, scaled into area
    int win_w = 0, win_h = 0;
    fit_box area{};
    std::vector<int> xs, ys;     // the output columns and rows of each picture column and row
    uint8_t dac[dac_bytes] = {};
    uint32_t lut[256] = {};
    uint8_t mem[scr_bytes] = {};

    ~x_render() {
        if (!dpy)
            return;
        if (shared)
            XShmDetach(dpy, &shm);
        if (img) {
            img->data = nullptr;  // not the image's own
            XDestroyImage(img);
        }
        if (dst)
            XRenderFreePicture(dpy, dst);
        if (src)
            XRenderFreePicture(dpy, src);
        if (gc)
            XFreeGC(dpy, gc);
        if (pix)
            XFreePixmap(dpy, pix);
        XSync(dpy, False);
        if (shm.shmaddr)
            shmdt(shm.shmaddr);
    }
};

namespace {

int mask_shift(unsigned long m) { return m ? __builtin_ctzl(m) : 0; }

// The picture's image in memory shared with the server (MIT-SHM), so that its pixels need
// not go through the connection. False where the server does not take it (a remote one).
bool xr_share(x_render &x, Visual *v) {
    if (!XShmQueryExtension(x.dpy))
        return false;
    x.img = XShmCreateImage(x.dpy, v, unsigned(x.depth), ZPixmap, nullptr, &x.shm, scr_w, scr_h);
    if (!x.img)
        return false;
    bool ok = x.img->bits_per_pixel == 32 && x.img->bytes_per_line == scr_w * 4;
    x.shm.shmid = ok ? shmget(IPC_PRIVATE, size_t(scr_bytes) * 4, IPC_CREAT | 0600) : -1;
    if (x.shm.shmid >= 0) {
        void *a = shmat(x.shm.shmid, nullptr, 0);
        x.shm.shmaddr = a == (void *)-1 ? nullptr : (char *)a;
        if (x.shm.shmaddr) {
            x.shm.readOnly = False;
            shm_refused = false;
            XShmAttach(x.dpy, &x.shm);
            XSync(x.dpy, False);
            x.shared = !shm_refused;
        }
        shmctl(x.shm.shmid, IPC_RMID, nullptr);  // gone with the last one to detach
    }
    if (!x.shared) {
        if (x.shm.shmaddr)
            shmdt(x.shm.shmaddr);
        x.shm.shmaddr = nullptr;
        x.img->data = nullptr;
        XDestroyImage(x.img);
        x.img = nullptr;
        return false;
    }
    x.img->data = x.shm.shmaddr;
    x.px = (uint32_t *)x.shm.shmaddr;
    memset(x.px, 0, size_t(scr_bytes) * 4);
    return true;
}

// Puts the picture's pixels [x0, x0 + w) x [y0, y0 + h) into the server's copy.
void xr_put(x_render &x, int x0, int y0, int w, int h) {
    if (x.shared)
        XShmPutImage(x.dpy, x.pix, x.gc, x.img, x0, y0, x0, y0, unsigned(w), unsigned(h), False);
    else
        XPutImage(x.dpy, x.pix, x.gc, x.img, x0, y0, x0, y0, unsigned(w), unsigned(h));
}

bool xr_open(x_render &x, SDL_Window *sw) {
    if (const char *e = getenv("FLATSPIN_XRENDER"); e && !strcmp(e, "0"))
        return false;  // for tests of the other way
    SDL_SysWMinfo wm;
    SDL_VERSION(&wm.version);
    if (!SDL_GetWindowWMInfo(sw, &wm) || wm.subsystem != SDL_SYSWM_X11)
        return false;
    Display *dpy = wm.info.x11.display;
    int ev, er;
    XWindowAttributes wa;
    if (!XRenderQueryExtension(dpy, &ev, &er) || !XGetWindowAttributes(dpy, wm.info.x11.window, &wa))
        return false;
    Visual *v = wa.visual;
    // Eight bits each of red, green and blue, the rest unused: the DAC's levels exactly (a
    // DirectColor window's colour maps are SDL's straight ramps, as for its own drawing).
    if ((v->c_class != TrueColor && v->c_class != DirectColor) || (wa.depth != 24 && wa.depth != 32) ||
        v->red_mask >> mask_shift(v->red_mask) != 0xFF || v->green_mask >> mask_shift(v->green_mask) != 0xFF ||
        v->blue_mask >> mask_shift(v->blue_mask) != 0xFF)
        return false;
    x.fmt = XRenderFindVisualFormat(dpy, v);
    if (!x.fmt)
        return false;
    x.dpy = dpy;
    x.win = wm.info.x11.window;
    x.depth = wa.depth;
    x.rshift = mask_shift(v->red_mask);
    x.gshift = mask_shift(v->green_mask);
    x.bshift = mask_shift(v->blue_mask);
    if (!xr_share(x, v) || !x.img) {
        x.buf.assign(scr_bytes, 0);
        x.px = x.buf.data();
        x.img = XCreateImage(dpy, v, unsigned(wa.depth), ZPixmap, 0, (char *)x.px, scr_w, scr_h, 32, scr_w * 4);
    }
    if (!x.img || x.img->bits_per_pixel != 32 || x.img->bytes_per_line != scr_w * 4)
        return false;
    x.pix = XCreatePixmap(dpy, x.win, scr_w, scr_h, unsigned(wa.depth));
    x.gc = XCreateGC(dpy, x.pix, 0, nullptr);
    x.src = XRenderCreatePicture(dpy, x.pix, x.fmt, 0, nullptr);
    XRenderSetPictureFilter(dpy, x.src, FilterNearest, nullptr, 0);
    x.dst = XRenderCreatePicture(dpy, x.win, x.fmt, 0, nullptr);
    dst_xid = x.dst;
    XSync(dpy, False);
    return !win_gone;
}

// The transform's scale and offset along one axis (16.16 fixed point) under which the
// server's nearest sampling of output pixel o, floor((m * o + t + (m + 1) / 2 - 1) / 65536)
// (the centre's point through the transform, rounded, less the smallest step), is
// sample_at(o, n, src) for every o of the n output pixels. False when no pair near the
// scale does it.
bool axis_transform(int n, int src, int *m_out, int64_t *t_out) {
    int64_t m0 = (int64_t(src) * 65536 + n / 2) / n;
    for (int64_t d : {0, -1, 1, -2, 2}) {
        int64_t m = m0 + d, c = (m + 1) / 2;
        int64_t lo = INT64_MIN, hi = INT64_MAX;  // t in [lo, hi)
        for (int o = 0; o < n && lo < hi; o++) {
            int64_t s = sample_at(o, n, src);
            lo = std::max(lo, 65536 * s - m * o - c + 1);
            hi = std::min(hi, 65536 * (s + 1) - m * o - c + 1);
        }
        if (lo < hi) {
            *m_out = int(m);
            *t_out = lo + (hi - lo - 1) / 2;  // the middle, furthest from either neighbour
            return true;
        }
    }
    return false;
}

// One output row and one output column scaled by the server from a picture whose pixels
// name their own column and row, read back: the server's sampling must be sample_at's.
bool xr_check(x_render &x) {
    for (int y = 0; y < scr_h; y++)
        for (int c = 0; c < scr_w; c++)
            x.px[size_t(y * scr_w + c)] = uint32_t(c | y << 9);
    xr_put(x, 0, 0, scr_w, scr_h);
    bool ok = true;
    for (int axis = 0; axis < 2 && ok; axis++) {
        int w = axis ? 1 : x.area.w, h = axis ? x.area.h : 1;
        Pixmap p = XCreatePixmap(x.dpy, x.win, unsigned(w), unsigned(h), unsigned(x.depth));
        Picture pic = XRenderCreatePicture(x.dpy, p, x.fmt, 0, nullptr);
        XRenderComposite(x.dpy, PictOpSrc, x.src, None, pic, 0, 0, 0, 0, 0, 0, unsigned(w), unsigned(h));
        XImage *im = XGetImage(x.dpy, p, 0, 0, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
        ok = im != nullptr;
        for (int i = 0; ok && i < (axis ? h : w); i++) {
            unsigned long v = axis ? XGetPixel(im, 0, i) : XGetPixel(im, i, 0);
            int got = axis ? int(v >> 9 & 255) : int(v & 511);
            int want = axis ? sample_at(i, h, scr_h) : sample_at(i, w, scr_w);
            ok = got == want && (axis ? int(v & 511) == sample_at(0, x.area.w, scr_w)
                                      : int(v >> 9 & 255) == sample_at(0, x.area.h, scr_h));
        }
        if (im)
            XDestroyImage(im);
        XRenderFreePicture(x.dpy, pic);
        XFreePixmap(x.dpy, p);
    }
    return ok;
}

// Sets the scaling for a window of w x h. False when the server cannot scale exactly.
bool xr_size(x_render &x, int w, int h) {
    x.win_w = w;
    x.win_h = h;
    x.area = fit_43(w, h);
    int mx, my;
    int64_t tx, ty;
    if (x.area.w < 1 || !axis_transform(x.area.w, scr_w, &mx, &tx) || !axis_transform(x.area.h, scr_h, &my, &ty))
        return false;
    XTransform t = {{{mx, 0, XFixed(tx)}, {0, my, XFixed(ty)}, {0, 0, 65536}}};
    XRenderSetPictureTransform(x.dpy, x.src, &t);
    starts(x.area.w, scr_w, x.xs);
    starts(x.area.h, scr_h, x.ys);
    return xr_check(x);
}

}  // namespace

bool show_xrender(x_render &x, SDL_Window *sw, const uint8_t *mem, const uint8_t *dac, bool all) {
    int w, h;
    SDL_GetWindowSize(sw, &w, &h);
    bool resized = !x.valid || w != x.win_w || h != x.win_h;
    if (resized && !xr_size(x, w, h))
        return false;
    all = all || resized || memcmp(dac, x.dac, dac_bytes) != 0;
    row_span rows[scr_h];
    if (all) {
        uint8_t rgb[dac_bytes];
        dac_rgb(dac, rgb);
        for (int i = 0; i < 256; i++)
            x.lut[i] = uint32_t(rgb[3 * i]) << x.rshift | uint32_t(rgb[3 * i + 1]) << x.gshift |
                       uint32_t(rgb[3 * i + 2]) << x.bshift;
        for (row_span &r : rows)
            r = {0, scr_w};
    } else if (!changed(mem, x.mem, rows)) {
        return true;  // the same picture: nothing to send
    }
    for (int y = 0; y < scr_h; y++)
        for (int c = rows[y].x0; c < rows[y].x1; c++)
            x.px[size_t(y * scr_w + c)] = x.lut[mem[y * scr_w + c]];
    if (all) {
        xr_put(x, 0, 0, scr_w, scr_h);
        XRenderComposite(x.dpy, PictOpSrc, x.src, None, x.dst, 0, 0, 0, 0, x.area.x, x.area.y,
                         unsigned(x.area.w), unsigned(x.area.h));
        XRenderColor black{0, 0, 0, 0xFFFF};
        XRectangle bars[4] = {
            {0, 0, ushort(w), ushort(x.area.y)},
            {0, short(x.area.y + x.area.h), ushort(w), ushort(h - x.area.y - x.area.h)},
            {0, short(x.area.y), ushort(x.area.x), ushort(x.area.h)},
            {short(x.area.x + x.area.w), short(x.area.y), ushort(w - x.area.x - x.area.w), ushort(x.area.h)},
        };
        XRenderFillRectangles(x.dpy, PictOpSrc, x.dst, &black, bars, 4);
    } else {
        for (int y0 = 0; y0 < scr_h; y0 += band) {
            band_box b = band_of(rows, y0);
            if (b.y0 < 0)
                continue;
            xr_put(x, b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0);
            int ox0 = x.xs[size_t(b.x0)], ox1 = x.xs[size_t(b.x1)];
            int oy0 = x.ys[size_t(b.y0)], oy1 = x.ys[size_t(b.y1)];
            if (ox1 > ox0 && oy1 > oy0)
                XRenderComposite(x.dpy, PictOpSrc, x.src, None, x.dst, ox0, oy0, 0, 0, x.area.x + ox0,
                                 x.area.y + oy0, unsigned(ox1 - ox0), unsigned(oy1 - oy0));
        }
    }
    XSync(x.dpy, False);  // one picture at a time: the server is never more than one behind
    memcpy(x.mem, mem, scr_bytes);
    memcpy(x.dac, dac, dac_bytes);
    x.valid = true;
    return true;
}

void xr_free::operator()(x_render *x) const { delete x; }

x_render_ptr xr_start(SDL_Window *sw) {
    x_render_ptr x(new x_render);
    if (!xr_open(*x, sw))
        x.reset();
    return x;
}

}  // namespace win
