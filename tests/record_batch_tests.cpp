// record_batch_tests.cpp -- the recorder's thumbnail (the picture the program shows from the
// three-quarter view, cropped and scaled) and its runs over several models with --out-dir
// (outputs named after each, the refusals listed, the progress bar), through the real binary.
#include "core_support.h"
#include "test_files.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct run_res {
    int status = -1;  // -1: killed or timed out
    std::string err;  // stderr (with a terminal: everything it wrote)
};

// Runs the recorder in dir with args, stdin and stdout on files of a private folder; on a
// pseudo-terminal of 100 columns as stderr when tty. Bounded at 120 s.
run_res record(const std::vector<std::string> &args, const std::string &dir = "", bool tty = false) {
    std::string d = tmpdir(), errf = d + "/stderr", outf = d + "/stdout";
    put(d + "/stdin", "");
    int master = -1;
    winsize ws{24, 100, 0, 0};
    pid_t pid = tty ? forkpty(&master, nullptr, nullptr, &ws) : fork();
    if (pid == 0) {
        int i = open((d + "/stdin").c_str(), O_RDONLY);
        int o = open(outf.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(i, 0);
        dup2(o, 1);
        if (!tty) {
            int e = open(errf.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(e, 2);
        }
        if (!dir.empty() && chdir(dir.c_str()) != 0)
            _exit(126);
        std::vector<char *> av{const_cast<char *>(RECORD_BIN)};
        for (const std::string &a : args)
            av.push_back(const_cast<char *>(a.c_str()));
        av.push_back(nullptr);
        execv(RECORD_BIN, av.data());
        _exit(127);
    }
    run_res r;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int st = 0;
    for (;;) {
        if (tty) {
            pollfd pf{master, POLLIN, 0};
            if (poll(&pf, 1, 10) > 0) {
                char buf[4096];
                ssize_t n = read(master, buf, sizeof buf);
                if (n > 0)
                    r.err.append(buf, size_t(n));
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (waitpid(pid, &st, WNOHANG) == pid)
            break;
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            st = -1;
            break;
        }
    }
    if (tty) {
        char buf[4096];
        ssize_t n;
        while ((n = read(master, buf, sizeof buf)) > 0)
            r.err.append(buf, size_t(n));
        close(master);
    } else {
        r.err = slurp(errf);
    }
    if (st != -1 && WIFEXITED(st))
        r.status = WEXITSTATUS(st);
    fs::remove_all(d);
    return r;
}

std::string model(const char *name) { return std::string(MODELS_DIR) + "/" + name; }

// A PNG's pixels as gray levels; error set when it is not a palette image of gray entries.
struct image {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    std::string error;
};

image read_png(const std::string &path) {
    image im;
    png_image pi{};
    pi.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&pi, path.c_str())) {
        im.error = "not a PNG";
        return im;
    }
    if (!(pi.format & PNG_FORMAT_FLAG_COLORMAP)) {
        im.error = "not a palette image";
        png_image_free(&pi);
        return im;
    }
    pi.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(pi));
    if (!png_image_finish_read(&pi, nullptr, rgb.data(), 0, nullptr)) {
        im.error = "cannot decode";
        return im;
    }
    im.w = int(pi.width), im.h = int(pi.height);
    for (size_t k = 0; k < rgb.size(); k += 3) {
        if (rgb[k] != rgb[k + 1] || rgb[k] != rgb[k + 2])
            im.error = "a colour that is not gray";
        im.px.push_back(rgb[k]);
    }
    return im;
}

