// window.cpp -- the window presenter: display memory shown in an SDL2 window at each host refresh.
//
// One thread of its own owns everything SDL: it opens the window when the program sets mode
// 0x13, turns key presses and the close button into keys, and at each refresh of the host
// display shows the latest picture the emulated display refreshed. The program's thread only
// hands pictures over (through the kit's slot, at an emulated retrace that shows a picture
// other than the last) and takes the typed keys in idle, so presentation never holds the
// program up. A GPU scales the picture where there is one, else the X server (its render
// extension), else this thread into the window's own surface; the last two send only what
// changed. FLATSPIN_XRENDER=0 in the environment keeps the X server out of it (for tests).
//
// Losing the display (the X server gone, the connection killed, the window destroyed from
// outside) ends the program as closing the window does: the window thread then types the
// close key and never touches its display again.
#include "window.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrender.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kit.h"
#include "pc.h"
#include "safeio.h"

namespace {

using clk = std::chrono::steady_clock;

constexpr int win_w = 960, win_h = 720;  // 320x200 at 4:3, each pixel 3 wide and 3.6 tall
constexpr int close_key = 27;            // what closing the window types: Esc

std::string title;

// ---- shared by the program's thread and the window thread, under lock ----
std::mutex lock;
std::condition_variable typed;  // the program's thread: the window opened or failed, a key
std::condition_variable beats;  // the window thread, between beats: stop
std::deque<int> keys;           // typed in the window, not yet in the machine's buffer
bool opened, failed, stop;
bool done;                      // the window thread has given everything back and ended
bool lost;                      // the display's connection broke: the window thread is parked
std::string failure;

// Pictures to the window thread, which stops when the slot is stopped.
pic_slot slot;
// The program's thread: the picture last put in the slot, so that only a changed one is.
uint8_t put_mem[scr_bytes], put_dac[dac_bytes];
bool put_any;

std::thread thr;
thread_local bool on_window_thread;
bool probe_child;               // this process is the display probe's child

// The X window of the window, and whether it was destroyed under us.
std::atomic<unsigned long> win_xid;
std::atomic<unsigned long> dst_xid;  // the window's render picture: its errors say the same
std::atomic<bool> shm_refused;       // an error came while memory was being shared
std::atomic<bool> win_gone;

// Set when the window thread was left behind, parked after losing its display or stuck in one
// that stopped answering: it may hold Xlib's lock on that display for ever.
std::atomic<bool> abandoned;

// Run at the process's end before the libraries' own finalisers, some of which (the GL
// loader's) would wait for that lock: the process then ends here, its output flushed, with
// the status it was ending with.
void end_without_display(int status, void *) {
    if (!abandoned)
        return;
    fflush(nullptr);
    _exit(status);
}

// Xlib ends the process from its handler when the connection to the X server breaks, which
// from the window thread would run the process's exit under the program's feet. Here the
// program is handed the close key instead, and the window thread, which can never use its
// display again, waits until the process ends.
int x_io_error(Display *) {
    if (probe_child)
        _exit(1);
    if (!on_window_thread)
        return 0;  // not ours: Xlib ends the process as it would have
    {
        std::lock_guard<std::mutex> g(lock);
        lost = true;
        abandoned = true;
        if (!opened && !failed) {
            failed = true;
            failure = "the display was lost";
        } else {
            keys.push_back(close_key);
        }
    }
    typed.notify_all();
    for (;;)
        pause();
}

// An X error about the window itself means it was destroyed from outside; other errors are
// of requests SDL can do without. None of them ends the process, as Xlib's own handler would.
int x_error(Display *, XErrorEvent *e) {
    shm_refused = true;  // looked at only around the one request that shares memory
    if ((win_xid.load() && e->resourceid == win_xid.load()) || (dst_xid.load() && e->resourceid == dst_xid.load()))
        win_gone = true;
    return 0;
}

// ---- the picture scaled by the X server ----
// Where there is no GPU renderer, the X server's render extension scales the picture: only
// the picture's changed pixels cross to the server, which writes each window pixel once, in
// place of a window-sized copy made here and copied again by the server. Its sampling is
// set up to be exactly the nearest-pixel sampling of sample_at, and checked to be.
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


// What the window's own surface shows: the picture it was drawn from, and how it was scaled.
struct drawn_state {
    bool valid = false;
    SDL_Surface *s = nullptr;  // the surface drawn, its size and format
    int w = 0, h = 0;
    uint32_t format = 0;
    fit_box area{};            // the picture's 4:3 area in it
    std::vector<int> xs, ys;   // the output columns and rows of each picture column and row
    uint32_t lut[256] = {};
    uint8_t mem[scr_bytes] = {}, dac[dac_bytes] = {};
};

// Everything the window thread holds of SDL, given back in reverse order. With a renderer
// (a GPU) the picture is a texture drawn at the host's vertical blank; without one the X
// server scales it, or failing that it is scaled here into the window's own surface.
struct sdl_window {
    bool video = false;
    SDL_Window *win = nullptr;
    SDL_Renderer *ren = nullptr;
    SDL_Texture *tex = nullptr;
    SDL_Surface *pic = nullptr;  // the picture in 32 bits, for a window of another depth
    drawn_state drawn;           // what the window's surface shows
    std::unique_ptr<x_render> xr;  // the X server scales the picture (no renderer)
    ~sdl_window() {
        xr.reset();
        if (pic)
            SDL_FreeSurface(pic);
        if (tex)
            SDL_DestroyTexture(tex);
        if (ren)
            SDL_DestroyRenderer(ren);
        if (win)
            SDL_DestroyWindow(win);
        if (video) {
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
            SDL_Quit();
        }
    }
};

bool env_set(const char *name) {
    const char *v = getenv(name);
    return v && *v;
}

// Signals stay the process's own (Ctrl+C in the terminal ends it as it ends any program).
// Only the desktop the environment names is tried: with DISPLAY alone, a stale DISPLAY fails
// quietly instead of a Wayland client library complaining on the terminal. SDL_VIDEODRIVER,
// when the user sets it, still wins over this.
void init_hints() {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    bool x = env_set("DISPLAY"), wl = env_set("WAYLAND_DISPLAY");
    if (x != wl)
        SDL_SetHint(SDL_HINT_VIDEODRIVER, x ? "x11" : "wayland");
}

bool desktop_driver(const char *d) { return d && (!strcmp(d, "x11") || !strcmp(d, "wayland")); }

// An OpenGL renderer that is itself software (Mesa's llvmpipe, softpipe, swrast: a virtual
// or remote display) costs far more CPU than scaling the picture here.
bool software_gl(SDL_Renderer *ren) {
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(ren, &info) != 0 || strncmp(info.name, "opengl", 6) != 0)
        return false;
    using get_string_fn = const unsigned char *(*)(unsigned);
    auto get_string = (get_string_fn)SDL_GL_GetProcAddress("glGetString");
    const char *r = get_string ? (const char *)get_string(0x1F01) : nullptr;  // GL_RENDERER
    if (!r)
        return false;
    for (const char *soft : {"llvmpipe", "softpipe", "Software Rasterizer", "swrast"})
        if (strstr(r, soft))
            return true;
    return false;
}

