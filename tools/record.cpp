// record.cpp -- flatspin-record: runs the unchanged viewer on the emulated PC with a virtual
// clock and a scripted keyboard, and writes what its screen showed.
#include "../include/flatspin.h"
#include "../include/pc.h"
#include "../src/platform/headless.h"
#include "image_out.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

static const char usage[] =
    "usage: flatspin-record MODEL [-o OUT.gif] [--frames N] [--time SECONDS] [--png DIR]\n"
    "                       [--raw DIR] [--trace FILE] [--scale K]\n"
    "\n"
    "Runs flatspin on MODEL headless, as fast as the machine allows, and records its screen.\n"
    "  -o OUT.gif       animated GIF of every picture shown, 2/100 s each, looping\n"
    "  --frames N       press a key after N pictures, so exactly N are shown (default 72)\n"
    "  --time SECONDS   calendar time the program reads, which seeds its spin (default now)\n"
    "  --png DIR        DIR/frame_00000.png, ... (320x200, one per picture)\n"
    "  --raw DIR        DIR/frame_00000.raw, ... (the 64000 bytes of display memory)\n"
    "  --trace FILE     every platform event as JSON Lines\n"
    "  --scale K        GIF enlarged K times, 4:3 like the display (default 1: 320x240)\n"
    "Prints 'axis X Y Z off N' (the spin drawn) on stderr; exits with the program's status.\n";

namespace {

gif_writer *gif;
std::string png_dir, raw_dir, failure;
long want_frames = 72;
bool progress;

void show_progress(long n) {
    if (!progress || want_frames <= 0)
        return;
    if (n % 4 != 0 && n + 1 != want_frames)
        return;
    int width = 40, done = int((n + 1) * width / want_frames);
    fprintf(stderr, "\r[%.*s%*s] %ld/%ld", done, "########################################",
            width - done, "", n + 1, want_frames);
    fflush(stderr);
}

void sink(long n, const uint8_t *mem, const uint8_t *dac) {
    if (!failure.empty())
        return;
    char name[32];
    if (gif && !gif_frame(gif, mem, dac, &failure))
        return;
    if (!png_dir.empty()) {
        snprintf(name, sizeof name, "/frame_%05ld.png", n);
        if (!png_write(png_dir + name, mem, dac, &failure))
            return;
    }
    if (!raw_dir.empty()) {
        snprintf(name, sizeof name, "/frame_%05ld.raw", n);
        std::string path = raw_dir + name;
        FILE *f = fopen(path.c_str(), "wb");
        if (!f || fwrite(mem, 1, 64000, f) != 64000 || fclose(f) != 0) {
            failure = "cannot write " + path + ": " + strerror(errno);
            return;
        }
    }
    show_progress(n);
}

bool make_dir(const std::string &d) {
    if (mkdir(d.c_str(), 0777) == 0 || errno == EEXIST) {
        struct stat st{};
        if (stat(d.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return true;
    }
    fprintf(stderr, "flatspin-record: cannot make directory %s: %s\n", d.c_str(), strerror(errno));
    return false;
}

bool number(const char *s, long long lo, long long hi, long long *out) {
    char *end;
    errno = 0;
    long long v = strtoll(s, &end, 10);
    if (errno || end == s || *end || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    const char *model = nullptr, *gif_path = nullptr, *trace_path = nullptr;
    long long t = -1, k = 1;
    bool have_model = false;
    for (int a = 1; a < argc; a++) {
        std::string s = argv[a];
        auto value = [&](const char *what) -> const char * {
            if (a + 1 >= argc) {
                fprintf(stderr, "flatspin-record: %s needs %s\n%s", s.c_str(), what, usage);
                exit(2);
            }
            return argv[++a];
        };
        long long v;
        if (s == "--help" || s == "-h") {
            fputs(usage, stdout);
            return 0;
        } else if (s == "-o") {
            gif_path = value("a file name");
        } else if (s == "--frames") {
            if (!number(value("a number"), 0, 100000000, &v)) {
                fprintf(stderr, "flatspin-record: --frames takes a whole number from 0\n");
                return 2;
            }
            want_frames = long(v);
        } else if (s == "--time") {
            if (!number(value("a number"), 0, 0xFFFFFFFFLL, &t)) {
                fprintf(stderr, "flatspin-record: --time takes seconds from 0 to 4294967295\n");
                return 2;
            }
        } else if (s == "--png") {
            png_dir = value("a directory");
        } else if (s == "--raw") {
            raw_dir = value("a directory");
        } else if (s == "--trace") {
            trace_path = value("a file name");
        } else if (s == "--scale") {
            if (!number(value("a number"), 1, 8, &k)) {
                fprintf(stderr, "flatspin-record: --scale takes 1 to 8\n");
                return 2;
            }
        } else if (s.size() > 1 && s[0] == '-' && s != "-") {
            fprintf(stderr, "flatspin-record: unknown option %s\n%s", s.c_str(), usage);
            return 2;
        } else if (!have_model) {
            model = argv[a];
            have_model = true;
        } else {
            fprintf(stderr, "flatspin-record: more than one model given\n%s", usage);
            return 2;
        }
    }
    if ((!png_dir.empty() && !make_dir(png_dir)) || (!raw_dir.empty() && !make_dir(raw_dir)))
        return 1;
    FILE *tr = nullptr;
    if (trace_path && !(tr = fopen(trace_path, "w"))) {
        fprintf(stderr, "flatspin-record: cannot write %s: %s\n", trace_path, strerror(errno));
        return 1;
    }
    if (gif_path && !(gif = gif_open(gif_path, int(k), &failure))) {
        fprintf(stderr, "flatspin-record: %s\n", failure.c_str());
        return 1;
    }
    progress = isatty(2);

    pc_reset();
    uint32_t clock = t >= 0 ? uint32_t(t) : uint32_t(time(nullptr));
    // The spin the program will draw from this clock, by its own drawing code.
    float z[3];
    rnd_seed(uint16_t(clock));
    pick_spin(z);
    fprintf(stderr, "axis %g %g %g off %g\n", z[0], z[1], z[2], off);

    pc_opt.clock = clock;
    pc_opt.clock_set = true;
    pc_opt.keys_after_frames = want_frames;
    pc_opt.trace = tr;
    // The program sees the model as its first argument, as when it is started by hand.
    char *args[] = {argv[0], const_cast<char *>(model), nullptr};
    int status = pc_run(headless_presenter(sink), fs_main, have_model ? 2 : 1, args);
    if (progress && pc_frames() > 0)
        fputc('\n', stderr);

    std::string err;
    if (gif && !gif_close(gif, &err) && failure.empty())
        failure = err;
    if (tr && fclose(tr) != 0 && failure.empty())
        failure = std::string("cannot write ") + trace_path + ": " + strerror(errno);
    if (!failure.empty()) {
        fprintf(stderr, "flatspin-record: %s\n", failure.c_str());
        return status ? status : 1;
    }
    return status;
}
