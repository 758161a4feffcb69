// window_parts.h -- what the window presenter's files share: the state between the program's
// thread and the window thread, the window thread's SDL objects, and the three ways of
// scaling the picture into the window.
//
// window.cpp is the program's side (the presenter's calls), window_thread.cpp the window
// thread, window_xerror.cpp what Xlib's errors do, window_probe.cpp the desktop found and
// probed; the picture is scaled by the GPU (window_gpu.cpp), the X server (window_xrender.cpp)
// or the window thread itself (window_surface.cpp), with what they share in window_scale.cpp.
#pragma once

#include <SDL.h>
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kit.h"

namespace win {

using clk = std::chrono::steady_clock;

constexpr int win_w = 960, win_h = 720;  // 320x200 at 4:3, each pixel 3 wide and 3.6 tall
constexpr int close_key = 27;            // what closing the window types: Esc

extern std::string title;  // the title bar's text, escaped; set before the window thread starts

// ---- shared by the program's thread and the window thread, under lock (window.cpp) ----
extern std::mutex lock;
extern std::condition_variable typed;  // the program's thread: the window opened or failed, a key
extern std::condition_variable beats;  // the window thread, between beats: stop
extern std::deque<int> keys;           // typed in the window, not yet in the machine's buffer
extern bool opened, failed, stop;
extern bool done;                      // the window thread has given everything back and ended
extern bool lost;                      // the display's connection broke: the window thread is parked
extern std::string failure;

// Pictures to the window thread, which stops when the slot is stopped.
extern pic_slot slot;

extern thread_local bool on_window_thread;

// Set when the window thread was left behind, parked after losing its display or stuck in one
// that stopped answering: it may hold Xlib's lock on that display for ever.
extern std::atomic<bool> abandoned;

// ---- the window thread (window_thread.cpp) ----

// The window thread's whole life: opens the window (opened or failed set, typed notified),
// shows pictures at the host's refresh until stop, then sets done.
void window_thread();

// ---- X errors (window_xerror.cpp) ----

extern bool probe_child;               // this process is the display probe's child

// The X window of the window, and whether it was destroyed under us.
extern std::atomic<unsigned long> win_xid;
extern std::atomic<unsigned long> dst_xid;  // the window's render picture: its errors say the same
extern std::atomic<bool> shm_refused;       // an error came while memory was being shared
extern std::atomic<bool> win_gone;

// Xlib's handlers for a broken connection and for an error of a request: installed before
// SDL's own, which pass errors on to them.
int x_io_error(Display *);
int x_error(Display *, XErrorEvent *e);

// ---- the desktop (window_probe.cpp) ----

bool env_set(const char *name);

// SDL's hints: signals left to the process, and only the desktop the environment names.
void init_hints();

// True for SDL's video drivers of a desktop (X11, Wayland).
bool desktop_driver(const char *d);

// ---- the scaling back ends ----

// Of each picture row, the columns [x0, x1) that differ between two pictures (x0 >= x1: none).
struct row_span {
    int x0, x1;
};

// Fills rows for pictures a and b; true when anything differs.
bool changed(const uint8_t *a, const uint8_t *b, row_span *rows);

// Changes are sent in bands of this many picture rows, each as wide as its rows' changes: a
// few requests, and few pixels the display copies for nothing.
constexpr int band = 20;

// The box of picture pixels [x0, x1) x [y0, y1) holding the changes in the band from row b0
// (y0 < 0: none changed).
struct band_box {
    int x0, x1, y0, y1;
};

band_box band_of(const row_span *rows, int b0);

// Where each picture column (row) begins in the area of n output pixels: start[i] is the
// first output pixel that samples picture pixel i or a later one, start[src] = n. Output
// pixels start[i] .. start[i + 1] - 1 all show picture pixel i (none when the area is
// smaller than the picture and sampling passes i by).
void starts(int n, int src, std::vector<int> &start);

// The picture through lut into 32-bit pixel rows pitch bytes apart.
void put_32(void *px, int pitch, const uint8_t *mem, const uint32_t *lut);

// The X server's render extension scaling the picture (window_xrender.cpp).
struct x_render;
struct xr_free {
    void operator()(x_render *x) const;
};
using x_render_ptr = std::unique_ptr<x_render, xr_free>;

// The X server made ready to scale the picture into the X window behind sw; null where it
// cannot (no X11, no render extension, a visual of other levels, FLATSPIN_XRENDER=0).
x_render_ptr xr_start(SDL_Window *sw);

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
    x_render_ptr xr;             // the X server scales the picture (no renderer)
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

// With a renderer: the picture as a texture, scaled by the GPU into the 4:3 area.
void show_texture(sdl_window &w, const uint8_t *mem, const uint8_t *dac);

// Shows the picture through the server. False when the server cannot scale it exactly at
// this size: the caller then scales it here.
bool show_xrender(x_render &x, SDL_Window *sw, const uint8_t *mem, const uint8_t *dac, bool all);

// Without either: the picture scaled here into the window's own surface. Only the part of
// the picture that changed since the surface was last drawn is scaled and sent to the
// display; everything (letterbox included) after a resize, an expose, or a palette change.
void show_surface(sdl_window &w, const uint8_t *mem, const uint8_t *dac, bool all);

}  // namespace win
