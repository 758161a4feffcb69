// robust_files.cpp -- bad model files and paths through the real flatspin-record and
// flatspin binaries.
//
// Each row runs the recorder as its own process, stdin at its end, with a time bound, and
// expects the program's one message on stderr, status 1, no frame, no key wait, and in the
// trace the text mode and then page 0 restored right before the message is printed. The
// same rows then run the viewer on a terminal of its own (a pseudo-terminal, no graphical
// display): the message must follow the terminal's return from the picture, the process
// must end by itself without a key, and the terminal's settings must be as they were.
#include "devnode.h"
#include "seeds.h"
#include "test_files.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <limits>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <poll.h>
#include <pty.h>
#include <utmp.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int nobody = 65534;  // uid and gid the unreadable-file row runs as, when root

struct proc_out {
    int status = -1;        // exit status; -1 when killed or not started
    bool timed_out = false;
    std::string err;
};

// In a forked child: becomes nobody when as_nobody, then runs args; never returns. Status 126:
// the system does not let this process become nobody; 127: args[0] could not be run.
[[noreturn]] void exec_child(const std::vector<std::string> &args, bool as_nobody) {
    if (as_nobody && (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0))
        _exit(126);
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

// Runs argv with stdin at /dev/null, stdout discarded beside err_path and stderr into it, as the
// user nobody when as_nobody; kills it after limit.
proc_out run_bounded(const std::vector<std::string> &args, const std::string &err_path, bool as_nobody,
                     std::chrono::seconds limit = std::chrono::seconds(30)) {
    proc_out o;
    int out = discard_fd(std::filesystem::path(err_path).parent_path());
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        exec_child(args, as_nobody);
    }
    close(out);
    auto end = std::chrono::steady_clock::now() + limit;
    int st = 0;
    for (;;) {
        pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid)
            break;
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            o.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!o.timed_out && WIFEXITED(st))
        o.status = WEXITSTATUS(st);
    o.err = slurp(err_path);
    return o;
}

// Runs argv on a pseudo-terminal of its own (80 x 24, no graphical display), as nobody when
// as_nobody, reading all it writes into screen; kills it after limit. before and after are
// the terminal's settings as the program found them and as it left them.
proc_out run_on_tty(const std::vector<std::string> &args, bool as_nobody, std::string *screen,
                    termios *before, termios *after, std::chrono::seconds limit = std::chrono::seconds(30)) {
    proc_out o;
    int master = -1, slave = -1;
    winsize ws{24, 80, 0, 0};
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
        o.err = std::string("openpty: ") + strerror(errno);
        return o;
    }
    tcgetattr(slave, before);
    pid_t pid = fork();
    if (pid == 0) {
        close(master);
        if (login_tty(slave) != 0)
            _exit(125);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        setenv("TERM", "xterm-256color", 1);
        exec_child(args, as_nobody);
    }
    // The slave stays open here, so its settings can be read once the program is gone.
    auto end = std::chrono::steady_clock::now() + limit;
    int st = 0;
    bool done = false;
    for (;;) {
        pollfd pf{master, POLLIN, 0};
        if (poll(&pf, 1, done ? 0 : 10) > 0 && (pf.revents & POLLIN)) {
            char buf[4096];
            ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) {
                screen->append(buf, size_t(n));
                continue;
            }
        }
        if (done)
            break;  // exited, and nothing is left to read
        if (waitpid(pid, &st, WNOHANG) == pid) {
            done = true;
        } else if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            o.timed_out = true;
            break;
        }
    }
    if (!o.timed_out && WIFEXITED(st))
        o.status = WEXITSTATUS(st);
    tcgetattr(slave, after);
    close(slave);
    close(master);
    return o;
}

bool same_settings(const termios &a, const termios &b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

struct scratch {
    std::string dir;
    scratch() {
        char t[] = "/tmp/flatspin-robust-XXXXXX";
        dir = mkdtemp(t);
        chmod(dir.c_str(), 0777);  // the unreadable-file row writes its trace here as nobody
    }
    ~scratch() { std::filesystem::remove_all(dir); }
    // A copy of the program at bin that the user nobody can run: the build tree may be in a
    // folder only its owner can enter (a clone in /root, mode 0700).
    std::string runnable(const std::string &bin) const {
        std::string copy = dir + "/" + std::filesystem::path(bin).filename().string();
        std::error_code ec;
        std::filesystem::copy_file(bin, copy, std::filesystem::copy_options::overwrite_existing, ec);
        if (ec)
            ADD_FAILURE() << "copy " << bin << ": " << ec.message();
        chmod(copy.c_str(), 0755);
        return copy;
    }
    std::string put(const std::string &name, const bytes &b, mode_t mode = 0644) const {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary).write((const char *)b.data(), std::streamsize(b.size()));
        chmod(path.c_str(), mode);
        return path;
    }
};

