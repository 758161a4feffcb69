// web.cpp -- the browser presenter: the program on the emulated PC in a web page, shown on a canvas.
//
// Everything runs on the page's one thread. The machine keeps real time; its waits sleep
// through Asyncify, so the page gets its turn (drawing, keys, the user's clicks) at every
// pause of the program; a pause is one sleep, as every wake-up costs the browser. The page's
// script (index.html) starts a run with web_run, draws the emulated display's picture at an
// animation frame through web_rgba (which lets the display catch up with the clock first),
// and hears back through the Module hooks called below: a copied picture, the console's text,
// a refresh, a mode change, the end.
// The run's first pictures also go to the recorder's GIF encoder, for the page's "Save GIF".
#include "flatspin.h"
#include "image_out.h"
#include "kit.h"
#include "machine.h"
#include "objfile.h"
#include "pc.h"

#include <emscripten.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

std::string name;           // the model's name, the program's first argument
bool running;               // the program runs (it is asleep whenever the page's script runs)
pic_slot newest;            // the newest refreshed picture
uint64_t drawn;             // its generation last given to the canvas
uint8_t last[scr_bytes];    // display memory right after the latest copy

// What the canvas shows: the picture and palette it was last given, and its RGBA bytes. Only
// the rectangle where a new picture differs is converted and handed over; shown_ok false (a
// new run, a mode change: the page cleared the canvas) hands over the whole picture.
uint8_t shown[scr_bytes], shown_dac[dac_bytes];
bool shown_ok;
uint32_t rgba[scr_bytes];   // the canvas's RGBA bytes, four to a pixel
int32_t changed[4];         // x, y, width, height of the rectangle handed over last

// The GIF of the run's first gif_want pictures, as the recorder writes it with its defaults
// (scale 1, 2 hundredths a frame): written to gif_file while the pictures come, whole in
// gif_bytes once they are all there or the program ended well before.
long gif_want;
gif_writer *gif;
FILE *gif_file;
char *gif_bytes;
size_t gif_len;
bool gif_done;

void gif_drop() {
    if (gif) {
        std::string err;
        gif_close(gif, &err);
        gif = nullptr;
    }
    if (gif_file)
        fclose(gif_file);
    gif_file = nullptr;
    free(gif_bytes);
    gif_bytes = nullptr;
    gif_len = 0;
    gif_done = false;
}

void gif_start(long want) {
    gif_drop();
    gif_want = want;
    std::string err;
    gif_file = open_memstream(&gif_bytes, &gif_len);
    if (gif_file && !(gif = gif_open(gif_file, 1, 2, &err)))
        gif_drop();
}

void gif_finish() {
    std::string err;
    bool ok = gif_close(gif, &err);
    gif = nullptr;
    ok = fclose(gif_file) == 0 && ok;
    gif_file = nullptr;
    if (!ok)
        gif_drop();
    gif_done = ok;
}

void on_frame(long n, const uint8_t *mem, const uint8_t *dac) {
    memcpy(last, mem, sizeof last);
    if (gif && n < gif_want) {
        std::string err;
        if (!gif_frame(gif, mem, dac, &err))
            gif_drop();
        else if (n + 1 == gif_want)
            gif_finish();
    }
    page_picture(n, last);
}

void on_refresh(const uint8_t *mem, const uint8_t *dac) {
    slot_put(newest, mem, dac);
    page_refresh();
}

void on_text(const char *s) { page_text(s); }
bool on_mode(int mode) {
    shown_ok = false;
    page_mode(mode);
    return true;
}

// The page's turn: it draws, takes keys and clicks while the program sleeps. A timer wakes no
// sooner than asked, so rounding up keeps a pause to one sleep.
void on_idle(double s) {
    emscripten_sleep(unsigned(std::ceil(s * 1000)));
    for (int k; (k = page_key()) >= 0;)
        kb_push(k);
}

// A run the program ended well makes the GIF of what it showed (as the recorder keeps its
// GIF only then); one it ended with an error, none.
[[noreturn]] void on_exit(int status) {
    running = false;
    if (gif && status == 0)
        gif_finish();
    else if (gif)
        gif_drop();
    page_exit(status);
    __builtin_unreachable();
}

}  // namespace

