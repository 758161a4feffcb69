// machine.cpp -- the emulated PC: video BIOS, VGA DAC and retrace, display memory, run-time services.
//
// One machine per process, driven from the program's thread. Time is either real (a steady
// clock; pauses sleep) or virtual (pauses and port accesses advance a counter and nothing
// sleeps), chosen by the presenter. Every service call first lets the emulated display catch
// up: a presenter sees a refresh at each vertical retrace, and the end of the program's
// retrace wait marks a copied picture.
#include "machine.h"

#include "pc.h"
#include "safeio.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <unordered_set>
#include <vector>

pc_options pc_opt;

namespace {

struct exit_signal {
    int status;
};

// ---- machine state ----
presenter pres;                 // the presenter of the current run
uint8_t mem[65536];             // segment 0xA000
uint8_t dac[dac_bytes];         // 256 entries x (r, g, b), 6 bits each
int dac_index, dac_part;        // write index and which of r, g, b comes next
int mode = 3, page = 0;         // video state; the console the program starts from
std::deque<int> keys;           // keyboard buffer (0x100 | scan for extended keys)
int key_scan = -1;              // second byte of an extended key, given by the next read
uint32_t rnd_state = 1;
std::unordered_set<void *> blocks;
std::unordered_set<int> files;
constexpr int image_handle = 1 << 24;  // the file served from memory: no descriptor's number
bool image_open;
long allocs, frames;
bool retrace_done;              // last 0x3DA read showed the retrace over: a copy follows
bool frame_key_pushed;

// ---- clocks ----
int64_t vclock_ns;              // virtual clock
std::chrono::steady_clock::time_point t0;
int64_t last_refresh = -1;

int64_t now_ns() {
    if (pres.realtime)
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now() - t0).count();
    return vclock_ns;
}

int64_t line_at(int64_t ns) { return int64_t((__int128)ns * line_rate / 1000000000); }

// Nanosecond at which raster line number l begins.
int64_t ns_of_line(int64_t l) { return int64_t(((__int128)l * 1000000000 + line_rate - 1) / line_rate); }

// The refresh a moment belongs to, counted at the start of each vertical retrace.
int64_t refresh_at(int64_t ns) {
    return (line_at(ns) + retrace_lines) / lines_per_refresh;
}

bool in_retrace(int64_t ns) {
    return line_at(ns) % lines_per_refresh >= lines_per_refresh - retrace_lines;
}

// ---- trace ----
struct pending_in {
    int port = -1, value = 0;
    long count = 0;
} pin;

void flush_in() {
    if (!pc_opt.trace || pin.count == 0)
        return;
    if (pin.count == 1)
        fprintf(pc_opt.trace, "{\"op\":\"in\",\"port\":%d,\"value\":%d}\n", pin.port, pin.value);
    else
        fprintf(pc_opt.trace, "{\"op\":\"in\",\"port\":%d,\"value\":%d,\"count\":%ld}\n", pin.port,
                pin.value, pin.count);
    pin.count = 0;
}

// A JSON string of any bytes: valid UTF-8 kept, control characters as \u00XX, and each byte
// that is not part of valid UTF-8 as the text \xNN (as esc shows it), so the trace stays
// valid JSON whatever a name holds.
std::string json_str(const char *s) {
    std::string o = "\"";
    size_t n = strlen(s);
    for (size_t k = 0; k < n;) {
        unsigned char ch = (unsigned char)s[k];
        if (ch == '"' || ch == '\\') {
            o += '\\';
            o += char(ch);
            k++;
        } else if (ch < 0x20 || ch == 0x7F) {
            char b[8];
            snprintf(b, sizeof b, "\\u%04x", ch);
            o += b;
            k++;
        } else if (ch < 0x80) {
            o += char(ch);
            k++;
        } else {
            // One UTF-8 character, or one stray byte, through esc.
            size_t m = std::min(n - k, size_t(ch >= 0xF0 ? 4 : ch >= 0xE0 ? 3 : 2));
            std::string e = esc(std::string(s + k, m));
            if (e.size() == m && e.compare(0, m, s + k, m) == 0) {
                o += e;
                k += m;
            } else {
                // Not one valid character: its first byte as text, then go on from the next.
                std::string b = esc(std::string(s + k, 1));
                o += "\\" + b;  // the backslash of \xNN, escaped for JSON
                k++;
            }
        }
    }
    return o + "\"";
}