// The thumbnail as it must be, worked out here from a raw frame (display memory; the
// program's palette is the gray ramp, entry i at level i / 4): the box of pixels that are not
// black, 1.2 times as tall per pixel as wide, scaled to fill s x s, centred on black, each
// pixel the display pixel under its centre.
std::vector<uint8_t> thumb_of(const std::string &raw, int s) {
    auto level = [&](int x, int y) {
        int six = (unsigned char)raw[size_t(y) * 320 + size_t(x)] >> 2;
        return uint8_t((six * 255 + 31) / 63);
    };
    int x0 = 320, y0 = 200, x1 = -1, y1 = -1;
    for (int y = 0; y < 200; y++)
        for (int x = 0; x < 320; x++)
            if (level(x, y)) {
                x0 = std::min(x0, x), x1 = std::max(x1, x);
                y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
    // Width to height 5w : 6h; the shorter side rounded to the nearest pixel, halves up.
    long w = x1 - x0 + 1, h = y1 - y0 + 1;
    int ow = s, oh = s;
    if (5 * w >= 6 * h)
        oh = std::max(1, int((12 * s * h + 5 * w) / (10 * w)));
    else
        ow = std::max(1, int((10 * s * w + 6 * h) / (12 * h)));
    int ox = (s - ow) / 2, oy = (s - oh) / 2;
    std::vector<uint8_t> px(size_t(s) * s, 0);
    for (int y = 0; y < oh; y++)
        for (int x = 0; x < ow; x++)
            px[size_t(oy + y) * s + ox + x] =
                level(x0 + int((2 * x + 1) * w / (2 * ow)), y0 + int((2 * y + 1) * h / (2 * oh)));
    return px;
}

// A small closed mesh as OBJ text (a tetrahedron, wound outward).
const char *tetra_obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n";

}  // namespace

// The thumbnail is picture 11 of the spin at clock 26489, whatever --time says, cropped to
// what is not black and scaled to fill the square: checked pixel for pixel against the raw
// frames of a run on that clock, for models whose boxes are wide, tall and small, and sizes
// from 1 pixel up.
TEST(RecorderThumbnail, IsTheProgramsPictureCroppedAndScaledToTheSquare) {
    std::string d = tmpdir();
    put(d + "/tetra.obj", tetra_obj);
    struct c {
        std::string model;
        int size;
    };
    std::vector<c> cases = {{model("torus.bin"), 256}, {model("knot.bin"), 97}, {model("jack.bin"), 1},
                            {d + "/tetra.obj", 128},   {model("cube.bin"), 300}};
    for (const c &k : cases) {
        SCOPED_TRACE(k.model + " at " + std::to_string(k.size));
        fs::remove_all(d + "/raw");
        run_res frames = record({"--time", "26489", "--frames", "12", "--raw", d + "/raw", "--", k.model});
        ASSERT_EQ(frames.status, 0) << frames.err;
        run_res t = record({"--thumbnail", d + "/t.png", "--size", std::to_string(k.size), "--time", "5", k.model});
        ASSERT_EQ(t.status, 0) << t.err;
        EXPECT_EQ(t.err.find("axis"), std::string::npos) << "a thumbnail alone draws no spin of the clock: " << t.err;
        image im = read_png(d + "/t.png");
        ASSERT_EQ(im.error, "");
        ASSERT_EQ(im.w, k.size);
        ASSERT_EQ(im.h, k.size);
        std::vector<uint8_t> want = thumb_of(slurp(d + "/raw/frame_00011.raw"), k.size);
        EXPECT_TRUE(im.px == want) << "the thumbnail differs from picture 11, cropped and scaled";
        if (k.size >= 256) {  // enlarged, it fills the square: both ends of the longer side show
            bool left = false, right = false, top = false, bottom = false;
            for (int i = 0; i < k.size; i++) {
                left |= im.px[size_t(i) * k.size] != 0, right |= im.px[size_t(i) * k.size + k.size - 1] != 0;
                top |= im.px[size_t(i)] != 0, bottom |= im.px[size_t(k.size - 1) * k.size + i] != 0;
            }
            EXPECT_TRUE((left && right) || (top && bottom));
        }
    }
    fs::remove_all(d);
}

