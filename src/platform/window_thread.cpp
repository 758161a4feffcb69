// window_thread.cpp -- the window thread: it owns everything SDL, opens the window, turns
// its events into keys, and at each refresh of the host display shows the newest picture
// the program's thread handed over, scaled by the first of the GPU, the X server and itself
// that can.
#include "window.h"
#include "window_parts.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstring>

namespace win {

namespace {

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
        w.xr = xr_start(w.win);
        if (!w.xr) {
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

}  // namespace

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


}  // namespace win