void trace(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void trace(const char *fmt, ...) {
    if (!pc_opt.trace)
        return;
    flush_in();
    va_list ap;
    va_start(ap, fmt);
    vfprintf(pc_opt.trace, fmt, ap);
    va_end(ap);
    fputc('\n', pc_opt.trace);
}

// ---- the display catching up, at the start of every service call ----
void display_tick() {
    int64_t r = refresh_at(now_ns());
    if (r != last_refresh) {
        last_refresh = r;
        if (pres.refresh && mode == 0x13)
            pres.refresh(mem, dac);
    }
}

// Start of every service but a 0x3DA read: a retrace wait that has ended means the program
// has copied its picture since.
void service() {
    if (retrace_done) {
        retrace_done = false;
        trace("{\"op\":\"frame\",\"n\":%ld}", frames);
        if (pres.frame)
            pres.frame(frames, mem, dac);
        frames++;
        if (pc_opt.keys_after_frames >= 0 && frames == pc_opt.keys_after_frames && !frame_key_pushed) {
            frame_key_pushed = true;
            keys.push_back(' ');
        }
    }
    display_tick();
}

void advance(int64_t ns) {
    if (!pres.realtime)
        vclock_ns += ns;
}

// Real-time wait until the machine's clock reaches end_ns, delivering refreshes on time.
void wait_until(int64_t end_ns) {
    for (;;) {
        int64_t now = now_ns();
        display_tick();
        if (now >= end_ns)
            return;
        int64_t until = end_ns;
        if (!pres.late_refresh) {
            int64_t next = ns_of_line((last_refresh + 1) * lines_per_refresh - retrace_lines);
            until = std::min(end_ns, std::max(next, now + 1));
        }
        double s = double(until - now) / 1e9;
        if (pres.idle)
            pres.idle(s);
        else
            std::this_thread::sleep_for(std::chrono::nanoseconds(until - now));
    }
}

// A key from the terminal the program was started from, for a key wait in text mode.
// Returns 0 at once when standard input is not a terminal or is at its end.
int tty_key() {
    if (!isatty(0))
        return 0;
    termios old{};
    if (tcgetattr(0, &old) != 0)
        return 0;
    termios raw = old;
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(0, TCSANOW, &raw);
    unsigned char ch = 0;
    ssize_t n;
    do
        n = read(0, &ch, 1);
    while (n < 0 && errno == EINTR);
    tcsetattr(0, TCSANOW, &old);
    return n == 1 ? ch : 0;
}

// What a process end gives back.
void end_run() {
    flush_in();
    if (pc_opt.trace)
        fflush(pc_opt.trace);
    for (void *b : blocks)
        free(b);
    blocks.clear();
    for (int fd : files)
        close(fd);
    files.clear();
    image_open = false;
}

}  // namespace

// ---- host side ----

void pc_reset() {
    pres = presenter{};
    memset(mem, 0, sizeof mem);
    memset(dac, 0, sizeof dac);
    dac_index = dac_part = 0;
    mode = 3;
    page = 0;
    keys.clear();
    key_scan = -1;
    rnd_state = 1;
    allocs = frames = 0;
    retrace_done = frame_key_pushed = false;
    vclock_ns = 0;
    last_refresh = -1;
    pin = pending_in{};
    pc_opt = pc_options{};
}

int pc_run(const presenter &pr, int (*entry)(int, char **), int argc, char **argv) {
    pres = pr;
    t0 = std::chrono::steady_clock::now();
    last_refresh = refresh_at(now_ns());
    int status;
    try {
        status = entry(argc, argv);
        trace("{\"op\":\"exit\",\"status\":%d}", status);
    } catch (const exit_signal &e) {
        status = e.status;
    }
    end_run();
    return status;
}

void pc_catch_up() { display_tick(); }

void kb_push(int code) { keys.push_back(code); }