bool xr_open(x_render &x, SDL_Window *sw);

// The X window behind an SDL window; 0 when it is not on X11.
unsigned long x_window(SDL_Window *win) {
    SDL_SysWMinfo wm;
    SDL_VERSION(&wm.version);
    if (SDL_GetWindowWMInfo(win, &wm) && wm.subsystem == SDL_SYSWM_X11)
        return (unsigned long)wm.info.x11.window;
    return 0;
}

bool open_window(sdl_window &w, std::string *why) {
    init_hints();
    // Before SDL's own, which passes errors on to it and puts it back when SDL ends.
    XSetIOErrorHandler(x_io_error);
    XSetErrorHandler(x_error);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        *why = SDL_GetError();
        return false;
    }
    w.video = true;
    if (!desktop_driver(SDL_GetCurrentVideoDriver())) {
        *why = std::string("no desktop display (SDL video driver ") +
               (SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "none") + ")";
        return false;
    }
    w.win = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, win_w,
                             win_h, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!w.win) {
        *why = SDL_GetError();
        return false;
    }
    // A GPU renderer whose presents wait for the host's vertical blank, unless its GPU is
    // software; a renderer named in SDL_RENDER_DRIVER is taken as it is.
    const char *asked = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    bool chosen = asked && *asked;
    Uint32 flags = SDL_RENDERER_PRESENTVSYNC | (chosen ? 0 : SDL_RENDERER_ACCELERATED);
    w.ren = SDL_CreateRenderer(w.win, -1, flags);
    if (w.ren && !chosen && software_gl(w.ren)) {
        SDL_DestroyRenderer(w.ren);
        w.ren = nullptr;
    }
    if (w.ren) {
        w.tex = SDL_CreateTexture(w.ren, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                  scr_w, scr_h);
        if (!w.tex) {
            *why = SDL_GetError();
            return false;
        }
        SDL_SetTextureScaleMode(w.tex, SDL_ScaleModeNearest);  // sharp pixels at any size
    } else {
        // The window's own surface, put on the screen as it is (shared memory on X11).
        w.xr = std::make_unique<x_render>();
        if (!xr_open(*w.xr, w.win)) {
            w.xr.reset();
            dst_xid = 0;
            SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
            if (!SDL_GetWindowSurface(w.win)) {
                *why = SDL_GetError();
                return false;
            }
        }
    }
    // Known only now: a renderer of another kind than the window was made for remakes it.
    win_xid = x_window(w.win);
    if (win_xid)
        SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);  // to see the window destroyed
    SDL_StartTextInput();
    return true;
}