// With other outputs the thumbnail comes from its own run: the GIF is that of the clock given,
// byte for byte as without it, and the thumbnail the same as alone. A file:// URI names the
// model as a path does.
TEST(RecorderThumbnail, BesideOtherOutputsAndFromAFileUri) {
    std::string d = tmpdir();
    fs::create_directory(d + "/a b%");
    put(d + "/a b%/tetra.obj", tetra_obj);
    std::string in = d + "/a b%/tetra.obj", uri = "file://" + d + "/a%20b%25/tetra.obj";
    ASSERT_EQ(record({"--time", "1000", "-o", d + "/alone.gif", in}).status, 0);
    ASSERT_EQ(record({"--thumbnail", d + "/alone.png", in}).status, 0);
    run_res both = record({"--time", "1000", "-o", d + "/both.gif", "--thumbnail", d + "/both.png", in});
    ASSERT_EQ(both.status, 0) << both.err;
    EXPECT_EQ(slurp(d + "/both.gif"), slurp(d + "/alone.gif"));
    EXPECT_EQ(slurp(d + "/both.png"), slurp(d + "/alone.png"));
    run_res u = record({"--thumbnail", d + "/uri.png", uri});
    ASSERT_EQ(u.status, 0) << u.err;
    EXPECT_EQ(slurp(d + "/uri.png"), slurp(d + "/alone.png"));
    run_res local = record({"--thumbnail", d + "/local.png", "file://localhost" + d + "/a%20b%25/tetra.obj"});
    EXPECT_EQ(local.status, 0) << local.err;
    fs::remove_all(d);
}

// What cannot make a thumbnail ends with status 1 and one line, and leaves nothing: no file
// under the name (an existing one stays as it was), no temporary beside it.
TEST(RecorderThumbnail, RefusalsLeaveNothingBehind) {
    std::string d = tmpdir();
    put(d + "/empty.stl", "");
    put(d + "/junk.obj", "this is no mesh\n");
    put(d + "/cut.stl", std::string(80, '\0') + std::string("\x10\0\0\0", 4) + std::string(100, '\1'));
    put(d + "/bad.bin", std::string("\0\0\0\0", 4));
    // One face of zero area: a model the program shows as nothing at all.
    put(d + "/flat.bin", model_file({0, 0, 0, 10, 0, 0, 20, 0, 0}, {0, 1, 2}));
    fs::create_directory(d + "/folder.stl");
    struct c {
        std::string arg, says;
    };
    std::vector<c> cases = {{d + "/empty.stl", "empty.stl"},
                            {d + "/junk.obj", "junk.obj"},
                            {d + "/cut.stl", "cut.stl"},
                            {d + "/bad.bin", "Bad model file"},
                            {d + "/flat.bin", "nothing of the model shows"},
                            {d + "/folder.stl", "folder.stl"},
                            {d + "/missing.obj", "missing.obj"},
                            {"file://elsewhere" + d + "/junk.obj", "not a file on this machine"},
                            {"file://" + d + "/junk%00.obj", "NUL"}};
    fs::create_directory(d + "/out");
    put(d + "/out/kept.png", "an older thumbnail");
    for (const c &k : cases) {
        SCOPED_TRACE(k.arg);
        for (const char *name : {"new.png", "kept.png"}) {
            run_res r = record({"--thumbnail", d + "/out/" + name, "--size", "64", "--", k.arg});
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.find(k.says), std::string::npos) << r.err;
            std::vector<std::string> left;
            for (auto &e : fs::directory_iterator(d + "/out"))
                left.push_back(e.path().filename().string());
            EXPECT_EQ(left, std::vector<std::string>{"kept.png"});
            EXPECT_EQ(slurp(d + "/out/kept.png"), "an older thumbnail");
        }
    }
    fs::remove_all(d);
}

TEST(RecorderBatch, UsageErrors) {
    std::vector<std::vector<std::string>> cases = {
        {"torus", "cube"},                                // several models need --out-dir
        {"--out-dir", "x"},                               // and --out-dir a model
        {"--out-dir", "x", "-o", "a.gif", "torus"},       // outputs of one run
        {"--out-dir", "x", "--thumbnail", "a.png", "torus"},
        {"--out-dir", "x", "--make", "gif,jpeg", "torus"},
        {"--out-dir", "x", "--size", "64", "torus"},      // a size with no thumbnail made
        {"--out-dir", "x", "-j", "0", "torus"},
        {"-j", "2", "torus"},                             // -j is for --out-dir
        {"--make", "gif", "torus"},
        {"--size", "64", "-o", "a.gif", "torus"},
        {"--thumbnail", "a.png", "--size", "0", "torus"},
    };
    std::string d = tmpdir();
    for (auto &args : cases) {
        std::string line;
        for (auto &a : args)
            line += a + " ";
        SCOPED_TRACE(line);
        run_res r = record(args, d);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("try 'flatspin-record --help'"), std::string::npos) << r.err;
        EXPECT_TRUE(fs::is_empty(d)) << "a usage error made something";
    }
    fs::remove_all(d);
}

