// reader_tests.cpp -- the mesh reader's child: walled in by the kernel before it reads, and every
// input, whatever its shape, converted or refused within the child's limits.
#include "convert_lib.h"
#include "devnode.h"
#include "test_files.h"
#include "core_support.h"
#include "reader_sandbox.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// True when the child's wait status says the probe's attempt was refused: it ended 0 (the call
// failed) or the filter ended it.
bool refused(int st) { return (WIFEXITED(st) && WEXITSTATUS(st) == 0) || WIFSIGNALED(st); }

}  // namespace

// Each attempt in a walled-in child of its own: refused (or the child ended), with Landlock and
// without it (a kernel that lacks it), while reading the input's own folder still works.
TEST(ReaderWalls, AChildTakenOverReachesNothing) {
    std::string in = text_file("v 0 0 0\n", "in.obj"), dir = fs::path(in).parent_path();
    std::string beside = dir + "/beside.bin", outside = text_file("secret", "outside.txt");
    std::ofstream(beside) << "x";
    struct c {
        const char *name;
        bool needs_landlock;
        std::function<int()> probe;  // 0 when refused
    };
    std::vector<c> cases = {
        {"reading outside the folder", true, [&] { return open(outside.c_str(), O_RDONLY) >= 0; }},
        {"listing outside the folder", true, [&] {
             return open(fs::path(outside).parent_path().c_str(), O_RDONLY | O_DIRECTORY) >= 0;
         }},
        {"writing a file beside the input", false,
         [&] { return open((dir + "/new.bin").c_str(), O_WRONLY | O_CREAT, 0644) >= 0; }},
        {"writing a file that exists", false, [&] { return open(beside.c_str(), O_RDWR) >= 0; }},
        {"emptying a file", false, [&] { return open(beside.c_str(), O_RDONLY | O_TRUNC) >= 0; }},
        {"removing a file", false, [&] { return unlink(beside.c_str()) == 0; }},
        {"renaming a file", false, [&] { return rename(beside.c_str(), (dir + "/moved").c_str()) == 0; }},
        {"opening an internet socket", false, [] { return socket(AF_INET, SOCK_STREAM, 0) >= 0; }},
        {"opening a local socket", false, [] { return socket(AF_UNIX, SOCK_STREAM, 0) >= 0; }},
        {"running a program", false,
         [] {
             execl("/bin/false", "false", (char *)nullptr);
             return 0;
         }},
        {"signalling its parent", false, [] { return kill(getppid(), 0) == 0; }},
        {"a new namespace", false, [] { return unshare(CLONE_NEWUSER) == 0; }},
        {"changing its id", false, [] { return setuid(getuid()) == 0; }},
    };
    for (bool landlock : {true, false}) {
        for (auto &k : cases) {
            SCOPED_TRACE(std::string(k.name) + (landlock ? "" : ", no Landlock"));
            if (k.needs_landlock && (!landlock || landlock_abi() == 0))
                continue;  // without Landlock only the reader's own file system keeps it in
            int st = conv_reader_probe(in, k.probe, landlock);
            EXPECT_TRUE(refused(st)) << "status " << st;
        }
        // What the reader needs still works: reading beside the input, memory, its own signals.
        int st = conv_reader_probe(in, [&] {
            char b[4];
            int fd = open(beside.c_str(), O_RDONLY);
            std::vector<char> big(64 << 20, 1);
            return fd >= 0 && read(fd, b, sizeof b) == 1 && big[12345] == 1 && kill(getpid(), 0) == 0 ? 0 : 1;
        }, landlock);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st;
    }
    EXPECT_EQ(slurp(beside), "x");
    EXPECT_FALSE(fs::exists(dir + "/new.bin"));
}

// A running reader, as the kernel sees it: no new privileges, a seccomp filter.
TEST(ReaderWalls, RunningReaderShowsItsWalls) {
    std::string in = text_file("version 1\nnodes", "loop.smd"), out = fs::path(in).parent_path() / "o.bin";
    int null = discard_fd(fs::path(in).parent_path());
    pid_t conv = fork();
    ASSERT_GE(conv, 0);
    if (conv == 0) {
        dup2(null, 1);
        dup2(null, 2);
        execl(CONVERT_BIN, CONVERT_BIN, in.c_str(), out.c_str(), (char *)nullptr);
        _exit(127);
    }
    close(null);
    // The converter's child, looked for in /proc until it has walled itself in.
    std::string status;
    for (int tries = 0; tries < 200 && status.find("Seccomp:\t2") == std::string::npos; tries++) {
        for (auto &e : fs::directory_iterator("/proc")) {
            std::string s = slurp(e.path().string() + "/status");
            if (s.find("\nPPid:\t" + std::to_string(conv) + "\n") != std::string::npos)
                status = s;
        }
        if (status.find("Seccomp:\t2") == std::string::npos)
            usleep(50000);
    }
    kill(conv, SIGKILL);
    int st;
    waitpid(conv, &st, 0);
    EXPECT_NE(status.find("\nNoNewPrivs:\t1\n"), std::string::npos) << status;
    EXPECT_NE(status.find("\nSeccomp:\t2\n"), std::string::npos) << status;
}