int pc_mode() { return mode; }
int pc_page() { return page; }
const uint8_t *pc_dac() { return dac; }
long pc_frames() { return frames; }
long pc_allocs() { return allocs; }
long pc_live_blocks() { return long(blocks.size()); }
double pc_now() { return double(now_ns()) / 1e9; }

// ---- video BIOS ----

void bios_video(regs *r) {
    service();
    trace("{\"op\":\"int10\",\"ah\":%d,\"al\":%d,\"bh\":%d}", r->ah, r->al, r->bh);
    switch (r->ah) {
    case 0x00:
        mode = r->al & 0x7F;
        page = 0;  // a mode set shows page 0
        if (!(r->al & 0x80))
            memset(mem, 0, sizeof mem);  // bit 7 set keeps display memory, as the BIOS does
        if (pres.mode && !pres.mode(mode))
            proc_exit(1);  // nothing to show the picture on
        if (mode == 0x13 && pc_opt.keys_after_frames == 0 && !frame_key_pushed) {
            frame_key_pushed = true;  // "no frames": the key arrives while the model loads
            keys.push_back(' ');
        }
        break;
    case 0x05:
        page = r->al;
        break;
    case 0x0F:
        r->al = uint8_t(mode);
        r->ah = mode == 0x13 ? 40 : 80;
        r->bh = uint8_t(page);
        break;
    default:
        break;  // other functions do nothing on this machine
    }
}

// ---- ports ----

void port_out(uint16_t port, uint8_t value) {
    service();
    trace("{\"op\":\"out\",\"port\":%d,\"value\":%d}", port, value);
    advance(1000);
    if (port == 0x3C8) {
        dac_index = value;
        dac_part = 0;
    } else if (port == 0x3C9) {
        dac[dac_index * 3 + dac_part] = value & 63;
        if (++dac_part == 3) {
            dac_part = 0;
            dac_index = (dac_index + 1) & 255;
        }
    }
}

uint8_t port_in(uint16_t port) {
    display_tick();
    advance(1000);
    uint8_t v = 0xFF;  // an unused port reads as all ones
    if (port == 0x3DA) {
        v = in_retrace(now_ns()) ? 8 : 0;
        retrace_done = v == 0;
    } else if (retrace_done) {
        service();
    }
    if (pc_opt.trace) {
        if (pin.count && (pin.port != port || pin.value != v))
            flush_in();
        pin.port = port;
        pin.value = v;
        pin.count++;
    }
    return v;
}

unsigned char *vga_mem() { return mem; }

// ---- console ----

void con_clear() {
    service();
    trace("{\"op\":\"clear\"}");
    if (pres.clear)
        pres.clear();
}

void con_print(const char *fmt, ...) {
    service();
    // Any length; names in it (a model's path) are escaped so that the message stays one
    // line and no byte of it reaches a terminal as a command.
    va_list ap, ap2;
    va_start(ap, fmt);
    va_copy(ap2, ap);
    int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string raw(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0)
        vsnprintf(raw.data(), raw.size() + 1, fmt, ap2);
    va_end(ap2);
    bool nl = !raw.empty() && raw.back() == '\n';
    std::string text = nl ? esc_line(raw) : esc(raw);
    trace("{\"op\":\"print\",\"text\":%s}", json_str(raw.c_str()).c_str());
    if (pres.text) {
        pres.text(text.c_str());
    } else {
        fputs(text.c_str(), stderr);
        fflush(stderr);
    }
}

// ---- keyboard ----

int key_test() {
    service();
    int k;
    if (key_scan >= 0)
        k = 1;
    else if (pres.key_test)
        k = pres.key_test();
    else
        k = !keys.empty();
    trace("{\"op\":\"keytest\",\"value\":%d}", k ? 1 : 0);
    return k;
}

int key_read() {
    service();
    trace("{\"op\":\"keywait\"}");
    if (key_scan >= 0) {
        int s = key_scan;
        key_scan = -1;
        return s;
    }
    int k;
    if (pres.key_read) {
        k = pres.key_read();
    } else if (!keys.empty()) {
        k = keys.front();
        keys.pop_front();
    } else {
        k = tty_key();
    }
    if (k & 0x100) {
        key_scan = k & 0xFF;
        return 0;
    }
    return k & 0xFF;
}

