// terminal_live.cpp -- the viewer itself on a pseudo-terminal: terminals it must refuse, the
// characters a locale has, absurd sizes, a terminal that stops reading; and the checks and
// names behind them.
#include "terminal.h"
#include "term_query.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using clk = std::chrono::steady_clock;

// Long enough for a loaded machine; only a viewer that hangs ever waits this long.
constexpr auto patience = std::chrono::seconds(30);

const char sync_on[] = "\x1b[?2026h", sync_off[] = "\x1b[?2026l";

// The viewer on the slave side of a pseudo-terminal of the given size. env: NAME=VALUE to
// set, NAME alone to unset; DISPLAY and WAYLAND_DISPLAY are always unset, TERM and the
// locale default to a 256-colour UTF-8 terminal.
struct viewer {
    pid_t pid = -1;
    int master = -1;
    std::string out;  // all it wrote that was read
    int status = -1;  // from waitpid, once it ended

    viewer(const std::vector<std::string> &env, unsigned short cols = 120, unsigned short rows = 40,
           const std::vector<std::string> &opts = {}) {
        winsize ws{rows, cols, 0, 0};
        pid = forkpty(&master, nullptr, nullptr, &ws);
        if (pid != 0)
            return;
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("COLORTERM");
        setenv("TERM", "xterm-256color", 1);
        setenv("LC_ALL", "C.UTF-8", 1);
        for (const std::string &e : env) {
            size_t eq = e.find('=');
            if (eq == std::string::npos)
                unsetenv(e.c_str());
            else
                setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FS_ASAN 1
#endif
#endif
#if !defined(__SANITIZE_ADDRESS__) && !defined(FS_ASAN)
        // A viewer that asks for gigabytes fails here instead of taking the machine's memory.
        rlimit as{size_t(4) << 30, size_t(4) << 30};
        setrlimit(RLIMIT_AS, &as);
#endif
        std::string model = std::string(MODELS_DIR) + "/cube.bin";
        std::vector<char *> av{const_cast<char *>("flatspin")};
        for (const std::string &o : opts)
            av.push_back(const_cast<char *>(o.c_str()));
        av.push_back(model.data());
        av.push_back(nullptr);
        execv(VIEWER_BIN, av.data());
        _exit(127);
    }
    ~viewer() {
        if (status == -1 && pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        if (master >= 0)
            close(master);
    }

    // Reads what it writes until done(out) holds or it ends (then false unless done). Bounded.
    template <class F> bool read_until(F done) {
        auto end = clk::now() + patience;
        while (!done(out)) {
            if (clk::now() > end)
                return false;
            pollfd pf{master, POLLIN, 0};
            if (poll(&pf, 1, 20) <= 0)
                continue;
            char buf[65536];
            ssize_t n = read(master, buf, sizeof buf);
            if (n > 0)
                out.append(buf, size_t(n));
            else if (!(n < 0 && errno == EINTR))
                return done(out);  // it is gone and all it wrote is read
        }
        return true;
    }

    // Waits for its end without reading. False when it did not end (it is then killed).
    bool wait_end() {
        auto end = clk::now() + patience;
        while (clk::now() < end) {
            if (waitpid(pid, &status, WNOHANG) == pid)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Reads until it ends; its status.
    int finish() {
        read_until([](const std::string &) { return false; });
        if (!wait_end())
            ADD_FAILURE() << "the viewer did not end";
        return status;
    }

    void key(const char *k) { ASSERT_EQ(write(master, k, strlen(k)), ssize_t(strlen(k))); }
};

bool first_picture(const std::string &o) {
    size_t a = o.find(sync_on);
    return a != std::string::npos && o.find(sync_off, a) != std::string::npos;
}

// Done when n pictures have been written whole.
auto pictures(int n) {
    return [n](const std::string &o) {
        int k = 0;
        for (size_t a = o.find(sync_off); a != std::string::npos; a = o.find(sync_off, a + 1))
            k++;
        return k >= n;
    };
}

std::string picture_of(const std::string &o) {
    size_t a = o.find(sync_on);
    return o.substr(a, o.find(sync_off, a) - a);
}

// The start of what it wrote, readable in a failure message.
std::string shown(const std::string &o) {
    std::string r;
    for (unsigned char c : o.substr(0, 160))
        r += c == 0x1b ? std::string("\\e") : c < 0x20 ? "\\x" + std::to_string(c) : std::string(1, char(c));
    return r;
}

std::string describe(int st) {
    if (WIFEXITED(st))
        return "exit " + std::to_string(WEXITSTATUS(st));
    if (WIFSIGNALED(st))
        return std::string("signal ") + strsignal(WTERMSIG(st));
    return "status " + std::to_string(st);
}

// ---- terminals that cannot show pictures ----------------------------------------------

TEST(TermLive, TerminalsWithoutPicturesRefusedInOneLine) {
    struct row {
        std::vector<std::string> env;
        const char *says;  // in the one line; null: accepted, and ended with a key
    } table[] = {
        {{"TERM=dumb"}, "(TERM=dumb) cannot show pictures"},
        {{"TERM"}, "(TERM=) cannot show pictures"},
        {{"TERM="}, "(TERM=) cannot show pictures"},
        {{"TERM=dumb", "COLORTERM=truecolor"}, "cannot show pictures"},
        {{"TERM=vt100"}, "(TERM=vt100) shows no colours"},
        {{"TERM=no-such-terminal"}, "(TERM=no-such-terminal) is unknown and not said to show colours"},
        {{"TERM=\x1b]0;x\x07"}, "(TERM=\\e]0;x\\x07) is unknown"},  // escaped, not sent
        {{"TERM=no-such-terminal", "COLORTERM=truecolor"}, nullptr},
        {{"TERM=xterm"}, nullptr},   // 8 colours in terminfo: drawn in 240 anyway
        {{"TERM=linux"}, nullptr},
    };
    for (const row &r : table) {
        SCOPED_TRACE(r.env[0] + (r.env.size() > 1 ? " " + r.env[1] : ""));
        viewer v(r.env);
        ASSERT_GT(v.pid, 0);
        if (!r.says) {
            ASSERT_TRUE(v.read_until(first_picture)) << "no picture";
            v.key("q");
            EXPECT_EQ(describe(v.finish()), "exit 0");
            continue;
        }
        int st = v.finish();
        EXPECT_EQ(describe(st), "exit 1");
        EXPECT_EQ(v.out.find('\x1b'), std::string::npos) << "escape sequences sent: " << shown(v.out);
        EXPECT_NE(v.out.find(r.says), std::string::npos) << shown(v.out);
        // One line: the terminal turns its line break into CR LF.
        EXPECT_EQ(v.out.find('\n'), v.out.size() - 1) << shown(v.out);
    }
}

// A kind of picture named on the command line is drawn whatever the terminal says, except on
// a terminal that cannot show pictures at all.
TEST(TermLive, NamedPictureKindIsDrawn) {
    struct row {
        const char *term, *format;
        const char *colour;  // how the picture sets a background; null: refused
    } table[] = {
        {"xterm-256color", "256", "48;5;"},  // 24-bit colour detected, 240 asked
        {"xterm", "symbols", "48;2;"},       // 240 detected, 24-bit asked
        {"vt100", "256", "48;5;"},           // no colours in terminfo: drawn as asked
        {"dumb", "symbols", nullptr},
    };
    for (const row &r : table) {
        SCOPED_TRACE(std::string(r.term) + " --format " + r.format);
        viewer v({std::string("TERM=") + r.term}, 120, 40, {"--format", r.format});
        if (!r.colour) {
            EXPECT_EQ(describe(v.finish()), "exit 1");
            EXPECT_EQ(v.out.find('\x1b'), std::string::npos) << shown(v.out);
            continue;
        }
        ASSERT_TRUE(v.read_until(first_picture)) << "no picture: " << shown(v.out);
        std::string pic = picture_of(v.out);
        v.key("q");
        EXPECT_EQ(describe(v.finish()), "exit 0");
        EXPECT_NE(pic.find(r.colour), std::string::npos) << shown(pic);
        const char *other = std::string(r.colour) == "48;5;" ? "48;2;" : "48;5;";
        EXPECT_EQ(pic.find(other), std::string::npos) << shown(pic);
    }
}

// ---- the characters of the locale ---------------------------------------------------------

TEST(TermLive, PicturesUseOnlyCharactersTheLocaleHas) {
    struct row {
        std::vector<std::string> env;
        bool utf8;
    } table[] = {
        {{"LC_ALL=C"}, false},
        {{"LC_ALL=POSIX"}, false},
        {{"LC_ALL", "LC_CTYPE", "LANG"}, false},  // no locale set at all
        {{"LC_ALL", "LANG=C.UTF-8"}, true},
        {{"LC_ALL", "LANG=C", "LC_CTYPE=C.UTF-8"}, true},
        {{"LC_ALL=C.UTF-8"}, true},
    };
    for (const row &r : table) {
        std::string name;
        for (const std::string &e : r.env)
            name += e + " ";
        SCOPED_TRACE(name);
        viewer v(r.env);
        // The first picture may still be the black screen: a few, so the model is on them.
        ASSERT_TRUE(v.read_until(pictures(4))) << "no pictures";
        std::string pic = v.out.substr(v.out.find(sync_on));
        v.key("q");
        EXPECT_EQ(describe(v.finish()), "exit 0");
        bool high = false;
        for (unsigned char c : pic)
            high |= c >= 0x80;
        EXPECT_EQ(high, r.utf8) << (r.utf8 ? "no block symbols" : "bytes outside ASCII");
        EXPECT_NE(pic.find("48;"), std::string::npos) << "no colours in the picture";
    }
}

// ---- sizes ------------------------------------------------------------------------------

// However large the terminal says it is, the picture has at most a cell per pixel, centred.
TEST(TermLive, AbsurdSizesClampedToWhatThePictureNeeds) {
    struct row {
        unsigned short cols, rows;
        const char *first;  // the first picture's top-left cell
    } table[] = {
        {65535, 65535, "\x1b[32708;32608H"},  // 320 x 120 cells in the middle
        {65535, 40, "\x1b[1;32715H"},         // 40 rows: 107 columns
        {200, 65535, "\x1b[32731;1H"},        // 200 columns: 75 rows
    };
    for (const row &r : table) {
        SCOPED_TRACE(std::to_string(r.cols) + "x" + std::to_string(r.rows));
        viewer v({}, r.cols, r.rows);
        ASSERT_TRUE(v.read_until(first_picture)) << "no picture: " << describe(v.status);
        v.key("q");
        EXPECT_EQ(describe(v.finish()), "exit 0");
        std::string pic = picture_of(v.out);
        EXPECT_EQ(pic.compare(strlen(sync_on), strlen(r.first), r.first), 0)
            << "picture starts with " << pic.substr(strlen(sync_on), 16).substr(1);
    }
}

// ---- a terminal that stops reading ------------------------------------------------------

// Nobody reads the pseudo-terminal after the first picture, so the viewer's writes fill it.
// A key or a signal still ends the viewer, with the status it gives.
TEST(TermLive, EndsWhenTheTerminalStopsReading) {
    struct row {
        const char *what;
        int sig;  // 0: the key q
        const char *want;
    } table[] = {
        {"key", 0, "exit 0"},
        {"TERM", SIGTERM, "signal Terminated"},
        {"HUP", SIGHUP, "signal Hangup"},
        {"INT", SIGINT, "signal Interrupt"},
    };
    for (const row &r : table) {
        SCOPED_TRACE(r.what);
        viewer v({});
        ASSERT_TRUE(v.read_until(first_picture)) << "no picture";
        // Full when what waits on the pseudo-terminal stops growing while pictures keep coming.
        int last = -1, same = 0;
        auto end = clk::now() + patience;
        while (same < 10 && clk::now() < end) {
            int n = 0;
            ioctl(v.master, FIONREAD, &n);
            same = n == last ? same + 1 : 0;
            last = n;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_GT(last, 0);
        if (r.sig)
            kill(v.pid, r.sig);
        else
            v.key("q");
        EXPECT_TRUE(v.wait_end()) << "the viewer hung on the stalled terminal";
        EXPECT_EQ(describe(v.status), r.want);
    }
}

// ---- the checks -------------------------------------------------------------------------

TEST(TermCheck, UsableTerminals) {
    struct row {
        std::vector<std::string> env;
        bool forced, ok;
    } table[] = {
        {{"TERM=dumb"}, true, false},  // not even when a kind of picture is named
        {{}, true, false},
        {{"TERM=vt100"}, true, true},
        {{"TERM=vt100"}, false, false},
        {{"TERM=vt100", "COLORTERM=truecolor"}, false, true},
        {{"TERM=xterm-kitty"}, false, true},  // chafa knows it has pixel graphics
        {{"TERM=xterm-256color"}, false, true},
    };
    for (const row &r : table) {
        std::vector<std::string> env = r.env;
        std::vector<char *> envp;
        for (auto &e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string why;
        EXPECT_EQ(term_usable(envp.data(), r.forced, &why), r.ok)
            << (r.env.empty() ? "no TERM" : r.env[0]) << (r.forced ? " forced" : "") << ": " << why;
        EXPECT_EQ(why.empty(), r.ok) << why;
    }
}

TEST(TermCheck, PictureKindsByName) {
    struct row {
        const char *name;
        bool ok;
        term_look look;
    } table[] = {
        {"kitty", true, look_kitty},   {"sixel", true, look_sixel}, {"symbols", true, look_truecolor},
        {"256", true, look_240},       {"240", false, look_240},    {"Kitty", false, look_240},
        {"", false, look_240},         {nullptr, false, look_240},
    };
    for (const row &r : table) {
        term_look l = look_240;
        EXPECT_EQ(term_look_parse(r.name, &l), r.ok) << (r.name ? r.name : "null");
        EXPECT_EQ(l, r.look) << (r.name ? r.name : "null");
    }
}

}  // namespace

// ---- asking the terminal ------------------------------------------------------------------

// The terminal's answers taken out of what is read, wherever they lie among keys, however
// they are cut; what only looks like one at first is a key after all.
TEST(TermQuery, AnswersToldFromKeys) {
    struct row {
        const char *in;
        bool final;
        const char *keys;  // what stays as keys
        size_t left;       // bytes left waiting at the end
        bool sixel, kitty, direct;
        int registers, px_w;
    } table[] = {
        {"\x1b[?63;1;2;4;6c", false, "", 0, true, false, false, -1, 0},
        {"a\x1b[?62;22cb", false, "ab", 0, false, false, false, -1, 0},
        {"\x1b[?1;4c", false, "", 0, false, false, false, -1, 0},  // a VT100's options, not attributes
        {"\x1b_Gi=31;OK\x1b\\\x1b[?62c", false, "", 0, false, true, false, -1, 0},
        {"\x1b_Gi=31;ENOTSUPPORTED\x1b\\", false, "", 0, false, false, false, -1, 0},
        {"\x1bP1$r0;38:2::1:2:3m\x1b\\", false, "", 0, false, false, true, -1, 0},
        {"\x1bP1$r0;38;2;1;2;3m\x1b\\", false, "", 0, false, false, true, -1, 0},
        {"\x1bP1$r0;38;5;16m\x1b\\", false, "", 0, false, false, false, -1, 0},  // nearest of 256
        {"\x1bP0$r\x1b\\", false, "", 0, false, false, false, -1, 0},
        {"\x1b[?1;0;256S", false, "", 0, false, false, false, 256, 0},
        {"\x1b[?2;0;1000;1000S\x1b[?2;3;0S", false, "", 0, false, false, false, -1, 0},
        {"\x1b[4;390;600t", false, "", 0, false, false, false, -1, 600},
        {"q\x1b[?63;4", false, "q", 7, false, false, false, -1, 0},  // the rest still to come
        {"\x1b[?63;4", true, "\x1b[?63;4", 0, false, false, false, -1, 0},
        {"\x1bP", false, "", 2, false, false, false, -1, 0},       // Alt+Shift+P, or a DCS
        {"\x1bP", true, "\x1bP", 0, false, false, false, -1, 0},
        {"\x1bPx", false, "\x1bPx", 0, false, false, false, -1, 0},  // Alt+Shift+P, then x
        {"\x1b[A\x1b[4~\x1b_x", false, "\x1b[A\x1b[4~\x1b_x", 0, false, false, false, -1, 0},
        {"\x1b", false, "", 1, false, false, false, -1, 0},
    };
    for (const row &r : table) {
        SCOPED_TRACE(shown(r.in));
        std::vector<unsigned char> b(r.in, r.in + strlen(r.in));
        term_answers a;
        size_t left = term_take_answers(b, &a, r.final);
        EXPECT_EQ(left, r.left);
        EXPECT_EQ(shown(std::string(b.begin(), b.end() - long(left))), shown(r.keys));
        EXPECT_EQ(a.sixel, r.sixel);
        EXPECT_EQ(a.kitty, r.kitty);
        EXPECT_EQ(a.direct, r.direct);
        EXPECT_EQ(a.registers, r.registers);
        EXPECT_EQ(a.px_w, r.px_w);
        EXPECT_EQ(a.six_w, strstr(r.in, "?2;0;1000") ? 1000 : 0);
    }
}

// A terminal that draws no sixel image past a size (xterm: 1000 x 1000 pixels) gets the
// largest area that fits it, centred in the whole terminal.
TEST(TermQuery, SixelAreaKeepsToTheLargestImageTheTerminalDraws) {
    term_pic *t = pic_new(200, 60, look_sixel, 6, 13, true, true, 1000, 1000);
    term_box b = pic_box(t);
    pic_free(t);
    EXPECT_LE(b.cols * 6, 1000);
    EXPECT_LE(b.rows * 13, 1000);
    EXPECT_GE(b.cols * 6, 1000 - 6 - 13 * 4 / 3);  // the largest: within a cell
    EXPECT_NEAR(b.col + b.cols / 2.0, 100, 1);   // centred in the terminal
    EXPECT_NEAR(b.row + b.rows / 2.0, 29.5, 1);
    term_pic *u = pic_new(200, 60, look_sixel, 6, 13);
    EXPECT_GT(pic_box(u).cols * 6, 1000);  // no limit said: the whole terminal
    pic_free(u);
}

// The viewer on a terminal whose environment says only 240 colours (TERM=xterm) asks it, and
// draws what the answers say; an answer that comes late is never taken for a key.
TEST(TermQuery, TheTerminalsAnswersChooseThePicture) {
    struct row {
        const char *answer;  // sent once the question is seen
        int late_ms;         // that long after it
        const char *drawn;   // in the first picture
        const char *says;    // -v's words
    } table[] = {
        {"\x1b[?1;0;256S\x1b[4;480;960t\x1b[?63;1;4c", 0, "\x1bP0;1;0q", "sixel graphics: the terminal lists"},
        {"\x1b[?1;0;16S\x1b[?63;1;4c", 0, "8;5;", "sixel graphics with only 16 colour registers"},
        {"\x1bP1$r0;38:2::1:2:3m\x1b\\\x1b[?62c", 0, "8;2;", "24-bit colour: the terminal kept"},
        {"\x1b_Gi=31;OK\x1b\\\x1b[?62c", 0, "\x1b_G", "kitty graphics: the terminal answered"},
        {"", -1, "8;5;", "did not answer within 100 ms; from the environment (TERM=xterm)"},
        {"\x1b[?62;4c", 400, "8;5;", "did not answer within 100 ms"},
    };
    for (const row &r : table) {
        SCOPED_TRACE(shown(r.answer));
        viewer v({"TERM=xterm", "LC_ALL=C.UTF-8"}, 120, 40, {"-v", "--terminal"});
        ASSERT_GT(v.pid, 0);
        ASSERT_TRUE(v.read_until([](const std::string &o) { return o.find("\x1b[c") != std::string::npos; }))
            << "not asked: " << shown(v.out);
        auto asked = clk::now();
        if (r.late_ms >= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(r.late_ms));
            v.key(r.answer);
        }
        ASSERT_TRUE(v.read_until(first_picture)) << "no picture";
        if (r.late_ms <= 0) {  // the wait ends with the answer, else after 100 ms
            EXPECT_LT(clk::now() - asked, std::chrono::milliseconds(r.late_ms < 0 ? 2000 : 1500));
        }
        EXPECT_NE(picture_of(v.out).find(r.drawn), std::string::npos) << shown(picture_of(v.out));
        // A late answer arrives while the picture is up: the viewer goes on until a key.
        ASSERT_TRUE(v.read_until(pictures(3)));
        EXPECT_EQ(waitpid(v.pid, &v.status, WNOHANG), 0) << "ended before a key";
        v.key("q");
        EXPECT_EQ(describe(v.finish()), "exit 0");
        EXPECT_NE(v.out.find(r.says), std::string::npos) << shown(v.out.substr(v.out.rfind("\x1b[?1049l")));
    }
}

// Where the environment settles the kind, nothing is asked.
TEST(TermQuery, NothingAskedWhereTheEnvironmentSays) {
    for (std::vector<std::string> env : {std::vector<std::string>{"TERM=mlterm"}, {"TERM=xterm-kitty"},
                                         {"TERM=tmux-256color", "TMUX=/tmp/x,1,0"}, {"TERM=xterm", "STY=1.x"},
                                         {"TERM=linux"}}) {
        SCOPED_TRACE(env[0]);
        viewer v(env, 120, 40, {"--terminal"});
        ASSERT_GT(v.pid, 0);
        ASSERT_TRUE(v.read_until(first_picture)) << "no picture";
        v.key("q");
        EXPECT_EQ(describe(v.finish()), "exit 0");
        EXPECT_EQ(v.out.find("\x1b[c"), std::string::npos) << "asked";
    }
}
