// web.cpp -- the browser presenter: the program on the emulated PC in a web page, shown on a canvas.
//
// Everything runs on the page's one thread. The machine keeps real time; its waits sleep
// through Asyncify, so the page gets its turn (drawing, keys, the user's clicks) at every
// pause of the program. The page's script (index.html) starts a run with web_run, draws the
// newest refreshed picture at each animation frame through web_rgba, and hears back through
// the Module hooks called below: a copied picture, the console's text, a mode change, the end.
#include "flatspin.h"
#include "machine.h"
#include "pc.h"

#include <emscripten.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

// ---- the page's side, called from here ----

EM_JS(void, page_spin, (const char *s), { Module.onSpin(UTF8ToString(s)); });
EM_JS(void, page_picture, (long n, const uint8_t *mem), { Module.onPicture(n, mem); });
EM_JS(void, page_text, (const char *s), { Module.onText(UTF8ToString(s)); });
EM_JS(void, page_mode, (int mode), { Module.onMode(mode); });
EM_JS(void, page_refresh, (), { Module.onRefresh(); });
// The end of a run. Throwing "unwind" drops the program's stack the way the run-time's own
// exit does; the page restores the stack pointer before the next run.
EM_JS(void, page_exit, (int status), {
    Module.onExit(status);
    throw "unwind";
});
// The next key typed on the page (an ASCII code, or 0x100 | scan code), or -1.
EM_JS(int, page_key, (), { return Module.takeKey(); });

namespace {

std::string name;                 // the model's name, the program's first argument
uint8_t shown[64000], shown_dac[768];  // the newest refreshed picture
uint32_t rgba[64000];             // shown as the canvas's RGBA bytes
uint8_t last[64000];              // display memory right after the latest copy

void on_frame(long n, const uint8_t *mem, const uint8_t *) {
    memcpy(last, mem, sizeof last);
    page_picture(n, last);
}

void on_refresh(const uint8_t *mem, const uint8_t *dac) {
    memcpy(shown, mem, sizeof shown);
    memcpy(shown_dac, dac, sizeof shown_dac);
    page_refresh();
}

void on_text(const char *s) { page_text(s); }
void on_mode(int mode) { page_mode(mode); }

// The page's turn: it draws, takes keys and clicks while the program sleeps.
void on_idle(double s) {
    emscripten_sleep(unsigned(s * 1000));
    for (int k; (k = page_key()) >= 0;)
        kb_push(k);
}

[[noreturn]] void on_exit(int status) {
    page_exit(status);
    __builtin_unreachable();
}

}  // namespace

extern "C" {

// Runs the program on the model held in bytes (len of them, of a file of size bytes; have = 0:
// no such file, so the program cannot open it), with the calendar clock at clock, a key pressed after frames
// pictures (-1: never). Prints the spin line first, as the recorder does. The end is told
// through Module.onExit; this returns at the program's first sleep.
EMSCRIPTEN_KEEPALIVE void web_run(const char *model, const uint8_t *bytes, int len, double size,
                                  int have, double clock, int frames) {
    name = model;
    pc_reset();
    uint32_t t = uint32_t(clock);
    float z[3];
    rnd_seed(uint16_t(t));
    pick_spin(z);
    char line[96];
    snprintf(line, sizeof line, "axis %g %g %g off %g", z[0], z[1], z[2], off);
    page_spin(line);

    pc_opt.clock = t;
    pc_opt.clock_set = true;
    pc_opt.keys_after_frames = frames;
    if (have) {
        pc_opt.image_name = name;
        pc_opt.image.assign(bytes, bytes + len);
        pc_opt.image_len = size > 0xFFFFFFFF ? 0xFFFFFFFFu : uint32_t(size);
    }
    presenter pr{};
    pr.mode = on_mode;
    pr.text = on_text;
    pr.refresh = on_refresh;
    pr.frame = on_frame;
    pr.idle = on_idle;
    pr.exit = on_exit;
    pr.realtime = true;
    static char prog[] = "flatspin";
    char *args[] = {prog, name.data(), nullptr};
    int status = pc_run(pr, fs_main, 2, args);
    on_exit(status);
}

// The newest refreshed picture as 320 x 200 RGBA pixels, for the canvas.
EMSCRIPTEN_KEEPALIVE const uint32_t *web_rgba() {
    uint32_t lut[256];
    for (int i = 0; i < 256; i++) {
        const uint8_t *e = shown_dac + 3 * i;
        lut[i] = 0xFF000000u | uint32_t(dac8(e[2])) << 16 | uint32_t(dac8(e[1])) << 8 | dac8(e[0]);
    }
    for (int i = 0; i < 64000; i++)
        rgba[i] = lut[shown[i]];
    return rgba;
}

}  // extern "C"
