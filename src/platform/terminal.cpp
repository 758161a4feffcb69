// terminal.cpp -- the terminal presenter: pictures through libchafa on the alternate screen,
// keys from raw input, and the terminal given back as it was on every way out.
//
// Threads: the program's thread runs the machine; at each emulated refresh it copies display
// memory into a one-picture slot. A writer thread takes the newest picture from the slot,
// renders it and writes it. When the terminal is slower than the display, pictures that
// arrive while one is being written replace each other in the slot: they are dropped, never
// queued, so what is written next is never more than one refresh old.
#include "terminal.h"

#include "kit.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

int in_fd = -1;                     // the keyboard: standard input, else /dev/tty
bool in_dead;                       // it hung up or ended: no key will come
std::vector<unsigned char> inbuf;   // bytes read but not yet taken as keys
termios saved;                      // the keyboard's settings as found
termios raw;                        // and as the picture has them
bool saved_ok;
volatile sig_atomic_t shown;        // alternate screen and raw mode in effect

std::thread writer;
pic_slot slot;                      // the newest picture, from the program's thread to the writer
std::atomic<int> in_write{0}, dying{0}, resized{0};

// Ends any sequence the writer may have been cut off in (CAN, then ST), resets colours, shows
// the cursor and leaves the alternate screen.
const char restore_seq[] = "\x18\x1b\\\x1b[?2026l\x1b[0m\x1b[?25h\x1b[?1049l";
const char enter_seq[] = "\x1b[?1049h\x1b[?25l\x1b[0m\x1b[2J";

const int fatal_sigs[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGABRT};
struct sigaction old_act[sizeof fatal_sigs / sizeof fatal_sigs[0]], old_winch, old_tstp;

void put_all(const char *s, size_t n) {
    while (n > 0) {
        ssize_t w = write(1, s, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;  // the terminal went away: nothing more can be shown
        s += w;
        n -= size_t(w);
    }
}

// Writes from the writer thread. A signal handler that gives the terminal back waits for a
// write in progress to finish (a little while at most), so its restore sequence is not cut
// into the middle of a picture's.
void put_picture(const std::string &s) {
    in_write = 1;
    if (!dying)
        put_all(s.data(), s.size());
    in_write = 0;
}

// Async-signal-safe: only write, tcsetattr, nanosleep, sigaction, sigprocmask and raise.
void on_fatal(int sig) {
    dying = 1;
    for (int i = 0; i < 200 && in_write; i++) {
        timespec ts{0, 1000000};
        nanosleep(&ts, nullptr);
    }
    if (shown) {
        int e = errno;
        put_all(restore_seq, sizeof restore_seq - 1);
        if (saved_ok)
            tcsetattr(in_fd, TCSADRAIN, &saved);
        shown = 0;
        errno = e;
    }
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    sigprocmask(SIG_UNBLOCK, &one, nullptr);
    raise(sig);  // the default action: the status is what the signal gives
}

void on_winch(int) { resized = 1; }

// Stopped from outside (kill -TSTP; Ctrl+Z itself is a key in raw mode): the terminal goes
// back to the shell while stopped and the picture comes back, whole, on continuing.
void on_tstp(int sig) {
    int e = errno;
    dying = 1;
    for (int i = 0; i < 200 && in_write; i++) {
        timespec ts{0, 1000000};
        nanosleep(&ts, nullptr);
    }
    put_all(restore_seq, sizeof restore_seq - 1);
    if (saved_ok)
        tcsetattr(in_fd, TCSADRAIN, &saved);
    struct sigaction dfl{}, mine{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, &mine);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    sigprocmask(SIG_UNBLOCK, &one, nullptr);
    raise(sig);  // stops here until continued
    sigprocmask(SIG_BLOCK, &one, nullptr);
    sigaction(sig, &mine, nullptr);
    if (saved_ok)
        tcsetattr(in_fd, TCSANOW, &raw);
    put_all(enter_seq, sizeof enter_seq - 1);
    resized = 1;  // a full picture at the next refresh
    dying = 0;
    errno = e;
}

void term_size(int *cols, int *rows, int *cw, int *ch) {
    winsize ws{};
    *cols = 80;
    *rows = 24;
    *cw = *ch = 0;
    if (ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        *cols = ws.ws_col;
        *rows = ws.ws_row;
        if (ws.ws_xpixel > 0 && ws.ws_ypixel > 0) {
            *cw = ws.ws_xpixel / ws.ws_col;
            *ch = ws.ws_ypixel / ws.ws_row;
        }
    }
}

void write_loop() {
    // Signals from outside go to the program's thread; this one only draws.
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH, SIGTSTP})
        sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::vector<uint8_t> m(scr_bytes), d(dac_bytes);
    term_look look = term_detect(environ);
    term_pic *pic = nullptr;
    uint64_t seen = 0;
    std::string out;
    for (;;) {
        // A resize is looked at every 20 ms even while no picture comes.
        if (slot_wait(slot, seen, 0.02) < 0)
            break;
        if (!slot_take(slot, &seen, m.data(), d.data()) && (seen == 0 || !resized))
            continue;  // nothing new, or nothing shown yet
        bool full = !pic;
        if (resized.exchange(0) || !pic) {
            int cols, rows, cw, ch;
            term_size(&cols, &rows, &cw, &ch);
            pic_free(pic);
            pic = pic_new(cols, rows, look, cw, ch);
            full = true;
            out += "\x1b[0m\x1b[2J";
        }
        pic_draw(pic, m.data(), d.data(), full, out);
        if (!out.empty())
            put_picture(out);
        out.clear();
    }
    pic_free(pic);
}