struct row {
    std::string name;
    std::string path;  // empty: no argument at all
    std::string reason;  // after "Bad model file PATH: "; empty for the open failure
    bool as_nobody = false;
};

// The table of bad files and paths, made in s.
std::vector<row> bad_rows(const scratch &s) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> tri = {0, 0, 0, 0, 50, 0, 50, 0, 0};
    std::string fifo = s.dir + "/fifo.bin";
    if (mkfifo(fifo.c_str(), 0666) != 0)
        ADD_FAILURE() << "mkfifo: " << strerror(errno);
    bytes limit = limit_model();
    bytes at_64k = limit;
    at_64k.resize(65536, 0);
    bool root = geteuid() == 0;

    std::vector<row> rows = {
        {"no argument", "", ""},
        {"a missing path", s.dir + "/missing.bin", ""},
        {"a directory", s.dir, ""},
        {"a file without read permission", s.put("locked.bin", obj_file(tri, {0, 1, 2}), 0), "", root},
        {"a FIFO", fifo, ""},
        {"/dev/null", "/dev/null", ""},
        {"0 bytes", s.put("empty.bin", {}), "empty"},
        {"3 bytes", s.put("three.bin", {0, 0, 0x40}), "3 bytes, too short for the vertex count"},
        {"a vertex count past the end", s.put("v_past.bin", raw_floats({100, 0, 0, 0})),
         "100 vertices need 1208 bytes, the file has 16"},
        {"a face count past the end", s.put("f_past.bin", raw_floats({3, 0, 0, 0, 0, 50, 0, 50, 0, 0, 5, 0, 1, 2})),
         "3 vertices and 5 faces need 104 bytes, the file has 56"},
        {"a NaN vertex count", s.put("v_nan.bin", raw_floats({nan, 0, 0})),
         "the vertex count is not a finite number"},
        {"an infinite vertex count", s.put("v_inf.bin", raw_floats({-inf, 0, 0})),
         "the vertex count is not a finite number"},
        {"a NaN face count", s.put("f_nan.bin", raw_floats({0, nan, 0})), "the face count is not a finite number"},
        {"an infinite face count", s.put("f_inf.bin", raw_floats({0, inf, 0})),
         "the face count is not a finite number"},
        {"a negative vertex count", s.put("v_neg.bin", raw_floats({-3, 0, 0, 0})),
         "the vertex count -3 is negative"},
        {"a negative face count", s.put("f_neg.bin", raw_floats({0, -1.5f, 0, 0})), "the face count -1 is negative"},
        {"a vertex number out of range", s.put("v_range.bin", obj_file(tri, {0, 1, 2, 0, 2, 3})),
         "face 1 names vertex 3 of 3"},
        {"a negative vertex number", s.put("v_minus.bin", obj_file(tri, {0, -1, 2})),
         "face 0 names vertex -1 of 3"},
        {"a NaN vertex number", s.put("n_nan.bin", obj_file(tri, {0, 1, nan})),
         "face 0 has a vertex number that is not a finite number"},
        {"a NaN coordinate", s.put("c_nan.bin", obj_file({0, 0, 0, 0, 50, 0, 50, nan, 0}, {0, 1, 2})),
         "vertex 2 has a coordinate that is not a finite number"},
        {"an infinite coordinate", s.put("c_inf.bin", obj_file({0, 0, inf, 0, 50, 0, 50, 0, 0}, {0, 1, 2})),
         "vertex 0 has a coordinate that is not a finite number"},
        {"a file of exactly 65,536 bytes", s.put("64k.bin", at_64k),
         "65536 bytes; a model file is shorter than 65536 bytes"},
    };
    return rows;
}

}  // namespace