double host_period(SDL_Window *win) {
    SDL_DisplayMode dm;
    int d = SDL_GetWindowDisplayIndex(win);
    if (d >= 0 && SDL_GetCurrentDisplayMode(d, &dm) == 0 && dm.refresh_rate > 0)
        return 1.0 / dm.refresh_rate;
    return 1.0 / 60;
}

// Of each picture row, the columns [x0, x1) that differ between two pictures (x0 >= x1: none).
struct row_span {
    int x0, x1;
};

// True when anything differs.
bool changed(const uint8_t *a, const uint8_t *b, row_span *rows) {
    bool any = false;
    for (int y = 0; y < scr_h; y++) {
        const uint8_t *p = a + y * scr_w, *q = b + y * scr_w;
        rows[y] = {0, 0};
        if (memcmp(p, q, scr_w) == 0)
            continue;
        int l = 0, r = scr_w;
        while (p[l] == q[l])
            l++;
        while (p[r - 1] == q[r - 1])
            r--;
        rows[y] = {l, r};
        any = true;
    }
    return any;
}

// Changes are sent in bands of this many picture rows, each as wide as its rows' changes: a
// few requests, and few pixels the display copies for nothing.
constexpr int band = 20;

// The box of picture pixels [x0, x1) x [y0, y1) holding the changes in the band from row b0
// (y0 < 0: none changed).
struct band_box {
    int x0, x1, y0, y1;
};

band_box band_of(const row_span *rows, int b0) {
    band_box b{scr_w, 0, -1, -1};
    for (int y = b0; y < b0 + band; y++)
        if (rows[y].x0 < rows[y].x1) {
            b.x0 = std::min(b.x0, rows[y].x0);
            b.x1 = std::max(b.x1, rows[y].x1);
            b.y1 = y + 1;
            if (b.y0 < 0)
                b.y0 = y;
        }
    return b;
}

// Where each picture column (row) begins in the area of n output pixels: start[i] is the
// first output pixel that samples picture pixel i or a later one, start[src] = n. Output
// pixels start[i] .. start[i + 1] - 1 all show picture pixel i (none when the area is
// smaller than the picture and sampling passes i by).
void starts(int n, int src, std::vector<int> &start) {
    start.assign(size_t(src) + 1, n);
    int k = 0;
    for (int o = 0; o < n; o++)
        for (int s = sample_at(o, n, src); k <= s; k++)
            start[size_t(k)] = o;
}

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

// Shows the picture through the server. False when the server cannot scale it exactly at
// this size: the caller then scales it here.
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

// The picture through lut into 32-bit pixel rows pitch bytes apart.
void put_32(void *px, int pitch, const uint8_t *mem, const uint32_t *lut) {
    for (int y = 0; y < scr_h; y++) {
        uint32_t *row = (uint32_t *)((uint8_t *)px + y * pitch);
        for (int x = 0; x < scr_w; x++)
            row[x] = lut[mem[y * scr_w + x]];
    }
}