// ---- time ----

void pause_ms(unsigned ms) {
    service();
    trace("{\"op\":\"pause\",\"ms\":%u}", ms);
    if (pres.realtime) {
        wait_until(now_ns() + int64_t(ms) * 1000000);
    } else {
        vclock_ns += int64_t(ms) * 1000000;
        display_tick();
    }
}

uint32_t clock_sec() {
    service();
    uint32_t t = pc_opt.clock_set ? pc_opt.clock : uint32_t(time(nullptr));
    trace("{\"op\":\"clock\",\"value\":%u}", t);
    return t;
}

// The portable generator of the C standard's example, so that a seed gives the same
// sequence on every machine.
void rnd_seed(uint16_t seed) {
    service();
    trace("{\"op\":\"seed\",\"value\":%u}", unsigned(seed));
    rnd_state = seed;
}

int rnd_next() {
    service();
    rnd_state = rnd_state * 1103515245u + 12345u;
    return int((rnd_state / 65536u) % 32768u);
}

// ---- heap ----

void *heap_alloc(uint32_t n) {
    service();
    allocs++;
    void *b = nullptr;
    if (n != 0 && allocs != pc_opt.heap_fail_at) {
        b = malloc(n);
        if (b) {
            memset(b, 0xA5, n);  // a fresh block holds no promise of zeros
            blocks.insert(b);
        }
    }
    trace("{\"op\":\"alloc\",\"size\":%u,\"ok\":%s}", n, b ? "true" : "false");
    return b;
}

void heap_free(void *b) {
    service();
    trace("{\"op\":\"free\"}");
    if (!b)
        return;
    if (blocks.erase(b) == 0) {
        fprintf(stderr, "flatspin: heap_free of a block the heap never gave out\n");
        return;
    }
    free(b);
}

// ---- files ----

// A file's true length: the bytes served from memory (or the whole file's, when only its
// start was read), or the open file's size; 0 for a handle that is not open.
static uint64_t size_of(int h) {
    if (h == image_handle && image_open)
        return std::max(uint64_t(pc_opt.image.size()), uint64_t(pc_opt.image_len));
    struct stat st{};
    if (files.count(h) == 0 || fstat(h, &st) != 0)
        return 0;
    return uint64_t(st.st_size);
}

int file_open(const char *path) {
    service();
    int fd = -1;
    if (path && !pc_opt.image_name.empty() && pc_opt.image_name == path) {
        fd = image_handle;
        image_open = true;
    } else if (path) {
        // Non-blocking, so that a FIFO cannot hold the program; only regular files are files.
        fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        struct stat st{};
        if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            close(fd);
            fd = -1;
        }
        if (fd >= 0)
            files.insert(fd);
    }
    trace("{\"op\":\"open\",\"path\":%s,\"ok\":%s}", json_str(path ? path : "(null)").c_str(),
          fd >= 0 ? "true" : "false");
    return fd;
}

uint32_t file_length(int h) {
    service();
    // A length beyond 32 bits reads as the largest one, never as its low bits.
    return uint32_t(std::min(size_of(h), uint64_t(0xFFFFFFFFu)));
}

uint64_t file_size(int h) {
    service();
    return size_of(h);
}

uint16_t file_read(int h, void *buf, uint16_t n) {
    service();
    if (h == image_handle && image_open) {
        size_t got = std::min(size_t(n), pc_opt.image.size());
        memcpy(buf, pc_opt.image.data(), got);
        return uint16_t(got);
    }
    if (files.count(h) == 0)
        return 0;
    lseek(h, 0, SEEK_SET);
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(h, (char *)buf + got, n - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += size_t(r);
    }
    return uint16_t(got);
}

void file_close(int h) {
    service();
    if (h == image_handle)
        image_open = false;
    else if (files.erase(h))
        close(h);
}

double root(double x) { return std::sqrt(x); }

void proc_exit(int status) {
    service();
    trace("{\"op\":\"exit\",\"status\":%d}", status);
    if (pres.exit) {
        end_run();
        pres.exit(status);
    }
    throw exit_signal{status};
}