// The keyboard in the mode keys are read in: raw while the picture is up; otherwise the
// terminal's own settings with line editing and echo off for the moment of the read.
struct key_mode {
    termios was{};
    bool set = false;
    key_mode() {
        if (shown || in_fd < 0 || tcgetattr(in_fd, &was) != 0)
            return;
        termios t = was;
        t.c_lflag &= ~tcflag_t(ICANON | ECHO);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        set = tcsetattr(in_fd, TCSANOW, &t) == 0;
    }
    ~key_mode() {
        if (set)
            tcsetattr(in_fd, TCSANOW, &was);
    }
};

// Reads what is waiting, or waits up to ms (-1: for ever) for something. False when nothing
// came.
bool fill(int ms) {
    if (in_fd < 0 || in_dead)
        return false;
    pollfd pf{in_fd, POLLIN, 0};
    int r;
    do
        r = poll(&pf, 1, ms);
    while (r < 0 && errno == EINTR);
    if (r <= 0)
        return false;
    unsigned char b[64];
    ssize_t n;
    do
        n = read(in_fd, b, sizeof b);
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
        in_dead = true;
        return false;
    }
    inbuf.insert(inbuf.end(), b, b + n);
    return true;
}

void open_keyboard() {
    if (in_fd >= 0)
        return;
    if (isatty(0))
        in_fd = 0;
    else
        in_fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
}

void leave();

void enter() {
    open_keyboard();
    saved_ok = in_fd >= 0 && tcgetattr(in_fd, &saved) == 0;
    if (in_fd < 0)
        fputs("flatspin: no terminal to read keys from; end the program with a signal\n", stderr);
    if (!term_has_colours(environ))
        fputs("flatspin: this terminal reports no 256 colours; drawing in 240 colours anyway\n",
              stderr);
    dying = 0;
    struct sigaction sa{};
    sa.sa_handler = on_fatal;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < sizeof fatal_sigs / sizeof fatal_sigs[0]; i++)
        sigaction(fatal_sigs[i], &sa, &old_act[i]);
    sa.sa_handler = on_winch;
    sa.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &sa, &old_winch);
    sa.sa_handler = on_tstp;
    sigaction(SIGTSTP, &sa, &old_tstp);
    static bool at_exit;
    if (!at_exit) {
        at_exit = true;
        atexit(leave);
    }
    if (saved_ok) {
        raw = saved;
        raw.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
        raw.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(in_fd, TCSANOW, &raw);  // TCSANOW: keys already typed stay waiting
    }
    put_all(enter_seq, sizeof enter_seq - 1);
    shown = 1;
    slot_reset(slot);
    resized = 0;
    writer = std::thread(write_loop);
}

void leave() {
    if (!shown)
        return;
    slot_stop(slot);
    if (writer.joinable())
        writer.join();
    put_all(restore_seq, sizeof restore_seq - 1);
    if (saved_ok)
        tcsetattr(in_fd, TCSADRAIN, &saved);  // not TCSAFLUSH: the key that ended it stays
    shown = 0;
    for (size_t i = 0; i < sizeof fatal_sigs / sizeof fatal_sigs[0]; i++)
        sigaction(fatal_sigs[i], &old_act[i], nullptr);
    sigaction(SIGWINCH, &old_winch, nullptr);
    sigaction(SIGTSTP, &old_tstp, nullptr);
}

void on_mode(int mode) {
    if (mode == 0x13 && !shown)
        enter();
    else if (mode != 0x13)
        leave();
}

void on_clear() {
    if (!shown)
        put_all("\x1b[H\x1b[2J", 7);
}

void on_refresh(const uint8_t *mem, const uint8_t *dac) {
    slot_put(slot, mem, dac);
}

int on_key_test() {
    open_keyboard();
    if (!inbuf.empty())
        return 1;
    if (in_fd < 0)
        return 0;
    if (in_dead)
        return shown ? 1 : 0;  // with no keyboard left, the animation ends
    key_mode km;
    pollfd pf{in_fd, POLLIN, 0};
    int r;
    do
        r = poll(&pf, 1, 0);
    while (r < 0 && errno == EINTR);
    if (r > 0 && !(pf.revents & POLLIN)) {
        in_dead = true;  // hung up
        return shown ? 1 : 0;
    }
    return r > 0;
}

int on_key_read() {
    open_keyboard();
    key_mode km;
    if (inbuf.empty() && !fill(-1))
        return 0;
    for (;;) {
        int used, k = term_key(inbuf.data(), int(inbuf.size()), false, &used);
        if (k < 0 && fill(30))  // the rest of an escape sequence follows at once, if at all
            continue;
        if (k < 0)
            k = term_key(inbuf.data(), int(inbuf.size()), true, &used);
        inbuf.erase(inbuf.begin(), inbuf.begin() + used);
        return k;
    }
}

}  // namespace

presenter terminal_presenter() {
    presenter pr{};
    pr.mode = on_mode;
    pr.clear = on_clear;
    pr.refresh = on_refresh;
    pr.key_test = on_key_test;
    pr.key_read = on_key_read;
    pr.realtime = true;
    return pr;
}