namespace {

// Shapes that make some simplifications take time growing with the square of their size.
std::string obj_of(const std::vector<float> &v, const std::vector<int> &f) {
    std::string s;
    char line[96];
    for (size_t k = 0; k < v.size(); k += 3) {
        snprintf(line, sizeof line, "v %.7g %.7g %.7g\n", v[k], v[k + 1], v[k + 2]);
        s += line;
    }
    for (size_t k = 0; k < f.size(); k += 3) {
        snprintf(line, sizeof line, "f %d %d %d\n", f[k] + 1, f[k + 1] + 1, f[k + 2] + 1);
        s += line;
    }
    return s;
}

std::string shape(const std::string &kind, int n) {
    std::vector<float> v;
    std::vector<int> f;
    auto ring = [&](float z, float r) {
        for (int i = 0; i < n; i++) {
            double t = 2 * M_PI * i / n;
            v.insert(v.end(), {float(r * cos(t)), float(r * sin(t)), z});
        }
    };
    if (kind == "fan") {  // a cone of n faces around one apex
        v = {0, 0, 1};
        ring(0, 1);
        for (int i = 0; i < n; i++)
            f.insert(f.end(), {0, 1 + i, 1 + (i + 1) % n});
    } else if (kind == "book") {  // n faces on one edge
        v = {0, 0, 0, 0, 0, 1};
        ring(0.5f, 1);
        for (int i = 0; i < n; i++)
            f.insert(f.end(), {0, 1, 2 + i});
    } else if (kind == "point") {  // every vertex in one place
        for (int i = 0; i < n; i++)
            v.insert(v.end(), {1, 2, 3});
        for (int i = 0; i + 2 < n; i++)
            f.insert(f.end(), {i, i + 1, i + 2});
    } else {  // slivers: a long strip a millionth as wide, folded at every face
        for (int i = 0; i < n; i++)
            v.insert(v.end(), {float(i), float(i % 2) * 1e-6f, float(i % 3) * 1e-6f});
        for (int i = 0; i + 2 < n; i++)
            f.insert(f.end(), {i, i + 1, i + 2});
    }
    return obj_of(v, f);
}

}  // namespace

// Fans, books, one point and slivers: converted or refused for what they are (a book and a
// ribbon a millionth as wide keep no shape within the budget), never for the time they took.
TEST(ReaderBounds, HostileShapesEndByWhatTheyAre) {
    struct c {
        const char *kind;
        int n;
        const char *refusal;  // nullptr: converted
    };
    for (c k : {c{"fan", 40000, nullptr}, c{"book", 40000, "no simplification of it within the budget"},
                c{"point", 40000, "every triangle in it has zero area"},
                c{"sliver", 40000, "no simplification of it within the budget"}}) {
        SCOPED_TRACE(k.kind);
        std::string in = text_file(shape(k.kind, k.n), (std::string(k.kind) + ".obj").c_str());
        conv_opts o;
        o.quiet = true;
        std::vector<unsigned char> img;
        std::string err;
        bool ok = convert_file(in, o, &img, &err);
        EXPECT_EQ(ok, k.refusal == nullptr) << err;
        if (k.refusal) {
            EXPECT_NE(err.find(k.refusal), std::string::npos) << err;
        }
    }
}

// Work past the CPU limit ends the child, and the refusal names the limit.
TEST(ReaderBounds, TheCpuLimitIsNamed) {
    std::string in = text_file("version 1\nnodes", "loop.smd");
    conv_opts o;
    o.quiet = true;
    o.cpu_limit = 1;
    std::vector<unsigned char> img;
    std::string err;
    EXPECT_FALSE(convert_file(in, o, &img, &err));
    EXPECT_EQ(err, in + ": cannot read it as a mesh: the reader used up its 1 second of CPU time on it; the file is "
                        "damaged, cut short, or not in the format its name says");
}