// With a renderer: the picture as a texture, scaled by the GPU into the 4:3 area.
void show_texture(sdl_window &w, const uint8_t *mem, const uint8_t *dac) {
    uint32_t lut[256];
    dac_lut(dac, lut);  // ARGB8888, opaque
    void *px;
    int pitch;
    if (SDL_LockTexture(w.tex, nullptr, &px, &pitch) == 0) {
        put_32(px, pitch, mem, lut);
        SDL_UnlockTexture(w.tex);
    }
    int ow, oh;
    if (SDL_GetRendererOutputSize(w.ren, &ow, &oh) != 0)
        SDL_GetWindowSize(w.win, &ow, &oh);
    fit_box f = fit_43(ow, oh);
    SDL_Rect r{f.x, f.y, f.w, f.h};
    SDL_SetRenderDrawColor(w.ren, 0, 0, 0, 255);
    SDL_RenderClear(w.ren);
    SDL_RenderCopy(w.ren, w.tex, nullptr, &r);
    SDL_RenderPresent(w.ren);
}

// The palette in the surface's own pixel format.
void surface_lut(const SDL_PixelFormat *f, const uint8_t *dac, uint32_t *lut) {
    uint8_t rgb[dac_bytes];
    dac_rgb(dac, rgb);
    for (int i = 0; i < 256; i++)
        lut[i] = SDL_MapRGB(f, rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
}

// Without one: the picture scaled here into the window's own surface. Only the part of the
// picture that changed since the surface was last drawn is scaled and sent to the display;
// everything (letterbox included) after a resize, an expose, or a palette change.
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

void show(sdl_window &w, const uint8_t *mem, const uint8_t *dac, bool all) {
    if (w.ren) {
        show_texture(w, mem, dac);
        return;
    }
    if (w.xr && !show_xrender(*w.xr, w.win, mem, dac, all)) {
        // The server's sampling is not the picture's at this size: scaled here from now on.
        w.xr.reset();
        dst_xid = 0;
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        all = true;
    }
    if (!w.xr)
        show_surface(w, mem, dac, all);
}

// Takes the window's events; the keys they give go to out. Returns true when the picture
// must be drawn again (exposed, resized).
bool pump(sdl_window &w, bool *closed, double *period, std::deque<int> &out) {
    bool redraw = false;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
        case SDL_SYSWMEVENT:
            if (e.syswm.msg->subsystem == SDL_SYSWM_X11 &&
                e.syswm.msg->msg.x11.event.type == DestroyNotify &&
                e.syswm.msg->msg.x11.event.xdestroywindow.window == win_xid.load())
                win_gone = true;
            break;
        case SDL_QUIT:
            if (!*closed)
                out.push_back(close_key);
            *closed = true;
            break;
        case SDL_WINDOWEVENT:
            switch (e.window.event) {
            case SDL_WINDOWEVENT_CLOSE:
                if (!*closed)
                    out.push_back(close_key);
                *closed = true;
                break;
            case SDL_WINDOWEVENT_DISPLAY_CHANGED:
                *period = host_period(w.win);
                redraw = true;
                break;
            case SDL_WINDOWEVENT_EXPOSED:
            case SDL_WINDOWEVENT_SHOWN:
            case SDL_WINDOWEVENT_RESTORED:
            case SDL_WINDOWEVENT_SIZE_CHANGED:
                redraw = true;
                break;
            default:
                break;
            }
            break;
        case SDL_KEYDOWN: {
            int k = window_key(e.key.keysym.sym, e.key.keysym.scancode, e.key.keysym.mod);
            if (k)
                out.push_back(k);
            break;
        }
        case SDL_TEXTINPUT: {
            int codes[SDL_TEXTINPUTEVENT_TEXT_SIZE];
            int n = window_text(e.text.text, codes, SDL_TEXTINPUTEVENT_TEXT_SIZE);
            out.insert(out.end(), codes, codes + n);
            break;
        }
        default:
            break;
        }
    }
    return redraw;
}