TEST(BadFiles, RefusedWithTheirMessageByTheRecorder) {
    scratch s;
    std::vector<row> rows = bad_rows(s);
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        std::string trace = s.dir + "/trace.jsonl", errf = s.dir + "/stderr.txt";
        std::vector<std::string> args = {r.as_nobody ? s.runnable(RECORD_BIN) : RECORD_BIN, "--frames", "3",
                                         "--time", "1", "--trace", trace};
        if (!r.path.empty())
            args.push_back(r.path);
        unlink(trace.c_str());  // made afresh by each run, as nobody too
        proc_out o = run_bounded(args, errf, r.as_nobody);
        if (r.path.empty()) {
            // The recorder, unlike the program, wants its model: no run at all without one.
            EXPECT_EQ(o.status, 2);
            EXPECT_EQ(o.err, "flatspin-record: no MODEL given; try 'flatspin-record --help'\n");
            EXPECT_FALSE(std::ifstream(trace).good());
            continue;
        }
        ASSERT_FALSE(o.timed_out) << "no end within the time bound";
        if (o.status == 126 && r.as_nobody) {
            printf("skipped \"%s\": cannot run as nobody to lose the right to read it\n", r.name.c_str());
            continue;
        }
        ASSERT_NE(o.status, 127) << "could not run " << args[0];
        std::string shown = r.path.empty() ? "(null)" : r.path;
        std::string msg = r.reason.empty() ? "Can`t open file " + shown : "Bad model file " + shown + ": " + r.reason;
        EXPECT_EQ(o.status, 1);
        std::vector<std::string> err = lines(o.err);
        EXPECT_NE(std::find(err.begin(), err.end(), msg), err.end()) << "stderr:\n" << o.err;

        std::vector<std::string> t = lines(slurp(trace));
        auto at = [&](const std::string &what) {
            for (size_t k = 0; k < t.size(); k++)
                if (t[k].find(what) != std::string::npos)
                    return long(k);
            return -1L;
        };
        long pr = at("\"op\":\"print\"");
        ASSERT_GE(pr, 2) << "no message in the trace";
        EXPECT_EQ(t[size_t(pr - 2)], "{\"op\":\"int10\",\"ah\":0,\"al\":3,\"bh\":0}");
        EXPECT_EQ(t[size_t(pr - 1)], "{\"op\":\"int10\",\"ah\":5,\"al\":0,\"bh\":0}");
        EXPECT_EQ(at("keywait"), -1);
        EXPECT_EQ(at("\"op\":\"frame\""), -1);
        EXPECT_EQ(t.back(), "{\"op\":\"exit\",\"status\":1}");
    }
}

TEST(BadFiles, RefusedWithTheirMessageByTheViewerOnATerminal) {
    scratch s;
    const std::string leave_picture = "\x1b[?1049l", enter_picture = "\x1b[?1049h";
    for (const row &r : bad_rows(s)) {
        SCOPED_TRACE(r.name);
        std::vector<std::string> args = {r.as_nobody ? s.runnable(VIEWER_BIN) : VIEWER_BIN};
        if (!r.path.empty())
            args.push_back(r.path);
        std::string screen;
        termios before{}, after{};
        proc_out o = run_on_tty(args, r.as_nobody, &screen, &before, &after);
        ASSERT_FALSE(o.timed_out) << "no end within the time bound: a key wait?\n" << screen;
        if (o.status == 126 && r.as_nobody) {
            printf("skipped \"%s\": cannot run as nobody to lose the right to read it\n", r.name.c_str());
            continue;
        }
        ASSERT_NE(o.status, 127) << "could not run " << args[0];
        ASSERT_NE(o.status, -1) << "no terminal: " << o.err;
        std::string shown = r.path.empty() ? "(null)" : r.path;
        std::string msg = r.reason.empty() ? "Can`t open file " + shown : "Bad model file " + shown + ": " + r.reason;
        EXPECT_EQ(o.status, 1);
        size_t at = screen.find(msg), in = screen.find(enter_picture), out = screen.rfind(leave_picture);
        ASSERT_NE(at, std::string::npos) << "no message on the terminal:\n" << screen;
        ASSERT_NE(in, std::string::npos) << "the picture was never shown";
        ASSERT_NE(out, std::string::npos) << "the terminal never left the picture";
        EXPECT_LT(in, out);
        EXPECT_LT(out, at) << "the message came before the terminal left the picture";
        EXPECT_TRUE(same_settings(before, after)) << "the terminal's settings were not restored";
    }
}
