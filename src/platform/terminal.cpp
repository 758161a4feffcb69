// terminal.cpp -- the terminal presenter: pictures on the alternate screen, keys from raw
// input, and the terminal given back as it was on every way out.
//
// Threads: the program's thread runs the machine; at each emulated refresh it puts display
// memory in the kit's one-picture slot. A writer thread takes the newest picture from the
// slot, renders it and writes it. When the terminal is slower than the display, pictures that
// arrive while one is being written replace each other in the slot: they are dropped, never
// queued, so what is written next is never more than one refresh old.
//
// Output goes through a descriptor of the presenter's own, the terminal opened again without
// blocking: a terminal that stops reading never holds up the program, a signal or the exit,
// and the descriptor the shell shares keeps its flags. That descriptor also holds a lock on
// the terminal, so a second viewer on the same terminal refuses before it writes anything.
#include "terminal.h"

#include "kit.h"
#include "safeio.h"
#include "term_query.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

int out_fd = -1;                    // the terminal, written without blocking; -1: not claimed
bool out_shared;                    // out_fd is standard output itself (no second open)
bool err_here;                      // standard error is the same terminal
volatile sig_atomic_t stalled;      // a timed write ran out: the terminal is not reading

int in_fd = -1;                     // the keyboard: standard input, else /dev/tty
bool in_dead;                       // it hung up or ended: no key will come
std::vector<unsigned char> inbuf;   // bytes read but not yet taken as keys
termios saved;                      // the keyboard's settings as found
termios raw;                        // and as the picture has them
bool saved_ok;
bool can_push;                      // keys read at the end can be put back (TIOCSTI)
bool key_ended;                     // the program saw a key waiting while the picture was up
volatile sig_atomic_t shown;        // alternate screen and raw mode in effect

// The kind of picture, chosen once at the first picture, and why; what the terminal was
// asked and has answered. Once it has been asked, its answers are taken out of what is read
// wherever they come, so that none is taken for a key or left for the shell.
bool chosen;
term_look look;
std::string look_why;
bool asked;
term_answers answers;
int asked_cw, asked_ch;             // a cell's pixels from the answers (0: not said)
int six_w, six_h;                   // the largest sixel image it draws (0: not said)
std::vector<unsigned char> partial; // what may be the start of an answer still arriving
long partial_at;                    // when it began waiting
constexpr int key_rest_ms = 30;     // the rest of a sequence follows within this, if at all

std::thread writer;
pic_slot slot;                      // the newest picture, from the program's thread to the writer
// cut_off: the writer abandons what it writes (the end, a stop, a fatal signal); stopping:
// inside the stop handler; in_write: the writer is writing; reenter: the screen must be set
// up again (after a stop); resized: the next picture is drawn whole at the terminal's size.
std::atomic<int> in_write{0}, cut_off{0}, stopping{0}, reenter{0}, resized{0}, writer_done{0};

constexpr int give_back_ms = 400;   // the longest the restore waits for the terminal
constexpr int text_ms = 400;        // and a message, while the terminal is not known stalled
constexpr int finish_ms = 100;      // what the picture being written gets to finish at the end

// The restore: ends any sequence the writer may have been cut off in (CAN, then ST), resets
// the palette entries the pictures defined, resets colours, shows the cursor and leaves the
// alternate screen.
const char restore_start[] = "\x18\x1b\\";
const char restore_end[] = "\x1b[?2026l\x1b[0m\x1b[?25h\x1b[?1049l";
// The terminal's palette entries 0 to palette_n - 1 are the pictures' own (they are defined
// in that order), so the restore resets those (OSC 104 with their indices) and no others: an
// OSC 104 of no index would reset the entries the user set too. Set by the writer, read by
// the restore in any thread or signal handler.
std::atomic<int> palette_n{0};
const char enter_seq[] = "\x1b[?1049h\x1b[?25l\x1b[0m\x1b[2J";

struct sigaction old_act[NSIG];
bool caught[NSIG];                  // our handler is installed for this signal