// Every model gets one output of each kind asked, named after it, the same bytes as a single
// run with the same options makes; a refused model, or one whose outputs' names are taken
// by an earlier one, is listed at the end and the others are made; status 1 then.
TEST(RecorderBatch, OutputsNamedAfterEachAsASingleRunMakesThem) {
    std::string d = tmpdir();
    fs::create_directories(d + "/in/other");
    put(d + "/in/tetra.obj", tetra_obj);
    put(d + "/in/other/tetra.stl", "solid x\nendsolid x\n");
    put(d + "/in/junk.stl", "not a mesh");
    put(d + "/in/-dash.bin", slurp(model("gem.bin")));
    fs::copy_file(model("cube.bin"), d + "/in/cube copy.bin");
    std::vector<std::string> opts = {"--time", "77", "--frames", "5", "--scale", "2", "--size", "40"};
    std::vector<std::string> args = {"--out-dir", d + "/out", "--make", "gif,png", "--make", "thumbnail", "-j", "3"};
    args.insert(args.end(), opts.begin(), opts.end());
    for (const char *in : {"in/tetra.obj", "torus", "in/junk.stl", "in/other/tetra.stl", "in/-dash.bin",
                           "in/cube copy.bin", "torus"})
        args.push_back(in);
    run_res r = record(args, d);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("2 of 7 models not recorded"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("in/junk.stl"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("in/other/tetra.stl\n    its outputs would have the names of in/tetra.obj's"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("axis"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("["), std::string::npos) << "no progress bar off a terminal: " << r.err;

    std::vector<std::string> made;
    for (auto &e : fs::directory_iterator(d + "/out"))
        made.push_back(e.path().filename().string());
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, (std::vector<std::string>{"-dash", "-dash.gif", "-dash.png", "cube copy", "cube copy.gif",
                                              "cube copy.png", "tetra", "tetra.gif", "tetra.png", "torus",
                                              "torus.gif", "torus.png"}));
    for (const char *in : {"in/tetra.obj", "torus", "in/-dash.bin", "in/cube copy.bin"}) {
        SCOPED_TRACE(in);
        std::string base = fs::path(in).stem().string(), one = d + "/one";
        std::vector<std::string> single = {"-o", one + ".gif", "--png", one, "--thumbnail", one + ".png"};
        single.insert(single.end(), opts.begin(), opts.end());
        single.insert(single.end(), {"--", in});
        ASSERT_EQ(record(single, d).status, 0);
        EXPECT_EQ(slurp(d + "/out/" + base + ".gif"), slurp(one + ".gif"));
        EXPECT_EQ(slurp(d + "/out/" + base + ".png"), slurp(one + ".png"));
        for (int n = 0; n < 5; n++) {
            std::string f = "/frame_0000" + std::to_string(n) + ".png";
            EXPECT_EQ(slurp(d + "/out/" + base + f), slurp(one + f)) << f;
        }
        EXPECT_FALSE(fs::exists(d + "/out/" + base + "/frame_00005.png"));
        fs::remove_all(one);
        fs::remove(one + ".gif");
        fs::remove(one + ".png");
    }
    // All recorded: status 0 and not a word off a terminal; the folder is made when missing.
    run_res ok = record({"--out-dir", d + "/out2", "--frames", "2", "torus", "cube"}, d);
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.err, "");
    EXPECT_TRUE(fs::exists(d + "/out2/torus.gif") && fs::exists(d + "/out2/cube.gif"));
    fs::remove_all(d);
}

// No output may replace one of the models: a frame file among the models in a frames
// folder, or the model itself, refuses that model only.
TEST(RecorderBatch, NoOutputReplacesAModel) {
    std::string d = tmpdir();
    fs::create_directories(d + "/out/cube");
    fs::copy_file(model("knot.bin"), d + "/out/cube/frame_00001.png");
    fs::copy_file(model("star.bin"), d + "/out/star.gif");
    std::string knot = slurp(d + "/out/cube/frame_00001.png"), star = slurp(d + "/out/star.gif");
    run_res r = record({"--out-dir", "out", "--make", "png,gif", "--frames", "3", "cube", "out/cube/frame_00001.png",
                        "out/star.gif"},
                       d);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("cube\n    its frames would go where the model out/cube/frame_00001.png is"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("out/star.gif\n"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(d + "/out/cube/frame_00001.png"), knot);
    EXPECT_EQ(slurp(d + "/out/star.gif"), star);
    // The model named like a frame was recorded: its own outputs are frame_00001.gif and a folder.
    EXPECT_TRUE(fs::exists(d + "/out/frame_00001.gif")) << r.err;
    fs::remove_all(d);
}

// On a terminal a bar shows the models done, the current one and the time left, and is
// cleared for a last line; --quiet draws none of it.
TEST(RecorderBatch, ProgressBarOnATerminalOnly) {
    std::string d = tmpdir();
    std::vector<std::string> args = {"--out-dir", d + "/out", "-j", "1", "--frames", "1500", "torus", "knot", "gem"};
    run_res r = record(args, d, true);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("] 0/3  torus"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("] 1/3  knot"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" left\x1b[K"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\r\x1b[Kflatspin-record: 3 of 3 models recorded in "), std::string::npos) << r.err;
    args.insert(args.begin(), "--quiet");
    run_res q = record(args, d, true);
    EXPECT_EQ(q.status, 0) << q.err;
    EXPECT_EQ(q.err, "");
    fs::remove_all(d);
}

// Ended by a signal, the recorder's runs end too and leave no temporary and no half output.
TEST(RecorderBatch, ASignalEndsEveryRunCleanly) {
    std::string d = tmpdir();
    std::string out = d + "/out";
    // Runs left behind by the recorder would become this process's children, to be seen here.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    pid_t pid = fork();
    if (pid == 0) {
        int n = open((d + "/none").c_str(), O_WRONLY | O_CREAT, 0600);
        dup2(n, 1);
        dup2(n, 2);
        // All three at once whatever the cores: by default a 2-core machine runs two.
        execl(RECORD_BIN, RECORD_BIN, "--out-dir", out.c_str(), "--frames", "100000000", "--make", "gif,png",
              "--jobs", "3", "torus", "knot", "cube", static_cast<char *>(nullptr));
        _exit(127);
    }
    // Once every run has its outputs open (the frames' private folder is made after the
    // GIF's temporary file), the recorder is told to end.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Files come and go under the runs: listed with error codes, never exceptions.
    auto started = [&] {
        int n = 0;
        for (const char *m : {"torus", "knot", "cube"}) {
            std::error_code ec;
            for (fs::directory_iterator e(out + "/" + m, ec), end; !ec && e != end; e.increment(ec))
                n += e->path().filename().string().rfind(".flatspin-", 0) == 0;
        }
        return n;
    };
    while (started() < 3 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(started(), 3);
    kill(pid, SIGTERM);
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM);
    // The recorder ends its runs and waits for them before it ends: the moment it has ended,
    // every file they had begun is gone.
    std::vector<std::string> l;
    std::error_code ec, gone;
    fs::recursive_directory_iterator e(out, ec), end;
    if (ec != std::errc::no_such_file_or_directory) {
        EXPECT_FALSE(ec) << ec.message();
        for (; !ec && e != end; e.increment(ec))
            if (!e->is_directory(gone))
                l.push_back(e->path().string());
        EXPECT_FALSE(ec) << ec.message();
    }
    EXPECT_EQ(l, std::vector<std::string>{});
    // Nor is any run still going.
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    fs::remove_all(d);
}