extern "C" {

// Runs the program on the model held in bytes: len of them, the start of a file of size bytes
// (have = 0: no such file, so the program cannot open it). The calendar clock reads clock; a
// key is pressed after frames pictures (-1: never). The spin line comes first, as the
// recorder prints it. The GIF holds the first gif_frames pictures. The end is told through
// Module.onExit; this returns at the first sleep.
EMSCRIPTEN_KEEPALIVE void web_run(const char *model, const uint8_t *bytes, int len, double size,
                                  int have, double clock, int frames, int gif_frames) {
    name = model;
    pc_reset();
    gif_start(gif_frames);
    slot_reset(newest);
    drawn = 0;
    shown_ok = false;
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
    pr.late_refresh = true;
    static char prog[] = "flatspin";
    char *args[] = {prog, name.data(), nullptr};
    running = true;
    int status = pc_run(pr, fs_main, 2, args);
    on_exit(status);
}

// The emulated display's picture now, for the canvas: converted to RGBA (web_canvas) where it
// differs from what the canvas shows, and that rectangle (x, y, width, height); null when the
// canvas shows it already.
EMSCRIPTEN_KEEPALIVE const int32_t *web_rgba() {
    static uint8_t mem[scr_bytes], dac[dac_bytes];
    if (running)
        pc_catch_up();
    if (!slot_take(newest, &drawn, mem, dac))
        return nullptr;
    int x0 = 0, y0 = 0, x1 = scr_w, y1 = scr_h;  // the rectangle, ends excluded
    if (shown_ok && memcmp(dac, shown_dac, sizeof dac) == 0) {
        while (y0 < y1 && memcmp(mem + y0 * scr_w, shown + y0 * scr_w, scr_w) == 0)
            y0++;
        if (y0 == y1)
            return nullptr;
        while (memcmp(mem + (y1 - 1) * scr_w, shown + (y1 - 1) * scr_w, scr_w) == 0)
            y1--;
        x0 = scr_w, x1 = 0;
        for (int y = y0; y < y1; y++) {
            const uint8_t *a = mem + y * scr_w, *b = shown + y * scr_w;
            int l = 0, r = scr_w;
            while (l < x0 && a[l] == b[l])
                l++;
            while (r > x1 && a[r - 1] == b[r - 1])
                r--;
            x0 = std::min(x0, l);
            x1 = std::max(x1, r);
        }
    }
    // Each entry as the four bytes red, green, blue, 255 read as one little-endian word.
    uint32_t lut[256];
    for (int i = 0; i < 256; i++)
        lut[i] = 0xFF000000u | uint32_t(dac8(dac[3 * i + 2])) << 16 |
                 uint32_t(dac8(dac[3 * i + 1])) << 8 | dac8(dac[3 * i]);
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++)
            rgba[y * scr_w + x] = lut[mem[y * scr_w + x]];
    memcpy(shown, mem, sizeof shown);
    memcpy(shown_dac, dac, sizeof shown_dac);
    shown_ok = true;
    changed[0] = x0, changed[1] = y0, changed[2] = x1 - x0, changed[3] = y1 - y0;
    return changed;
}

// The canvas's 320 x 200 RGBA bytes, which web_rgba keeps up to date.
EMSCRIPTEN_KEEPALIVE uint32_t *web_canvas() { return rgba; }

// The GIF of the run's first pictures once it is whole, and its length; null before that.
EMSCRIPTEN_KEEPALIVE const char *web_gif() { return gif_done ? gif_bytes : nullptr; }
EMSCRIPTEN_KEEPALIVE int web_gif_len() { return gif_done ? int(gif_len) : 0; }

// The kind of mesh file (OBJ, STL, ...) a file plainly is by its first n bytes, or null.
EMSCRIPTEN_KEEPALIVE const char *web_mesh_kind(const uint8_t *head, int n, double size) {
    return obj_mesh_kind(head, size_t(n), uint64_t(size));
}

}  // extern "C"