long now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return long(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

long now_us() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return long(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Writes n bytes to the terminal, waiting for it at most ms milliseconds in all (-1: as long
// as it takes), giving up as soon as cut_off is set when stoppable. True when all went out.
// Async-signal-safe.
bool put(const char *s, size_t n, int ms, bool stoppable) {
    if (out_fd < 0)
        return false;
    int fl = 0;
    if (out_shared) {
        fl = fcntl(out_fd, F_GETFL);
        fcntl(out_fd, F_SETFL, fl | O_NONBLOCK);
    }
    long end = ms >= 0 ? now_ms() + ms : 0;
    bool ok = true;
    while (n > 0) {
        if (stoppable && cut_off) {
            ok = false;
            break;
        }
        ssize_t w = write(out_fd, s, n);
        if (w > 0) {
            s += w;
            n -= size_t(w);
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            ok = false;  // the terminal went away: nothing more can be shown
            break;
        }
        int wait = 20;  // a stoppable write looks at cut_off this often
        if (ms >= 0) {
            long left = end - now_ms();
            if (left <= 0) {
                stalled = 1;
                ok = false;
                break;
            }
            if (left < wait)
                wait = int(left);
        }
        pollfd pf{out_fd, POLLOUT, 0};
        poll(&pf, 1, wait);
    }
    if (out_shared)
        fcntl(out_fd, F_SETFL, fl);
    return ok;
}

// A message or control text while no picture is up: briefly, or only what fits at once when
// the terminal has been seen not reading.
void put_text(const char *s, size_t n) { put(s, n, stalled ? 0 : text_ms, false); }

void say(const char *s) {
    if (err_here && out_fd >= 0 && shown) {
        std::string t;  // raw output: each line end as the terminal needs it
        for (; *s; s++)
            t += *s == '\n' ? "\r\n" : std::string(1, *s);
        put_text(t.data(), t.size());
    } else if (err_here && out_fd >= 0) {
        put_text(s, strlen(s));
    } else {
        fputs(s, stderr);
        fflush(stderr);
    }
}

// The keyboard to the settings it was found with. Async-signal-safe. TCSANOW: neither waits
// for output a stalled terminal will not take, nor drops keys typed (the one that ended the
// picture stays for the shell).
void put_restore() {
    char seq[sizeof restore_start + sizeof "\x1b]104\x1b\\" + 256 * 4 + sizeof restore_end];
    size_t n = 0;
    auto add = [&](const char *t) {
        while (*t)
            seq[n++] = *t++;
    };
    add(restore_start);
    if (int k = palette_n; k > 0) {
        add("\x1b]104");
        for (int i = 0; i < k && i < 256; i++) {
            seq[n++] = ';';
            if (i >= 100)
                seq[n++] = char('0' + i / 100);
            if (i >= 10)
                seq[n++] = char('0' + i / 10 % 10);
            seq[n++] = char('0' + i % 10);
        }
        add("\x1b\\");
    }
    add(restore_end);
    put(seq, n, give_back_ms, false);
}

void give_back() {
    put_restore();
    if (saved_ok)
        tcsetattr(in_fd, TCSANOW, &saved);
}

// Raw mode again, and the screen set up anew by the writer, after the process was continued.
// In the background the terminal is left alone (its settings are the foreground's).
void resume() {
    if (saved_ok && tcgetpgrp(in_fd) == getpgrp())
        tcsetattr(in_fd, TCSANOW, &raw);
    resized = 1;
    reenter = 1;
}

void wait_writer() {
    for (int i = 0; i < 200 && in_write; i++) {
        timespec ts{0, 1000000};
        nanosleep(&ts, nullptr);
    }
}

// Every signal whose default action ends the process, as every program lists them.
// Async-signal-safe once filled.
int ending[max_ending_signals];
int n_ending;

void list_ending() { n_ending = ending_signals(ending); }

// The terminal given back, then the signal's default action: the status is what the signal
// gives. A fault the kernel raised (SEGV at an address) happens again on return, so a core
// dump shows where; any other signal is raised again.
void on_fatal(int sig, siginfo_t *info, void *) {
    if (file_limit_signal(sig, info))
        return;  // a write past the file size limit fails, and is reported as such
    int e = errno;
    cut_off = 1;
    wait_writer();
    if (shown) {
        give_back();
        shown = 0;
    }
    // Then the handler found at the start (the program's own clean-up, which ends it by the
    // signal's default action), or that action itself.
    caught[sig] = false;
    signal_hand_on(sig, info, &old_act[sig]);
    errno = e;
}

void on_winch(int) { resized = 1; }

// Stopped from outside (kill -TSTP; Ctrl+Z itself is a key in raw mode): the terminal goes
// back to the shell while stopped and the picture comes back, whole, on continuing.
struct sigaction old_tstp, old_cont, old_winch;

void on_tstp(int sig) {
    int e = errno;
    stopping = 1;
    cut_off = 1;
    wait_writer();
    if (shown)
        give_back();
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
    cut_off = 0;
    if (shown)
        resume();
    stopping = 0;
    errno = e;
}

// Continued after a stop the program could not see (SIGSTOP): the shell may have put its own
// settings back meanwhile.
void on_cont(int) {
    int e = errno;
    if (shown && !stopping)
        resume();
    errno = e;
}

void term_size(int *cols, int *rows, int *cw, int *ch) {
    winsize ws{};
    *cols = 80;
    *rows = 24;
    *cw = *ch = 0;
    if (ioctl(out_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        *cols = ws.ws_col;
        *rows = ws.ws_row;
        if (ws.ws_xpixel > 0 && ws.ws_ypixel > 0) {
            *cw = ws.ws_xpixel / ws.ws_col;
            *ch = ws.ws_ypixel / ws.ws_row;
        }
        if (*cw > 64 || *ch > 128)
            *cw = *ch = 0;  // no font has cells this large: the pixel size is not believed
    }
    if (*cw == 0 && asked_cw > 0) {
        *cw = asked_cw;  // the font's cells keep their size through a resize
        *ch = asked_ch;
    }
}

void write_loop(term_look look, bool utf8, bool own_palette) {
    // Signals from outside go to the program's thread; this one only draws. Faults stay its
    // own: the kernel would end the process at once for one it had blocked.
    sigset_t set;
    sigfillset(&set);
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS})
        sigdelset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::vector<uint8_t> m(scr_bytes), d(dac_bytes);
    term_pic *pic = nullptr;
    uint64_t seen = 0;
    std::string out;
    // A terminal shows at most one picture a refresh of its screen, commonly 60 a second:
    // of the display's 70, those that come sooner than that after the last one taken are
    // dropped (the newest is taken when the time is up), never written.
    constexpr long gap_us = 1000000 / 60;
    long taken_us = 0;
    for (;;) {
        // A resize or a continue is looked at every 20 ms even while no picture comes.
        int got = slot_wait(slot, seen, 0.02);
        if (got < 0)
            break;
        if (got > 0) {
            long wait = taken_us + gap_us - now_us();
            if (wait > 0 && wait <= gap_us) {
                timespec ts{0, wait * 1000};
                nanosleep(&ts, nullptr);
            }
        }
        if (reenter.exchange(0))
            out += enter_seq;
        bool fresh = slot_take(slot, &seen, m.data(), d.data());
        if (fresh)
            taken_us = now_us();
        if (seen != 0 && (fresh || resized)) {
            bool full = !pic;
            if (resized.exchange(0) || !pic) {
                int cols, rows, cw, ch;
                term_size(&cols, &rows, &cw, &ch);
                pic_free(pic);
                pic = pic_new(cols, rows, look, cw, ch, true, utf8, six_w, six_h);
                if (own_palette)
                    pic_use_palette(pic);
                full = true;
                out += "\x1b[0m\x1b[2J";
            }
            pic_draw(pic, m.data(), d.data(), full, out);
            // Counted before the definitions are written: a restore from here on resets them.
            if (int k = pic_palette_size(pic); k > palette_n)
                palette_n = k;
        }
        if (!out.empty()) {
            in_write = 1;
            if (!put(out.data(), out.size(), -1, true))
                resized = 1;  // cut short: what the terminal shows is not known
            in_write = 0;
        }
        out.clear();
    }
    pic_free(pic);
    writer_done = 1;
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
    if (!asked) {
        inbuf.insert(inbuf.end(), b, b + n);
        return true;
    }
    if (partial.empty())
        partial_at = now_ms();
    partial.insert(partial.end(), b, b + n);
    size_t rest = term_take_answers(partial, &answers, false);
    inbuf.insert(inbuf.end(), partial.begin(), partial.end() - long(rest));
    partial.erase(partial.begin(), partial.end() - long(rest));
    return true;
}

// Bytes that looked like the start of an answer but have waited longer than the rest of
// any sequence takes: keys after all (Alt+Shift+P starts as a DCS does).
void settle_partial(bool now) {
    if (partial.empty() || (!now && now_ms() - partial_at < key_rest_ms))
        return;
    term_take_answers(partial, &answers, true);
    inbuf.insert(inbuf.end(), partial.begin(), partial.end());
    partial.clear();
}

// Asks the terminal what pictures it takes, where the environment leaves that open, and
// waits for the answers: at most query_ms, less as soon as the device attributes come.
// Keys typed meanwhile are kept. Called once, in raw mode, before the first picture.
void choose_look() {
    if (chosen)
        return;
    chosen = true;
    look = term_pick();
    const char *term = getenv("TERM");
    std::string env = " (TERM=" + esc(term ? term : "") + ")";
    if (term_settled(environ, &look_why))
        return;
    struct stat i {}, o {};
    if (in_fd < 0 || !saved_ok || fstat(in_fd, &i) != 0 || fstat(out_fd, &o) != 0 || i.st_rdev != o.st_rdev ||
        tcgetpgrp(in_fd) != getpgrp()) {
        look_why = "the terminal could not be asked (keys come from elsewhere); from the environment" + env;
        return;
    }
    winsize ws{};
    bool sized = ioctl(out_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0;
    asked = true;
    put_text(term_query_seq, strlen(term_query_seq));
    for (long end = now_ms() + query_ms; !answers.attributes && !in_dead;) {
        long left = end - now_ms();
        if (left <= 0)
            break;
        fill(int(left));
    }
    look = term_choose(look, answers, answers.attributes, &look_why);
    if (look_why.find("environment") != std::string::npos)
        look_why += env;
    six_w = answers.six_w;  // kept apart: late answers must not change what the writer reads
    six_h = answers.six_h;
    if (sized && answers.px_w > 0 && answers.px_h > 0) {
        asked_cw = answers.px_w / ws.ws_col;
        asked_ch = answers.px_h / ws.ws_row;
    }
}

void open_keyboard() {
    if (in_fd >= 0)
        return;
    if (isatty(0))
        in_fd = 0;
    else
        in_fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
}

// The terminal device a descriptor of a terminal leads to. /dev/tty (and /dev/console) is a
// device of its own that stands for another terminal: the kernel names that one.
dev_t tty_dev(int fd) {
    unsigned int d = 0;
    struct stat st {};
    if (ioctl(fd, TIOCGDEV, &d) == 0 && d != 0)
        return dev_t(d);  // the kernel's encoding is glibc's for 32-bit device numbers
    return fstat(fd, &st) == 0 ? st.st_rdev : 0;
}

// A name of the terminal device dev: standard output's own when it is that device's, else
// one found in /dev/pts or /dev. Empty when none is.
std::string tty_name(dev_t dev) {
    struct stat st {};
    const char *own = ttyname(1);
    if (own && stat(own, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == dev)
        return own;
    for (const char *dir : {"/dev/pts", "/dev"}) {
        DIR *d = opendir(dir);
        if (!d)
            continue;
        std::string found;
        while (dirent *e = readdir(d)) {
            std::string p = std::string(dir) + "/" + e->d_name;
            if (e->d_name[0] != '.' && stat(p.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == dev) {
                found = p;
                break;
            }
        }
        closedir(d);
        if (!found.empty())
            return found;
    }
    return "";
}

// Opens the terminal of standard output again for writing without blocking, and locks it.
// The lock is taken on the terminal's own device, whatever name standard output was opened
// by (/dev/pts/3, /dev/tty), so that two viewers on one terminal always meet.
bool claim(std::string *why) {
    if (out_fd >= 0)
        return true;
    struct stat o {};
    if (!isatty(1) || fstat(1, &o) != 0) {
        *why = "standard output is not a terminal";
        return false;
    }
    dev_t dev = tty_dev(1);
    int fd = -1;
    std::string name = tty_name(dev);
    for (const char *path : {name.c_str(), "/proc/self/fd/1"}) {
        if (!*path)
            continue;
        fd = open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 && (tty_dev(fd) != dev || !isatty(fd))) {
            close(fd);
            fd = -1;
        }
        if (fd >= 0)
            break;
    }
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        close(fd);
        *why = "another flatspin is showing its picture on this terminal";
        return false;
    }
    if (fd >= 0) {
        out_fd = fd;
    } else {
        out_fd = 1;  // no second open (no device name): standard output, made non-blocking per write
        out_shared = true;
    }
    err_here = isatty(2) && tty_dev(2) == dev;
    return true;
}

// Whether keys read can be put back: Linux may forbid TIOCSTI to all but administrators.
bool push_allowed() {
    FILE *f = fopen("/proc/sys/dev/tty/legacy_tiocsti", "re");
    if (!f)
        return true;
    int c = fgetc(f);
    fclose(f);
    return c != '0' || geteuid() == 0;
}

// The keys waiting when the picture ends stay for what reads the terminal next, except a
// Ctrl+D that ended the picture: left unread, it would end the user's shell. A Ctrl+D typed
// after it is the user's own and stays. Waiting keys cannot be looked at without being read,
// so they are read and put back, still in raw mode so that they are not echoed.
void keep_keys() {
    if (in_fd < 0 || !saved_ok || !can_push || tcgetpgrp(in_fd) != getpgrp())
        return;
    std::vector<unsigned char> got;
    got.swap(inbuf);
    int n = 0;
    pollfd pf{in_fd, POLLIN, 0};
    if (ioctl(in_fd, FIONREAD, &n) == 0 && n > 0 && poll(&pf, 1, 0) > 0 && (pf.revents & POLLIN)) {
        std::vector<unsigned char> b(static_cast<size_t>(n));
        ssize_t r = read(in_fd, b.data(), b.size());
        if (r > 0)
            got.insert(got.end(), b.begin(), b.begin() + r);
    }
    if (asked) {
        // An answer cut off at the end is dropped, never left for the shell.
        got.insert(got.begin(), partial.begin(), partial.end());
        partial.clear();
        got.resize(got.size() - term_take_answers(got, &answers, false));
    }
    // The first key waiting is the one the program saw: it ended the picture.
    bool ended = key_ended;
    key_ended = false;
    size_t from = ended && !got.empty() && got[0] == 4 ? 1 : 0;
    for (size_t k = from; k < got.size(); k++)
        if (ioctl(in_fd, TIOCSTI, &got[k]) != 0)
            break;
}

void leave();

void enter() {
    open_keyboard();
    saved_ok = in_fd >= 0 && tcgetattr(in_fd, &saved) == 0;
    can_push = push_allowed();
    if (in_fd < 0)
        say("flatspin: no terminal to read keys from; end the program with a signal\n");
    if (!term_forced() && !term_has_colours(environ))
        say("flatspin: this terminal reports no 256 colours; drawing in 240 colours anyway\n");
    cut_off = 0;
    stopping = 0;
    key_ended = false;
    list_ending();
    struct sigaction sa{};
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, SIGTTOU);  // the restore is done even from the background
    sa.sa_sigaction = on_fatal;
    sa.sa_flags = SA_SIGINFO;
    for (int i = 0; i < n_ending; i++) {
        int s = ending[i];
        caught[s] = false;
        if (sigaction(s, nullptr, &old_act[s]) != 0)
            continue;
        if (!(old_act[s].sa_flags & SA_SIGINFO) && old_act[s].sa_handler == SIG_IGN)
            continue;  // ignored when we started (nohup): stays ignored
        caught[s] = sigaction(s, &sa, nullptr) == 0;
    }
    sa.sa_flags = SA_RESTART;
    sa.sa_handler = on_winch;
    sigaction(SIGWINCH, &sa, &old_winch);
    sa.sa_handler = on_cont;
    sigaction(SIGCONT, &sa, &old_cont);
    sigaction(SIGTSTP, nullptr, &old_tstp);
    if ((old_tstp.sa_flags & SA_SIGINFO) || old_tstp.sa_handler != SIG_IGN) {
        sa.sa_handler = on_tstp;
        sigaction(SIGTSTP, &sa, nullptr);
    }
    static bool at_exit;
    if (!at_exit) {
        at_exit = true;
        atexit(leave);
    }
    slot_reset(slot);
    resized = 0;
    reenter = 0;
    writer_done = 0;
    if (saved_ok) {
        raw = saved;
        raw.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
        raw.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        // Output as it is: the pictures' bytes (which hold no line ends) pass the line
        // discipline without it looking at each one; text puts its own carriage returns.
        raw.c_oflag &= ~tcflag_t(OPOST);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
    }
    shown = 1;  // before raw mode: a signal from here on gives the terminal back
    if (saved_ok)
        tcsetattr(in_fd, TCSANOW, &raw);  // TCSANOW: keys already typed stay waiting
    put_text(enter_seq, sizeof enter_seq - 1);
    choose_look();
    // Worked out here, on the program's thread: the locale is looked up through setlocale.
    // Inside tmux, 24-bit colours are written as indices of the pane's palette, which the
    // pictures define: tmux reads a short code in a fraction of the time of a long one.
    palette_n = 0;
    writer = std::thread(write_loop, look, term_utf8(), look == look_truecolor && term_own_palette(environ));
}

void leave() {
    if (!shown)
        return;
    // The picture being written is finished if the terminal takes it at once, else cut off.
    slot_stop(slot);
    for (long end = now_ms() + finish_ms; !writer_done && now_ms() < end;) {
        timespec ts{0, 1000000};
        nanosleep(&ts, nullptr);
    }
    cut_off = 1;
    if (writer.joinable())
        writer.join();
    put_restore();
    palette_n = 0;
    keep_keys();
    if (saved_ok)
        tcsetattr(in_fd, TCSANOW, &saved);
    shown = 0;
    for (int i = 0; i < n_ending; i++)
        if (caught[ending[i]]) {
            sigaction(ending[i], &old_act[ending[i]], nullptr);
            caught[ending[i]] = false;
        }
    sigaction(SIGWINCH, &old_winch, nullptr);
    sigaction(SIGCONT, &old_cont, nullptr);
    sigaction(SIGTSTP, &old_tstp, nullptr);
    cut_off = 0;
}

bool on_mode(int mode) {
    if (mode == 0x13 && !shown) {
        // A presenter made without terminal_check (a test's program) checks the terminal at
        // its first picture; the machine ends the program when it cannot show it.
        std::string why;
        if (out_fd < 0 && !terminal_check(nullptr, &why)) {
            fprintf(stderr, "flatspin: %s\n", why.c_str());
            return false;
        }
        enter();
    } else if (mode != 0x13) {
        leave();
    }
    return true;
}

// What the program printed on the main screen since its last clear: whole lines, and
// whether the cursor stands in a line of its own. The clear erases only that, never the
// user's own lines above it (at start-up it has printed nothing, so nothing is erased).
int text_rows;
bool text_partial;

void on_clear() {
    if (shown || !err_here || out_fd < 0 || (text_rows == 0 && !text_partial))
        return;
    char seq[32];
    int n = text_rows > 0 ? snprintf(seq, sizeof seq, "\r\x1b[%dA\x1b[J", text_rows)
                          : snprintf(seq, sizeof seq, "\r\x1b[J");
    put_text(seq, size_t(n));
    text_rows = 0;
    text_partial = false;
}

void on_text(const char *s) {
    say(s);
    if (shown)
        return;
    for (const char *c = s; *c; c++)
        if (*c == '\n') {
            text_rows++;
            text_partial = false;
        } else {
            text_partial = true;
        }
}

void on_refresh(const uint8_t *mem, const uint8_t *dac) { slot_put(slot, mem, dac); }

int key_waiting() {
    open_keyboard();
    settle_partial(false);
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
    if (r > 0 && asked) {
        fill(0);  // what came may be only answers
        return !inbuf.empty() || (in_dead && shown);
    }
    return r > 0;
}

int on_key_test() {
    int k = key_waiting();
    if (k && shown)
        key_ended = true;
    return k;
}

int on_key_read() {
    open_keyboard();
    key_mode km;
    while (inbuf.empty()) {
        if (fill(partial.empty() ? -1 : key_rest_ms))
            continue;
        if (partial.empty())
            return 0;
        settle_partial(true);
    }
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

bool terminal_check(const char *format, std::string *why) {
    if (format && *format) {
        term_look l;
        if (!term_look_parse(format, &l)) {
            *why = "unknown kind of picture '" + esc(format) + "' (kitty, sixel, symbols or 256)";
            return false;
        }
        term_force(l);
    }
    if (!isatty(1)) {
        *why = "standard output is not a terminal";
        return false;
    }
    if (!term_usable(environ, term_forced(), why) || !claim(why))
        return false;
    term_pick();  // picked once, before any thread of the presenter runs
    term_utf8();
    return true;
}

std::string terminal_report() {
    if (!chosen)
        return "";
    return std::string(look == look_truecolor ? "symbols in 24-bit colour"
                       : look == look_240     ? "symbols in 240 colours"
                       : look == look_kitty   ? "kitty graphics"
                                              : "sixel graphics") +
           ": " + look_why +
           (look == look_truecolor && term_own_palette(environ) ? "; colours as indices of the pane's palette" : "");
}

presenter terminal_presenter() {
    presenter pr{};
    pr.mode = on_mode;
    pr.text = on_text;
    pr.clear = on_clear;
    pr.refresh = on_refresh;
    pr.key_test = on_key_test;
    pr.key_read = on_key_read;
    pr.realtime = true;
    return pr;
}