void show_pictures() {
    sdl_window w;
    std::string why;
    bool ok = open_window(w, &why);
    {
        std::lock_guard<std::mutex> g(lock);
        opened = ok;
        failed = !ok;
        failure = why;
    }
    typed.notify_all();
    if (!ok)
        return;

    static uint8_t mem[scr_bytes], dac[dac_bytes];
    double period = host_period(w.win);
    uint64_t shown = 0;
    bool redraw = true, closed = false;
    clk::time_point beat = clk::now();
    std::deque<int> got;
    for (;;) {
        redraw |= pump(w, &closed, &period, got);
        if (win_gone && !closed) {
            // Destroyed from outside: closed as by its close button, and never drawn again.
            got.push_back(close_key);
            closed = true;
        }
        if (!got.empty()) {
            {
                std::lock_guard<std::mutex> g(lock);
                keys.insert(keys.end(), got.begin(), got.end());
            }
            got.clear();
            typed.notify_all();
        }
        // At each beat of the host's refresh rate, the newest picture when a new one came (a
        // picture the same as the last is never handed over) or the window needs it drawn
        // again; with vsync the present itself then waits for the blank. The thread wakes
        // only at the beats (events are looked at then too): a late picture moves the beat.
        if (slot_wait(slot, shown, 0) > 0 || redraw) {
            slot_take(slot, &shown, mem, dac);
            if (!win_gone)
                show(w, mem, dac, redraw);
            redraw = false;
        }
        clk::time_point now = clk::now();
        beat += std::chrono::duration_cast<clk::duration>(std::chrono::duration<double>(period));
        if (beat < now)
            beat = now;
        std::unique_lock<std::mutex> lk(lock);
        if (beats.wait_until(lk, beat, [] { return stop; }))
            break;
    }
}

void window_thread() {
    on_window_thread = true;
    show_pictures();
    win_xid = 0;
    {
        std::lock_guard<std::mutex> g(lock);
        done = true;
    }
    typed.notify_all();
}

// The typed keys into the machine's keyboard buffer, on the program's thread.
void deliver(std::unique_lock<std::mutex> &lk) {
    std::deque<int> k;
    k.swap(keys);
    lk.unlock();
    for (int c : k)
        kb_push(c);
}

// Waits for the window thread to end, up to limit; joins it when it did. A thread parked
// after losing its display, or stuck in a display that stopped answering, is left behind.
void end_thread(std::unique_lock<std::mutex> &lk, std::chrono::seconds limit) {
    bool ended = typed.wait_for(lk, limit, [] { return done || lost; }) && done;
    lk.unlock();
    if (ended) {
        thr.join();
    } else {
        abandoned = true;
        thr.detach();
    }
    lk.lock();
}

void close_window() {
    if (!thr.joinable() || on_window_thread)
        return;
    slot_stop(slot);
    std::unique_lock<std::mutex> lk(lock);
    stop = true;
    beats.notify_all();
    end_thread(lk, std::chrono::seconds(3));
    keys.clear();
}

// A window still open when the process ends is closed properly.
struct window_guard {
    ~window_guard() { close_window(); }
} guard;

void open() {
    if (thr.joinable())
        return;  // mode 0x13 set again: the window is already there
    {
        std::lock_guard<std::mutex> g(lock);
        if (lost) {
            fprintf(stderr, "flatspin: cannot open a window: the display was lost\n");
            proc_exit(1);
        }
        opened = failed = done = stop = false;
        failure.clear();
        keys.clear();
        win_gone = false;
    }
    slot_reset(slot);
    put_any = false;
    thr = std::thread(window_thread);
    std::unique_lock<std::mutex> lk(lock);
    // A display that stops answering while the window opens is given up after a while.
    if (!typed.wait_for(lk, std::chrono::seconds(15), [] { return opened || failed; })) {
        failed = true;
        failure = "the display does not answer";
    }
    if (failed) {
        std::string why = failure;
        slot_stop(slot);
        stop = true;
        beats.notify_all();
        end_thread(lk, std::chrono::seconds(3));
        lk.unlock();
        fprintf(stderr, "flatspin: cannot open a window: %s\n", esc(why).c_str());
        proc_exit(1);
    }
}

void on_mode(int mode) {
    if (mode == 0x13)
        open();
    else
        close_window();
}

void on_refresh(const uint8_t *mem, const uint8_t *dac) {
    if (!thr.joinable())
        return;
    if (!put_any || memcmp(mem, put_mem, scr_bytes) != 0 || memcmp(dac, put_dac, dac_bytes) != 0) {
        memcpy(put_mem, mem, scr_bytes);
        memcpy(put_dac, dac, dac_bytes);
        put_any = true;
        slot_put(slot, mem, dac);
    }
    std::unique_lock<std::mutex> lk(lock);
    deliver(lk);
}

void on_idle(double s) {
    std::unique_lock<std::mutex> lk(lock);
    // Woken early by a key, so that it is waiting at the program's next key test.
    typed.wait_for(lk, std::chrono::duration<double>(s), [] { return !keys.empty(); });
    deliver(lk);
}

}  // namespace

