// window_probe.cpp -- finding the desktop: SDL pointed at the one the environment names, and
// the probe that says whether a window can be opened there at all.
#include "window.h"
#include "window_parts.h"

#include <SDL.h>
#include <X11/Xlib.h>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace win {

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

}  // namespace win

using namespace win;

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