// In a child process, so that a display that accepts the connection and then never answers
// (a stopped X server) cannot hold the viewer: the child is given up after probe_limit.
bool window_probe() {
    if (!env_set("DISPLAY") && !env_set("WAYLAND_DISPLAY"))
        return false;
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        probe_child = true;
        init_hints();
        XSetIOErrorHandler(x_io_error);
        bool ok = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0 && desktop_driver(SDL_GetCurrentVideoDriver());
        _exit(ok ? 0 : 1);
    }
    constexpr auto probe_limit = std::chrono::seconds(2);
    clk::time_point end = clk::now() + probe_limit;
    int st = 0;
    for (;;) {
        pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid)
            return WIFEXITED(st) && WEXITSTATUS(st) == 0;
        if (r < 0 && errno != EINTR)
            return false;
        if (clk::now() >= end)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid, SIGKILL);
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return false;
}

presenter window_presenter(const char *t) {
    static bool once = on_exit(end_without_display, nullptr) == 0;
    (void)once;
    title = esc(t ? t : "flatspin");  // a name's control bytes and invalid UTF-8 shown, not acted on
    presenter pr{};
    pr.mode = on_mode;
    pr.refresh = on_refresh;
    pr.idle = on_idle;
    pr.realtime = true;
    return pr;
}

int window_key(int sym, int scancode, int mod) {
    switch (scancode) {
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_RETURN2:
    case SDL_SCANCODE_KP_ENTER:
        return 13;
    case SDL_SCANCODE_ESCAPE:
        return 27;
    case SDL_SCANCODE_BACKSPACE:
        return 8;
    case SDL_SCANCODE_TAB:
        return mod & KMOD_ALT ? 0 : 9;  // Alt+Tab switches away; it is no key for us
    default:
        break;
    }
    if (scancode >= SDL_SCANCODE_F1 && scancode <= SDL_SCANCODE_F10)
        return 0x100 | (0x3B + scancode - SDL_SCANCODE_F1);
    if (scancode == SDL_SCANCODE_F11)
        return 0x185;
    if (scancode == SDL_SCANCODE_F12)
        return 0x186;
    struct edit {
        int sc, kp, pc;  // the key, its keypad twin (Num Lock off), the PC scan code
    };
    static const edit edits[] = {
        {SDL_SCANCODE_HOME, SDL_SCANCODE_KP_7, 0x47},     {SDL_SCANCODE_UP, SDL_SCANCODE_KP_8, 0x48},
        {SDL_SCANCODE_PAGEUP, SDL_SCANCODE_KP_9, 0x49},   {SDL_SCANCODE_LEFT, SDL_SCANCODE_KP_4, 0x4B},
        {-1, SDL_SCANCODE_KP_5, 0x4C},                    {SDL_SCANCODE_RIGHT, SDL_SCANCODE_KP_6, 0x4D},
        {SDL_SCANCODE_END, SDL_SCANCODE_KP_1, 0x4F},      {SDL_SCANCODE_DOWN, SDL_SCANCODE_KP_2, 0x50},
        {SDL_SCANCODE_PAGEDOWN, SDL_SCANCODE_KP_3, 0x51}, {SDL_SCANCODE_INSERT, SDL_SCANCODE_KP_0, 0x52},
        {SDL_SCANCODE_DELETE, SDL_SCANCODE_KP_PERIOD, 0x53},
    };
    for (const edit &k : edits) {
        if (scancode == k.sc || (scancode == k.kp && !(mod & KMOD_NUM)))
            return 0x100 | k.pc;
    }
    // Ctrl with a letter gives a control code and no text.
    if ((mod & KMOD_CTRL) && !(mod & KMOD_ALT)) {
        if (sym >= 'a' && sym <= 'z')
            return sym - 'a' + 1;
        // And the rest of the control codes a PC keyboard gives: Ctrl+[ \ ] 6 -.
        switch (sym) {
        case '[': return 27;
        case '\\': return 28;
        case ']': return 29;
        case '6': return 30;
        case '-': return 31;
        default: break;
        }
    }
    return 0;
}

int window_text(const char *s, int *out, int max) {
    int n = 0;
    for (const unsigned char *q = (const unsigned char *)s; *q && n < max;) {
        if (*q < 0x80) {
            out[n++] = *q++;
            continue;
        }
        out[n++] = '?';
        q++;
        while ((*q & 0xC0) == 0x80)  // the rest of this character
            q++;
    }
    return n;
}
