// record_tests.cpp -- the recorder's outputs through the real binary: written whole or not at
// all, never over the input or through a link, write errors reported; the GIF's options; the
// GIF's composed frames against the raw pictures.
#include "devnode.h"
#include "test_files.h"
#include "image_out.h"
#include "png_rgb.h"

#include <gif_lib.h>
#include <png.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// What a test can judge about one finished run. If the recorder cannot be started at all, status
// is 127, which no test here expects, so a missing binary cannot pass for a refusal (1) or a usage
// error (2).
struct run_out {
    int status = -1;  // exit status; -1 when killed or timed out
    std::string out, err;
};

// Runs the recorder with args. out_to: a file for stdout (empty: one of ours, read back).
// closed: descriptors to close in the child before exec. Bounded at 120 s.
run_out record(const std::vector<std::string> &args, std::vector<int> closed = {}, std::string out_to = "",
               const std::string &wrap = "") {
    // Output goes to files and not to pipes, so a child that writes a lot cannot block while the
    // parent only polls for its end. With out_to given, out stays empty: the target may be a
    // device that can be read without end.
    std::string d = tmpdir(), errf = d + "/stderr", outf = out_to.empty() ? d + "/stdout" : out_to;
    pid_t pid = fork();
    if (pid == 0) {
        int n = open("/dev/null", O_RDONLY);
        int o = open(outf.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);  // a device ignores O_TRUNC
        int e = open(errf.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(n, 0);
        dup2(o, 1);
        dup2(e, 2);
        // Closed after the dup2 calls, so the recorder really starts without them. open returns
        // the lowest free number, so with 2 closed the first file the recorder opens could become
        // descriptor 2 and collect its messages.
        for (int fd : closed)
            close(fd);
        std::vector<std::string> all;
        // The shell runs wrap followed by "$@": the extra "sh" becomes $0, and the recorder and
        // its arguments become $1 onwards, passed on without being split again. For example, the
        // wrap "ulimit -f 8;" gives: ulimit -f 8; "$@".
        if (!wrap.empty())
            all = {"/bin/sh", "-c", wrap + " \"$@\"", "sh"};
        all.push_back(RECORD_BIN);
        all.insert(all.end(), args.begin(), args.end());
        // The pointers are taken only once all is complete: a later push_back could move the
        // strings and leave av pointing at freed memory.
        std::vector<char *> av;
        for (auto &a : all)
            av.push_back(const_cast<char *>(a.c_str()));
        av.push_back(nullptr);
        execv(av[0], av.data());
        // _exit and not exit: the child is a copy of the test program and must not run its exit
        // handlers or flush its buffered output a second time.
        _exit(127);
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int st = 0;
    // waitpid returns 0 while the child runs and its pid once it is reaped, with the status in st.
    // After a timeout the second, blocking waitpid reaps the killed child; st then tells of a
    // signal, so status stays -1.
    while (waitpid(pid, &st, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run_out r;
    if (WIFEXITED(st))
        r.status = WEXITSTATUS(st);
    // Both files are read before remove_all takes their folder away.
    r.err = slurp(errf);
    if (out_to.empty())
        r.out = slurp(outf);
    fs::remove_all(d);
    return r;
}

std::string model(const char *name) { return std::string(MODELS_DIR) + "/" + name; }

// Write errors are made with a full device node of our own, in a folder of its own (apart
// from the outputs' folders, whose files are read whole: the node's zeros never end). Where
// no node can be made, the tests that need it are skipped.
std::string full_node() { return dev_node(tmpdir(), "full"); }

// Every file under d (relative name -> content); links as "-> target".
std::map<std::string, std::string> tree(const std::string &d) {
    // The map is sorted by name, so two snapshots can be compared entry by entry. The iterator
    // does not descend through links to folders; such a link is one entry.
    std::map<std::string, std::string> t;
    for (auto &e : fs::recursive_directory_iterator(d)) {
        std::string rel = fs::relative(e.path(), d).string();
        // Links are asked about first, because is_regular_file follows them and would store the
        // target's content under the link's name.
        if (e.is_symlink())
            t[rel] = "-> " + fs::read_symlink(e.path()).string();
        else if (e.is_regular_file())
            t[rel] = slurp(e.path().string());
        else
            t[rel] = "(folder)";
    }
    return t;
}

// What differs between two trees, by name ("" when they are the same).
std::string changes(const std::map<std::string, std::string> &a, const std::map<std::string, std::string> &b) {
    // a is the state before, b the state after. An entry whose kind changed, such as a link
    // replaced by a file, counts as changed because its text in the map differs.
    std::string out;
    for (auto &[k, v] : a)
        if (!b.count(k))
            out += "gone: " + k + "\n";
        else if (b.at(k) != v)
            out += "changed: " + k + "\n";
    for (auto &[k, v] : b)
        if (!a.count(k))
            out += "new: " + k + "\n";
    return out;
}

// The pictures a GIF shows, composed frame by frame, as 8-bit gray levels (the recorder's
// palette is gray: red = green = blue is checked on every entry used).
struct shown {
    // Each entry of frames is the whole screen after that frame, w x h bytes, not just the
    // rectangle the frame redraws. When error is empty, frames and delays have one entry per
    // image; otherwise the rest may be incomplete.
    int w = 0, h = 0;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<int> delays;
    std::string error;
};

// Reads the whole file with giflib, then paints image after image on one canvas that is not
// cleared in between, and keeps a copy after each. This is right only for frames that leave the
// screen as it is, so a frame with another disposal is reported as an error.
shown decode(const std::string &path) {
    shown s;
    int e = 0;
    GifFileType *g = DGifOpenFileName(path.c_str(), &e);
    if (!g) {
        s.error = GifErrorString(e);
        return s;
    }
    if (DGifSlurp(g) != GIF_OK) {
        s.error = GifErrorString(g->Error);
        DGifCloseFile(g, &e);
        return s;
    }
    s.w = g->SWidth, s.h = g->SHeight;
    std::vector<uint8_t> canvas(size_t(s.w) * s.h, 0);
    for (int n = 0; n < g->ImageCount && s.error.empty(); n++) {
        const SavedImage &im = g->SavedImages[n];
        // Defaults for a frame without a graphics control extension: giflib then leaves gcb
        // untouched, and the frame counts as opaque with delay 0.
        GraphicsControlBlock gcb{};
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        DGifSavedExtensionToGCB(g, n, &gcb);
        s.delays.push_back(gcb.DelayTime);
        if (gcb.DisposalMode != DISPOSE_DO_NOT && gcb.DisposalMode != DISPOSAL_UNSPECIFIED)
            s.error = "frame " + std::to_string(n) + " has a disposal the recorder does not use";
        // A frame's own colour table takes the place of the global one.
        const ColorMapObject *map = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : g->SColorMap;
        const GifImageDesc &d = im.ImageDesc;
        // Checked before any pixel is painted: the loops below index the canvas without further
        // tests. On a 320 wide screen, Left 300 with Width 30 reaches 330 and is refused.
        // Interlaced rows are refused too, since the loops take rows in display order.
        if (!map || d.Left < 0 || d.Top < 0 || d.Left + d.Width > s.w || d.Top + d.Height > s.h || d.Interlace) {
            s.error = "frame " + std::to_string(n) + " has no colours or lies outside the screen";
            break;
        }
        for (int y = 0; y < d.Height; y++)
            for (int x = 0; x < d.Width; x++) {
                int i = im.RasterBits[size_t(y) * d.Width + x];
                // A transparent pixel keeps what earlier frames painted there.
                // NO_TRANSPARENT_COLOR is negative, so without a transparent colour no index
                // matches it.
                if (i == gcb.TransparentColor)
                    continue;
                // The break leaves only this row; the error it sets is what stops the loop over
                // the images.
                if (i >= map->ColorCount) {
                    s.error = "frame " + std::to_string(n) + " uses a colour outside its map";
                    break;
                }
                GifColorType c = map->Colors[i];
                if (c.Red != c.Green || c.Green != c.Blue)
                    s.error = "a colour that is not gray";
                // One byte holds the colour, since red, green and blue have just been compared.
                canvas[size_t(d.Top + y) * s.w + d.Left + x] = c.Red;
            }
        s.frames.push_back(canvas);
    }
    DGifCloseFile(g, &e);
    return s;
}

// A raw frame (display memory) as the GIF must show it: scaled k times to 4:3 (each output
// pixel shows the display pixel under its centre), each index shown as the gray ramp's level.
std::vector<uint8_t> expected(const std::string &raw, int k) {
    // Display rows are 200 and output rows 240 k, so with k = 1 every six output rows show five
    // display rows: r = 0 to 5 give 0, 1, 2, 2, 3, 4. Columns are only repeated k times.
    int w = 320 * k, h = 240 * k;
    std::vector<uint8_t> px(size_t(w) * h);
    for (int r = 0; r < h; r++)
        for (int x = 0; x < w; x++) {
            // The cast matters where char is signed: a pixel of 128 or more would become negative.
            // Index 200 gives level 200 >> 2 = 50, shown as (50 * 255 + 31) / 63 = 202; adding 31
            // rounds to the nearest, and level 63 gives exactly 255.
            int level = (unsigned char)raw[size_t((2 * r + 1) * 200 / (2 * h)) * 320 + x / k] >> 2;
            px[size_t(r) * w + x] = uint8_t((level * 255 + 31) / 63);
        }
    return px;
}

}  // namespace

// The rows reach one file by two routes: the same name, a symbolic link, a hard link, or a frame's
// name inside an output folder. The last two rows have no clash with the input but give two
// outputs the same target. The whole tree is compared, so a stray temporary file fails the test as
// well.
TEST(RecorderOutputs, AnOutputThatIsTheInputIsRefusedBeforeAnythingIsWritten) {
    std::string d = tmpdir(), in = d + "/m.bin";
    fs::copy_file(model("cube.bin"), in);
    fs::create_symlink(in, d + "/link.bin");
    fs::create_symlink(in, d + "/link.gif");
    // A hard link has no target to resolve, so comparing full paths would not show that it is the
    // input; only the identity of the file does.
    fs::create_hard_link(in, d + "/hard.bin");
    fs::copy_file(model("cube.bin"), d + "/m.gif");  // -o takes only names of GIFs
    fs::create_directory(d + "/frames");
    // The input sits where the second frame would be written. One row names the folder with a
    // trailing slash, so comparing the names as text would not be enough either.
    fs::copy_file(model("cube.bin"), d + "/frames/frame_00001.raw");
    struct {
        std::vector<std::string> args;
    } rows[] = {
        {{d + "/m.gif", "-o", d + "/m.gif"}},
        {{in, "--trace", in}},
        {{in, "-o", d + "/link.gif"}},
        {{d + "/link.bin", "--trace", d + "/hard.bin"}},
        {{d + "/frames/frame_00001.raw", "--raw", d + "/frames"}},
        {{d + "/frames/frame_00001.raw", "--raw", d + "/frames/", "--frames", "2"}},
        {{in, "-o", d + "/same.gif", "--trace", d + "/same.gif"}},
        {{in, "-o", "-", "--trace", "-"}},
    };
    for (auto &r : rows) {
        std::string args;
        for (auto &a : r.args)
            args += a + " ";
        auto before = tree(d);
        run_out o = record(r.args);
        EXPECT_EQ(o.status, 1) << args << o.err;
        EXPECT_NE(o.err.find("flatspin-record: "), std::string::npos) << args << o.err;
        // The recorder's messages contain "axis" once it runs a model, so the word shows that the
        // refusal came too late.
        EXPECT_EQ(o.err.find("axis"), std::string::npos) << args << "ran anyway: " << o.err;
        EXPECT_EQ(changes(before, tree(d)), "") << args;
    }
    fs::remove_all(d);
}

// A glTF in d whose one triangle lies in the buffer file uri (named from d).
void gltf_in(const std::string &d, const std::string &name, const std::string &uri) {
    // The buffer is 44 bytes: three vertices of three 4-byte floats (36), then three 2-byte
    // indices at offset 36 (6), then 2 bytes of padding. The uri goes into the JSON as it is, so
    // it must not hold a quote or a backslash.
    put(d + "/" + name,
        R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
        R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}],)"
        R"("buffers":[{"uri":")" + uri + R"(","byteLength":44}],)"
        R"("bufferViews":[{"buffer":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":6}],)"
        R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]},)"
        R"({"bufferView":1,"componentType":5123,"count":3,"type":"SCALAR"}]})");
}

// The files a glTF names are inputs as well: no output replaces one, under any name.
TEST(RecorderOutputs, AnOutputThatIsAFileTheMeshNamesIsRefused) {
    std::string d = tmpdir();
    // The fourth index is the padding: 36 + 8 = 44 bytes, the byteLength that gltf_in declares.
    float p[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    uint16_t i[4] = {0, 1, 2, 0};
    std::string buf = std::string((const char *)p, 36) + std::string((const char *)i, 8);
    put(d + "/buf.bin", buf);
    fs::create_symlink("buf.bin", d + "/link.bin");
    fs::create_symlink("buf.bin", d + "/link.gif");
    fs::create_hard_link(d + "/buf.bin", d + "/hard.bin");
    fs::create_hard_link(d + "/buf.bin", d + "/hard.gif");
    fs::create_directory(d + "/f");
    // The buffer under the name of the first PNG frame, so that an output folder, and not an
    // output file, is what leads to the input.
    put(d + "/f/frame_00000.png", buf);
    fs::create_hard_link(d + "/buf.bin", d + "/f/frame_00000.raw");
    gltf_in(d, "m.gltf", "buf.bin");
    gltf_in(d, "via-link.gltf", "link.bin");
    gltf_in(d, "png.gltf", "f/frame_00000.png");
    struct {
        const char *what;
        std::vector<std::string> args;
    } rows[] = {
        {"the GIF", {d + "/m.gltf", "-o", d + "/hard.gif"}},
        {"the trace", {d + "/m.gltf", "--trace", d + "/buf.bin"}},
        {"the GIF through a link", {d + "/m.gltf", "-o", d + "/link.gif", "--trace", d + "/t.jsonl"}},
        {"the trace as a hard link", {d + "/m.gltf", "--trace", d + "/hard.bin"}},
        {"the buffer named through a link", {d + "/via-link.gltf", "-o", d + "/hard.gif"}},
        {"a PNG frame", {d + "/png.gltf", "--png", d + "/f"}},
        {"a raw frame as a hard link", {d + "/m.gltf", "--raw", d + "/f", "-o", d + "/new.gif"}},
    };
    // The message must name a path in d, which tells this refusal from other errors that also end
    // with status 1, such as a mesh that cannot be read.
    for (auto &r : rows) {
        auto before = tree(d);
        run_out o = record(r.args);
        EXPECT_EQ(o.status, 1) << r.what << "\n" << o.err;
        EXPECT_NE(o.err.find("flatspin-record: will not write " + d + "/"), std::string::npos) << r.what << o.err;
        EXPECT_EQ(changes(before, tree(d)), "") << r.what;
    }
    // The same outputs elsewhere are written.
    run_out o = record({d + "/m.gltf", "-o", d + "/new.gif", "--trace", d + "/t.jsonl"});
    // The counterpart of the rows above: the mesh itself is readable, so it was the output names
    // that made the recorder refuse.
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(decode(d + "/new.gif").error, "");
    fs::remove_all(d);
}

// A GIF to the terminal is refused under any of its names.
TEST(RecorderOutputs, NoGifToATerminal) {
    // script runs the command on a pseudo-terminal, so the recorder's standard output is a
    // terminal even when the tests run without one. With -e, script ends with the command's
    // status; without it the check for 1 would mean nothing.
    std::string d = tmpdir();
    // The terminal under its other names, as private links: a fault then costs a link of
    // the test's own, never the system's /dev/tty or /dev/stdout.
    fs::create_symlink("/dev/tty", d + "/mytty");
    // /proc/self is resolved by the process that opens it, so this link leads to the recorder's
    // own standard output and not to the test's.
    fs::create_symlink("/proc/self/fd/1", d + "/mystdout");
    for (const std::string &out : {std::string("-"), d + "/mytty", d + "/mystdout"}) {
        std::string cmd = "script -q -e -c '" + std::string(RECORD_BIN) + " " + model("cube.bin") + " --frames 1 -o " +
                          out + "' " + d + "/typescript >" + d + "/tty.txt 2>&1 </dev/null";
        int st = system(cmd.c_str());
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << out;
        // The recorder's message goes to the pseudo-terminal, and script copies it to its own
        // output, which is tty.txt.
        EXPECT_NE(slurp(d + "/tty.txt").find("will not write a GIF to the terminal"), std::string::npos) << out;
    }
    fs::remove_all(d);
}

// Rows fail at different points: before the model is read, when it is checked, while an output is
// written, or when a folder is made. Whichever it is, the old GIF, trace and frames must still be
// there with their old content, and nothing new beside them.
TEST(RecorderOutputs, AFailedRunLeavesEveryExistingOutputAsItWas) {
    std::string node = full_node();
    if (node.empty())
        GTEST_SKIP() << "cannot make a full device node here (mknod needs root)";
    std::string d = tmpdir(), full = d + "/full";
    // The device is reached through a link, which tree lists by its target without reading it.
    fs::create_symlink(node, full);
    put(d + "/bad.bin", std::string(12, '\xff'));  // refused by the program's checks
    fs::create_directory(d + "/png");
    fs::create_directory(d + "/raw");
    put(d + "/keep.gif", "old gif");
    put(d + "/keep.jsonl", "old trace");
    put(d + "/png/frame_00000.png", "old png");
    put(d + "/raw/frame_00000.raw", "old raw");
    std::vector<std::string> all = {"-o", d + "/keep.gif", "--png", d + "/png", "--raw", d + "/raw"};
    // Puts the three kept outputs after the arguments that differ from row to row, so that each
    // such run has all of them at risk.
    auto with = [&](std::vector<std::string> a) {
        a.insert(a.end(), all.begin(), all.end());
        return a;
    };
    struct {
        const char *why;
        std::vector<std::string> args;
        bool trace_kept;  // the trace of a refused model is written: it shows why
    } rows[] = {
        {"no such model", with({d + "/nosuch.bin", "--trace", d + "/keep.jsonl"}), true},
        {"a model the program refuses", with({d + "/bad.bin", "--trace", d + "/keep.jsonl"}), true},
        {"the trace cannot be written", with({model("cube.bin"), "--frames", "3", "--trace", full}), false},
        {"the GIF cannot be written", {model("cube.bin"), "-o", full, "--trace", d + "/keep.jsonl",
                                       "--raw", d + "/raw"}, false},
        {"a frame folder cannot be made", {model("cube.bin"), "-o", d + "/keep.gif", "--raw", d + "/raw", "--png",
                                           d + "/keep.jsonl/x"}, false},
    };
    for (auto &r : rows) {
        auto before = tree(d);
        run_out o = record(r.args);
        EXPECT_EQ(o.status, 1) << r.why << "\n" << o.err;
        auto after = tree(d);
        // Here the trace is expected to be new and to end in a failed exit. Once that is checked,
        // the old text is put back into the map, so the comparison below still covers every other
        // file and still fails if anything else moved.
        if (r.trace_kept) {
            EXPECT_NE(after["keep.jsonl"].find("\"op\":\"exit\",\"status\":1"), std::string::npos) << r.why;
            after["keep.jsonl"] = before["keep.jsonl"];
        }
        EXPECT_EQ(changes(before, after), "") << r.why << "\n" << o.err;
        // The next row must start from the old trace again, whether or not this one replaced it.
        put(d + "/keep.jsonl", "old trace");
    }
    fs::remove_all(d);
    // The node lives in a temporary folder of its own, so the parent folder goes with it.
    fs::remove_all(fs::path(node).parent_path());
}

// Each row spoils one output's name, the others all being fine and existing: the run fails
// with status 1 and no file anywhere changes, whichever output comes first or last.
TEST(RecorderOutputs, OneOutputRefusedAtTheEndMovesNoneOfTheOthers) {
    std::string d = tmpdir();
    fs::create_directory(d + "/png");
    fs::create_directory(d + "/raw");
    put(d + "/keep.gif", "old gif");
    put(d + "/keep.jsonl", "old trace");
    put(d + "/png/frame_00000.png", "old png");
    put(d + "/raw/frame_00000.raw", "old raw");
    fs::copy_file(model("cube.bin"), d + "/cube.bin");
    // A file name on Linux has at most 255 bytes, so 256 is the shortest that is refused; with
    // ".gif" it is longer still.
    std::string longname = d + "/" + std::string(256, 'x');
    // bind creates the socket's file, and closing the descriptor leaves it there, which is all the
    // row needs.
    auto sock = [](const std::string &p) {
        int s = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof a.sun_path, "%s", p.c_str());
        // snprintf cuts a path that does not fit into sun_path, and bind would then create a file
        // of another name. The length test comes first, so such a row is skipped instead.
        bool ok = p.size() < sizeof a.sun_path && bind(s, (sockaddr *)&a, sizeof a) == 0;
        close(s);
        return ok;
    };
    struct {
        const char *why;
        // Called only when the row's turn comes, so that just one name is spoiled at a time. The
        // spoiled frame is the second of two: a recorder that put files in place one by one would
        // already have replaced frame 0 when it met it.
        std::function<bool()> spoil;  // false: this row cannot be made here
        std::string gif, trace;
    } rows[] = {
        {"a PNG frame's name is a folder", [&] { return fs::create_directory(d + "/png/frame_00001.png"); },
         d + "/keep.gif", d + "/keep.jsonl"},
        {"a raw frame's name is a FIFO", [&] { return mkfifo((d + "/raw/frame_00001.raw").c_str(), 0600) == 0; },
         d + "/keep.gif", d + "/keep.jsonl"},
        {"a PNG frame's name is a socket", [&] { return sock(d + "/png/frame_00001.png"); }, d + "/keep.gif",
         d + "/keep.jsonl"},
        {"a raw frame's name is a device",
         [&] {
             // The node is made in d under the name dev_node gives it, then renamed to the frame's
             // name; a rename moves the node itself and does not open it.
             std::string n = dev_node(d, "null");
             return !n.empty() && rename(n.c_str(), (d + "/raw/frame_00001.raw").c_str()) == 0;
         },
         d + "/keep.gif", d + "/keep.jsonl"},
        {"a raw frame's name is the model under another name",
         [&] { return link((d + "/cube.bin").c_str(), (d + "/raw/frame_00001.raw").c_str()) == 0; },
         d + "/keep.gif", d + "/keep.jsonl"},
        {"the trace's name is too long", [] { return true; }, d + "/keep.gif", longname},
        {"the GIF's name is too long", [] { return true; }, longname + ".gif", d + "/keep.jsonl"},
    };
    for (auto &r : rows) {
        if (!r.spoil()) {
            std::cout << "skipped here: " << r.why << "\n";
            continue;
        }
        // Taken after the spoiling, so the folder, socket or link put there by the row is part of
        // the state that must not change.
        auto before = tree(d);
        run_out o = record({d + "/cube.bin", "--frames", "2", "--time", "1", "-o", r.gif, "--trace", r.trace,
                            "--png", d + "/png", "--raw", d + "/raw"});
        EXPECT_EQ(o.status, 1) << r.why << "\n" << o.err;
        EXPECT_NE(o.err.find("flatspin-record: "), std::string::npos) << r.why << "\n" << o.err;
        EXPECT_EQ(changes(before, tree(d)), "") << r.why << "\n" << o.err;
        // Undoes the row for the next one. remove_all takes a missing file as success, which the
        // rows with long names need, and removing the hard link leaves cube.bin under its own
        // name.
        for (const char *f : {"/png/frame_00001.png", "/raw/frame_00001.raw"})
            fs::remove_all(d + f);
    }
    fs::remove_all(d);
}

// A recorder ended by a signal of the list every program handles, crashes included, leaves
// no temporary file and no private frame folder behind, and still ends by that signal.
TEST(RecorderOutputs, ASignalLeavesNoTemporaryBehindAndStillEndsTheRecorder) {
    // Each of these signals ends a process by default, so the parent can tell an end by the signal
    // from an ordinary exit. The recorder is stopped in the middle of a long run, when its
    // temporaries are known to exist.
    std::string d = tmpdir();
    struct {
        int sig;
        const char *name;
    } rows[] = {{SIGTERM, "TERM"}, {SIGINT, "INT"},   {SIGABRT, "ABRT"},        {SIGSEGV, "SEGV"},
                {SIGBUS, "BUS"},   {SIGFPE, "FPE"},   {SIGILL, "ILL"},          {SIGTRAP, "TRAP"},
                {SIGSYS, "SYS"},   {SIGIO, "IO"},     {SIGPWR, "PWR"},          {SIGSTKFLT, "STKFLT"},
                {SIGXFSZ, "XFSZ"}, {SIGRTMIN, "RTMIN"}, {SIGRTMIN + 3, "RTMIN+3"}, {SIGRTMAX, "RTMAX"}};
    for (auto &r : rows) {
        std::string errf = d + "/stderr";
        pid_t pid = fork();
        if (pid == 0) {
            rlimit none{0, 0};
            setrlimit(RLIMIT_CORE, &none);  // a crash dumps no core here
            // Messages go to a file in d, because they are quoted when a row fails. It is the one
            // file that the search for leftovers passes over.
            int n = open("/dev/null", O_RDONLY), e = open(errf.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(n, 0);
            dup2(e, 1);
            dup2(e, 2);
            // So many frames that the recording is still going on when the signal comes.
            execl(RECORD_BIN, RECORD_BIN, model("cube.bin").c_str(), "-o", (d + "/x.gif").c_str(), "--raw",
                  (d + "/raw").c_str(), "--frames", "100000", (char *)nullptr);
            _exit(127);
        }
        // Waits (bounded) until the recorder has written frames into its private folder.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // A folder that exists but is empty is not enough: the signal should find frames to be
        // cleaned up. The error codes let the search go on when a folder is not there yet.
        bool writing = false;
        while (!writing && std::chrono::steady_clock::now() < end) {
            std::error_code ec;
            if (fs::exists(d + "/raw", ec))
                for (auto &e : fs::directory_iterator(d + "/raw", ec))
                    if (e.path().filename().string().rfind(".flatspin-", 0) == 0 && !fs::is_empty(e.path(), ec))
                        writing = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // EXPECT and not ASSERT: a failure here must not return from the test and leave the
        // recorder running.
        EXPECT_TRUE(writing) << r.name << ": " << slurp(errf);
        kill(pid, r.sig);
        int st = 0;
        // Up to 6000 waits of 10 ms, one minute. A successful waitpid has reaped the child, so the
        // call after the loop finds no such child, returns -1 and leaves st as it was. It returns
        // 0 only when the recorder is still running.
        for (int k = 0; k < 6000 && waitpid(pid, &st, WNOHANG) == 0; k++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (waitpid(pid, &st, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            ADD_FAILURE() << r.name << ": the recorder did not end";
        }
        // Cleaning up and then calling exit would not do: a shell or a parent process must see
        // that the signal ended the recorder.
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == r.sig) << r.name << ": status " << st;
        std::vector<std::string> left;
        // Folders count as leftovers too, so the raw folder that the recorder made for this run
        // has to be gone with its content.
        for (auto &e : fs::recursive_directory_iterator(d))
            if (e.path().filename() != "stderr")
                left.push_back(fs::relative(e.path(), d).string());
        EXPECT_EQ(left, std::vector<std::string>{}) << r.name;
        for (auto &e : fs::directory_iterator(d))
            fs::remove_all(e.path());
    }
    fs::remove_all(d);
}

// A model file too long is refused with its true size, past 4 GiB too (sparse files).
TEST(RecorderModel, ATooLongModelIsRefusedWithItsTrueSize) {
    std::string d = tmpdir(), f = d + "/big.bin";
    // 65536 is the shortest length refused. The others show a size kept in 32 bits: 4294967295
    // would read as -1 when signed, 1 << 32 as 0, and (6 << 30) + 3 = 6442450947 as 2147483651
    // when unsigned.
    for (long long size : {65536ll, 0xFFFFFFFFll, 1ll << 32, (6ll << 30) + 3}) {
        put(f, "");
        // truncate lengthens the empty file without writing any data, so 6 GiB take next to no
        // room on a file system with sparse files.
        ASSERT_EQ(truncate(f.c_str(), size), 0);
        run_out o = record({f, "--frames", "1"});
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_NE(o.err.find("Bad model file " + f + ": " + std::to_string(size) +
                             " bytes; a model file is shorter than 65536 bytes\n"),
                  std::string::npos)
            << o.err;
    }
    fs::remove_all(d);
}

// Three of the four frame names are links beforehand: two to a file that must keep its content,
// one to a name that does not exist. Each must end up as a regular file in place of the link.
TEST(RecorderOutputs, FrameFilesReplaceLinksAndNeverWriteThroughThem) {
    std::string d = tmpdir();
    fs::create_directory(d + "/png");
    fs::create_directory(d + "/raw");
    put(d + "/target", "keep");
    chmod((d + "/target").c_str(), 0644);
    fs::create_symlink(d + "/target", d + "/png/frame_00000.png");
    fs::create_symlink(d + "/target", d + "/raw/frame_00001.raw");
    // Opening a dangling link for writing would create its target, so the absence of nowhere shows
    // that the link was not followed.
    fs::create_symlink(d + "/nowhere", d + "/raw/frame_00000.raw");
    run_out o = record({model("torus.bin"), "--frames", "2", "--time", "7", "--png", d + "/png", "--raw", d + "/raw"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(slurp(d + "/target"), "keep");
    EXPECT_FALSE(fs::exists(d + "/nowhere"));
    // symlink_status looks at the name itself; is_regular_file on the path alone would also accept
    // a link to a regular file.
    for (const char *f : {"png/frame_00000.png", "png/frame_00001.png", "raw/frame_00000.raw", "raw/frame_00001.raw"})
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(d + "/" + f))) << f;
    // One byte for each of the 320 x 200 pixels.
    EXPECT_EQ(fs::file_size(d + "/raw/frame_00001.raw"), 64000u);
    EXPECT_EQ(slurp(d + "/png/frame_00000.png").substr(1, 3), "PNG");
    EXPECT_EQ(tree(d).size(), 7u);  // two folders, four frames, the target: no private folder left
    fs::remove_all(d);
}

// With a standard descriptor closed, the next file opened may take its number, and messages meant
// for the terminal would then land in the GIF or the trace. Both files are searched for such text.
TEST(RecorderOutputs, ClosedStandardDescriptorsNeverBecomeOutputs) {
    std::string d = tmpdir();
    std::vector<std::vector<int>> closings = {{2}, {1, 2}, {0, 1, 2}};
    for (auto &closed : closings) {
        run_out o = record({model("cube.bin"), "--frames", "3", "--time", "9", "-o", d + "/a.gif", "--trace",
                            d + "/t.jsonl"},
                           closed);
        // No message is printed with this check: descriptor 2 is closed in every row, so err has
        // nothing to show.
        EXPECT_EQ(o.status, 0);
        shown s = decode(d + "/a.gif");
        EXPECT_EQ(s.error, "");
        EXPECT_EQ(s.frames.size(), 3u);
        EXPECT_EQ(slurp(d + "/a.gif").find("axis"), std::string::npos);
        std::istringstream tr(slurp(d + "/t.jsonl"));
        std::string line;
        // The trace has one JSON object on each line, so a line that starts otherwise is a message
        // that got in.
        while (std::getline(tr, line))
            ASSERT_EQ(line.substr(0, 2), "{\"") << line;
    }
    fs::remove_all(d);
}

// Three kinds of output meet a full device: standard output, a named file and a frame folder. The
// last needs a real file system that fills up, which is why the test goes on with a small mounted
// one.
TEST(RecorderOutputs, EveryWriteErrorEndsWithAMessageAndStatus1) {
    std::string node = full_node();
    if (node.empty())
        GTEST_SKIP() << "cannot make a full device node here (mknod needs root)";
    std::string nodes = fs::path(node).parent_path(), d = tmpdir(), full = d + "/full";
    fs::create_symlink(node, full);
    // The help text is short enough to stay in a buffer until the end, so its write error shows
    // only if the recorder also checks the final flush.
    run_out help = record({"--help"}, {}, node);
    EXPECT_EQ(help.status, 1);
    EXPECT_NE(help.err.find("cannot write standard output"), std::string::npos) << help.err;
    for (const char *opt : {"-o", "--trace"}) {
        run_out o = record({model("torus.bin"), "--frames", "20", opt, full});
        EXPECT_EQ(o.status, 1) << opt;
        EXPECT_NE(o.err.find("cannot write " + full + ": No space left"), std::string::npos) << opt << o.err;
        // A device is written in place. Making a temporary file and renaming it, as for a regular
        // file, would put that file where the link was.
        EXPECT_TRUE(fs::is_symlink(full)) << "the link to the device was replaced";
    }
    run_out piped = record({model("torus.bin"), "--frames", "20", "-o", "-"}, {}, node);
    EXPECT_EQ(piped.status, 1) << piped.err;
    EXPECT_TRUE(fs::is_character_file(node));

    // A frame folder on a full disk: a small tmpfs of a mount namespace of our own.
    bool can_unshare = system(("unshare -rm true >" + discard(nodes) + " 2>&1").c_str()) == 0;
    // Removed before the possible skip, so the node does not stay behind when the rest cannot run.
    fs::remove_all(nodes);
    if (!can_unshare)
        GTEST_SKIP() << "cannot make a mount namespace to hold a small full disk";
    fs::create_directory(d + "/disk");
    for (const char *opt : {"--raw", "--png"}) {
        // A raw frame has 64000 bytes and the disk 131072, so three frames cannot fit and sixty
        // are asked for. The old frames are put there first, to show that the failed run leaves
        // them alone.
        std::string wrap = "mount -t tmpfs -o size=128k tmpfs " + d + "/disk && mkdir " + d +
                           "/disk/f && echo old > " + d + "/disk/f/frame_00000.raw && "
                           "echo old > " + d + "/disk/f/frame_00000.png && ";
        // The mount disappears with its namespace, so what is left on it must be listed from
        // inside, into a file outside the small disk. ls -A also shows names that start with a
        // dot, as private folders do. The recorder's status is saved first and returned last.
        std::string check = " ; s=$?; ls -A " + d + "/disk/f > " + d + "/left; cat " + d + "/disk/f/frame_00000.* >> " +
                            d + "/left; exit $s";
        // Two shells are nested here. record appends "$@" to the wrap, so the inner sh gets the
        // recorder as its $0 and the arguments as $1 onwards; that is why the inner command is
        // "$0" "$@".
        run_out o = record({model("knot.bin"), "--frames", "60", opt, d + "/disk/f"}, {}, "",
                           "unshare -rm sh -c '" + wrap + "\"$0\" \"$@\"" + check + "'");
        EXPECT_EQ(o.status, 1) << opt << o.err;
        EXPECT_NE(o.err.find("No space left on device"), std::string::npos) << opt << o.err;
        // ls lists the PNG before the raw frame, then cat adds the text of both. More names, or
        // other text, mean that the run left something or replaced an old frame.
        EXPECT_EQ(slurp(d + "/left"), "frame_00000.png\nframe_00000.raw\nold\nold\n") << opt;
    }
    fs::remove_all(d);
}

TEST(RecorderOptions, GifToStandardOutputDelayFramesAndNoOutput) {
    std::string d = tmpdir();
    run_out o = record({model("cube.bin"), "--frames", "4", "--time", "3", "-o", "-", "--delay", "7"}, {},
                       d + "/out.gif");
    ASSERT_EQ(o.status, 0) << o.err;
    shown s = decode(d + "/out.gif");
    ASSERT_EQ(s.error, "");
    EXPECT_EQ(s.frames.size(), 4u);
    // The delay is stored with every frame, so all four must carry it. The run below without
    // --delay shows that the default is 2.
    EXPECT_EQ(s.delays, std::vector<int>(4, 7));
    run_out def = record({model("cube.bin"), "--frames", "2", "-o", d + "/d.gif"});
    EXPECT_EQ(decode(d + "/d.gif").delays, std::vector<int>(2, 2));

    // Values out of range, a missing value, digits followed by a letter and an unknown option.
    // 65536 is one more than the 16-bit delay field of a GIF can hold.
    for (std::vector<std::string> bad : {std::vector<std::string>{"--frames", "0"}, {"--delay", "-1"},
                                         {"--delay", "65536"}, {"--delay"}, {"--frames", "2x"}, {"--bogus"}}) {
        // The model comes first, so bad[1] is the option under test in the messages below.
        bad.insert(bad.begin(), model("cube.bin"));
        run_out u = record(bad);
        // Status 2 keeps a mistake on the command line apart from a run that failed, which ends
        // with 1. The message must be exactly one line.
        EXPECT_EQ(u.status, 2) << bad[1];
        EXPECT_EQ(std::count(u.err.begin(), u.err.end(), '\n'), 1) << u.err;
        EXPECT_NE(u.err.find("try 'flatspin-record --help'"), std::string::npos) << u.err;
    }

    // A run without any output is not an error, but it must say that it kept nothing.
    run_out none = record({model("cube.bin"), "--frames", "2"});
    EXPECT_EQ(none.status, 0);
    EXPECT_NE(none.err.find("nothing was recorded"), std::string::npos) << none.err;
    fs::remove_all(d);
}

// One run writes both the GIF and the raw frames, so they come from the same pictures. The raw
// ones, scaled and shaded by expected, are the measure for what decode composes, at scales 1, 2
// and 3.
TEST(RecorderGif, ComposedFramesAreExactlyThePicturesShown) {
    std::string d = tmpdir();
    struct {
        const char *model, *time;
        int frames, k;
    } rows[] = {
        {"torus.bin", "1000", 30, 1},
        {"knot.bin", "77", 24, 1},
        {"cube.bin", "5", 12, 2},
        {"gem.bin", "123456", 8, 3},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.model);
        // Without this, a run that wrote too few raw frames could be compared with those of the
        // row before.
        fs::remove_all(d + "/raw");
        run_out o = record({model(r.model), "--time", r.time, "--frames", std::to_string(r.frames), "--scale",
                            std::to_string(r.k), "-o", d + "/a.gif", "--raw", d + "/raw"});
        ASSERT_EQ(o.status, 0) << o.err;
        shown s = decode(d + "/a.gif");
        ASSERT_EQ(s.error, "");
        // The sizes are checked before the pixels: the loop below runs over the size of want and
        // indexes the decoded frame with it.
        ASSERT_EQ(s.w, 320 * r.k);
        ASSERT_EQ(s.h, 240 * r.k);
        ASSERT_EQ(s.frames.size(), size_t(r.frames));
        for (int n = 0; n < r.frames; n++) {
            char name[32];
            snprintf(name, sizeof name, "/raw/frame_%05d.raw", n);
            std::vector<uint8_t> want = expected(slurp(d + name), r.k);
            size_t bad = 0;
            for (size_t i = 0; i < want.size(); i++)
                bad += want[i] != s.frames[size_t(n)][i];
            ASSERT_EQ(bad, 0u) << "pixels differ in frame " << n;
        }
    }
    fs::remove_all(d);
}

// The encoder's LZW code alone, through giflib's decoder: every pixel comes back as its
// symbol, or as the transparent index where it was free to be either.
namespace {

// Where giflib reads from when there is no file. at is the next byte to hand out and does not pass
// the end of data; the vector must stay unchanged while the decoder is open.
struct mem_in {
    const std::vector<uint8_t> *data;
    size_t at;
};

// At the end of the data it returns fewer bytes than asked for, which giflib takes as a read
// error. A stream that stops too early therefore fails to decode and is not read beyond its end.
int read_mem(GifFileType *g, GifByteType *buf, int n) {
    auto *m = (mem_in *)g->UserData;
    size_t k = std::min(size_t(n), m->data->size() - m->at);
    memcpy(buf, m->data->data() + m->at, k);
    m->at += k;
    return int(k);
}

// A one-image GIF of w x h around gif_lzw's code; the decoded pixels, or why not.
std::string round_trip(const std::vector<uint8_t> &sym, const std::vector<uint8_t> &wild, int w, int h, int m,
                       int t, int rule, unsigned limit, std::vector<uint8_t> *px) {
    // The header, by hand: signature, width and height with the low byte first, then a flag byte
    // for a global table of 2^m colours (m = 3 gives 0x82, 8 entries), background and aspect.
    // Entry i is the gray (i, i, i), as a decoder wants a table to be there.
    std::vector<uint8_t> f = {'G', 'I', 'F', '8', '9', 'a', uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8),
                              uint8_t(0x80 | (m - 1)), 0, 0};
    for (int i = 0; i < (1 << m); i++)
        f.insert(f.end(), {uint8_t(i), uint8_t(i), uint8_t(i)});
    // The image covers the whole screen, with no table of its own and no interlace. No graphics
    // control extension comes before it: the raw indices are compared, the transparent one
    // included.
    f.insert(f.end(), {0x2C, 0, 0, 0, 0, uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), 0});
    // gif_lzw appends to f all that stands between the image descriptor and the closing 0x3B. A
    // null wild says that no pixel may be changed to t.
    gif_lzw(sym.data(), wild.empty() ? nullptr : wild.data(), sym.size(), m, t, f, rule, limit);
    f.push_back(0x3B);
    mem_in in{&f, 0};
    int e = 0;
    GifFileType *g = DGifOpen(&in, read_mem, &e);
    if (!g)
        return GifErrorString(e);
    std::string err;
    // The pixels are copied out before DGifCloseFile frees them; on failure px is left as it was.
    if (DGifSlurp(g) != GIF_OK || g->ImageCount != 1)
        err = std::string("giflib: ") + GifErrorString(g->Error);
    else
        px->assign(g->SavedImages[0].RasterBits, g->SavedImages[0].RasterBits + size_t(w) * h);
    DGifCloseFile(g, &e);
    return err;
}

}  // namespace

TEST(GifLzw, EveryCodeSizeRuleAndTableLimitDecodesToThePixels) {
    std::mt19937 rng(7);
    struct {
        const char *what;
        int w, h;
    } sizes[] = {{"one pixel", 1, 1}, {"two", 2, 1}, {"a picture", 320, 240}, {"wide, several tables", 2000, 300}};
    for (int m : {2, 3, 6, 8})
        for (auto &sz : sizes)
            for (int kind = 0; kind < 3; kind++) {
                // Noise fills the table fast; runs make long strings; a mix has both.
                size_t n = size_t(sz.w) * sz.h;
                // With m = 2 the symbols are 0, 1 and 2, and t is 3. No pixel is drawn as t, so a
                // t in the result can only come from the encoder's own choice.
                int colours = (1 << m) - 1, t = colours;  // the top index is the transparent one
                std::vector<uint8_t> sym(n), wild(n);
                unsigned run = 0, c = 0;
                for (size_t j = 0; j < n; j++) {
                    // Kind 0 draws a colour for every pixel, kind 1 keeps one for up to 300 pixels
                    // and kind 2 for up to 8. run is at least 1 after each draw, so the decrement
                    // below cannot wrap around.
                    if (kind == 0 || run == 0) {
                        c = rng() % unsigned(colours);
                        run = kind == 1 ? 1 + rng() % 300 : 1 + rng() % 8;
                    }
                    run--;
                    sym[j] = uint8_t(c);
                    // Free pixels come in stretches of 37, every third one, with about a quarter
                    // left fixed: 0 to 36, then 111 to 147. Strings thus run into and out of free
                    // areas and meet fixed pixels inside them.
                    wild[j] = (j / 37) % 3 == 0 && rng() % 4 != 0;
                }
                for (int rule = -1; rule < gif_lzw_rules; rule++)
                    for (unsigned limit : {4095u, 4096u, 2048u, 300u}) {
                        SCOPED_TRACE(std::string(sz.what) + " m " + std::to_string(m) + " kind " + std::to_string(kind) +
                                     " rule " + std::to_string(rule) + " limit " + std::to_string(limit));
                        // The table must at least hold the 2^m colours and the clear and end
                        // codes, 258 entries for m = 8.
                        if (limit < (1u << m) + 2)
                            continue;
                        std::vector<uint8_t> px;
                        ASSERT_EQ(round_trip(sym, rule < 0 ? std::vector<uint8_t>{} : wild, sz.w, sz.h, m, t,
                                             std::max(rule, 0), limit, &px),
                                  "");
                        size_t bad = 0;
                        // A pixel may differ from its symbol only where it was free, and then only
                        // by being t. With rule -1 nothing was free, so the match must be exact.
                        for (size_t j = 0; j < n; j++)
                            bad += px[j] != sym[j] && !(rule >= 0 && wild[j] && px[j] == t);
                        ASSERT_EQ(bad, 0u);
                    }
            }
}

// The writer on pictures the program never makes: the DAC changing under the same memory,
// more colours over a run than one table holds, pictures that do not change, a picture whose
// changes use every index. Composed frames must show each picture's colours exactly.
namespace {

using rgb_frames = std::vector<std::vector<uint32_t>>;

// Composes like decode but keeps the full colours, as the pictures here are not gray. It leaves
// err untouched on success, so the caller must pass in an empty string to tell the two cases
// apart.
rgb_frames compose_rgb(const std::string &path, std::string *err) {
    rgb_frames out;
    int e = 0;
    GifFileType *g = DGifOpenFileName(path.c_str(), &e);
    // If the file did not open, g is null and the test stops before DGifSlurp; the close below
    // needs the same check.
    if (!g || DGifSlurp(g) != GIF_OK) {
        *err = "cannot decode";
        if (g)
            DGifCloseFile(g, &e);
        return out;
    }
    std::vector<uint32_t> canvas(size_t(g->SWidth) * g->SHeight, 0);
    for (int n = 0; n < g->ImageCount; n++) {
        const SavedImage &im = g->SavedImages[n];
        GraphicsControlBlock gcb{};
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        DGifSavedExtensionToGCB(g, n, &gcb);
        const ColorMapObject *map = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : g->SColorMap;
        const GifImageDesc &d = im.ImageDesc;
        for (int y = 0; y < d.Height; y++)
            for (int x = 0; x < d.Width; x++) {
                int i = im.RasterBits[size_t(y) * d.Width + x];
                if (i == gcb.TransparentColor)
                    continue;
                if (i >= map->ColorCount) {
                    *err = "an index outside the colour table";
                    continue;
                }
                GifColorType c = map->Colors[i];
                // Red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, the layout want_rgb
                // uses, so whole frames can be compared at once.
                canvas[size_t(d.Top + y) * g->SWidth + d.Left + x] = uint32_t(c.Red) << 16 | c.Green << 8 | c.Blue;
            }
        out.push_back(canvas);
    }
    DGifCloseFile(g, &e);
    return out;
}

// mem has 64000 colour indices, 320 to a row; dac has 768 bytes, red, green and blue for each of
// the 256 entries, with 6 bits of each in use.
struct pic {
    std::vector<uint8_t> mem, dac;
};

// What the writer must show for p at scale k, as 0xRRGGBB.
std::vector<uint32_t> want_rgb(const pic &p, int k) {
    // Takes the display pixel under each output pixel's centre as expected does, but looks its
    // colour up in the picture's own DAC. A component of 32 becomes (32 * 255 + 31) / 63 = 130.
    int w = 320 * k, h = 240 * k;
    std::vector<uint32_t> px(size_t(w) * h);
    auto lv = [](uint8_t v) { return uint32_t(((v & 63) * 255 + 31) / 63); };
    for (int r = 0; r < h; r++)
        for (int x = 0; x < w; x++) {
            int i = p.mem[size_t((2 * r + 1) * 200 / (2 * h)) * 320 + x / k];
            px[size_t(r) * w + x] = lv(p.dac[3 * i]) << 16 | lv(p.dac[3 * i + 1]) << 8 | lv(p.dac[3 * i + 2]);
        }
    return px;
}

}  // namespace

TEST(RecorderGif, OddPicturesComposeToTheirColours) {
    std::mt19937 rng(11);
    // Entry n gets level n >> 2 for all three components, so four neighbouring indices show the
    // same gray and entry 255 shows 63, the brightest.
    auto gray = [] {
        std::vector<uint8_t> d(768);
        for (int i = 0; i < 768; i++)
            d[size_t(i)] = uint8_t((i / 3) >> 2);
        return d;
    };
    auto random_dac = [&] {
        std::vector<uint8_t> d(768);
        for (auto &v : d)
            v = uint8_t(rng() % 64);
        return d;
    };
    // stripes has eight bars of 40 pixels with indices 0, 16, up to 112. all256 uses every index,
    // so three random DACs over it ask for far more than the 256 colours one table can hold.
    std::vector<uint8_t> stripes(64000), all256(64000), blob(64000, 0);
    for (int i = 0; i < 64000; i++) {
        stripes[size_t(i)] = uint8_t(i % 320 / 40 * 16);
        all256[size_t(i)] = uint8_t(i % 256);
    }
    // An area of 80 x 40 pixels on a plain ground, so that only a small part of the picture
    // differs from index 0.
    for (int y = 50; y < 90; y++)
        for (int x = 100; x < 180; x++)
            blob[size_t(y * 320 + x)] = uint8_t(4 * ((x + y) % 60));
    std::vector<uint8_t> blob2 = blob;
    for (int y = 60; y < 70; y++)
        for (int x = 120; x < 300; x++)
            blob2[size_t(y * 320 + x)] = uint8_t(x % 256);  // every index, in a band
    struct {
        const char *what;
        std::vector<pic> pics;
        int k;
    } rows[] = {
        {"the DAC changes under the same memory", {{stripes, gray()}, {stripes, random_dac()}, {stripes, gray()}}, 1},
        {"more colours over the run than one table", {{all256, random_dac()}, {all256, random_dac()},
                                                      {all256, random_dac()}, {blob, gray()}}, 2},
        {"pictures that do not change", {{blob, gray()}, {blob, gray()}, {blob, gray()}}, 1},
        {"changes that use every index", {{blob, gray()}, {blob2, gray()}, {blob, gray()}}, 1},
    };
    std::string d = tmpdir();
    for (auto &r : rows) {
        SCOPED_TRACE(r.what);
        std::string path = d + "/odd.gif", err;
        FILE *f = fopen(path.c_str(), "wb");
        gif_writer *g = gif_open(f, r.k, 2, &err);
        ASSERT_TRUE(g) << err;
        for (auto &p : r.pics)
            ASSERT_TRUE(gif_frame(g, p.mem.data(), p.dac.data(), &err)) << err;
        // gif_close finishes the GIF but f stays the test's own. The fclose after it writes out
        // what is still buffered, and only then can compose_rgb read the whole file.
        ASSERT_TRUE(gif_close(g, &err)) << err;
        fclose(f);
        rgb_frames got = compose_rgb(path, &err);
        ASSERT_EQ(err, "");
        // A picture equal to the one before still needs a frame of its own, or the timing of the
        // recording would shift.
        ASSERT_EQ(got.size(), r.pics.size());
        for (size_t n = 0; n < got.size(); n++)
            ASSERT_TRUE(got[n] == want_rgb(r.pics[n], r.k)) << "frame " << n;
    }
    fs::remove_all(d);
}

// A signal at any moment of a recording with every output, the moves at the end included,
// leaves each output all new or all as an earlier, longer recording left it, and nothing else.
TEST(RecorderOutputs, ASignalAtAnyMomentLeavesEveryOutputAllNewOrAllAsItWas) {
    // Two finished recordings serve as references: the old one with 90 frames, the new one with 60
    // and another clock. As the old is longer, new frames written over old ones would leave frames
    // 60 to 89 behind and show as a mix.
    std::string d = tmpdir(), m = model("torus.bin");
    auto args = [&](const std::string &at, const char *frames, const char *time) {
        return std::vector<std::string>{m, "--frames", frames, "--time", time, "-o", at + "/a.gif", "--trace",
                                        at + "/t.jsonl", "--png", at + "/png", "--raw", at + "/raw"};
    };
    fs::create_directory(d + "/old");
    fs::create_directory(d + "/new");
    ASSERT_EQ(record(args(d + "/old", "90", "1")).status, 0);
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(record(args(d + "/new", "60", "2")).status, 0);
    // The time of one undisturbed run, the scale by which the signals below are placed.
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    auto old_tree = tree(d + "/old"), new_tree = tree(d + "/new");
    // The entry called top and all below it. The slash keeps out names that merely begin alike:
    // "raw" takes "raw" and "raw/frame_00000.raw", but not "raw2".
    auto part = [](const std::map<std::string, std::string> &t, const std::string &top) {
        std::map<std::string, std::string> p;
        for (auto &[k, v] : t)
            if (k == top || k.rfind(top + "/", 0) == 0)
                p[k] = v;
        return p;
    };
    const char *outputs[] = {"a.gif", "t.jsonl", "png", "raw"};
    const int sigs[] = {SIGTERM, SIGINT, SIGHUP, SIGUSR1};
    std::mt19937 rng(12345);
    int ended_new = 0, ended_old = 0;
    for (int run = 0; run < 24; run++) {
        std::string at = d + "/run";
        fs::remove_all(at);
        // The earlier recording put back as hard links: the recorder never writes into a file.
        fs::copy(d + "/old", at, fs::copy_options::recursive | fs::copy_options::create_hard_links);
        std::vector<std::string> a = args(at, "60", "2");
        int n = discard_fd(d);
        pid_t pid = fork();
        if (pid == 0) {
            int in = open("/dev/null", O_RDONLY);
            dup2(in, 0);
            dup2(n, 1);
            dup2(n, 2);
            std::vector<char *> av{const_cast<char *>(RECORD_BIN)};
            for (auto &x : a)
                av.push_back(const_cast<char *>(x.c_str()));
            av.push_back(nullptr);
            execv(RECORD_BIN, av.data());
            _exit(127);
        }
        // Only the child needs it from here on; 24 runs would otherwise each leave one open in the
        // test.
        close(n);
        // Mostly near the end, where the outputs are moved; the first at once.
        double when = run == 0 ? 0 : std::uniform_real_distribution<double>(run % 3 == 0 ? 0.0 : 0.6, 1.2)(rng) * took;
        // If a run takes 0.5 s, most signals fall between 0.3 and 0.6 s. Every third run may be
        // hit at any time from the start, and those past the end find the recording complete.
        std::this_thread::sleep_for(std::chrono::duration<double>(when));
        // The signals change in steps of four and the kind of moment in steps of three, so each
        // signal meets both kinds within twelve runs.
        int sig = sigs[run % 4];
        // A recorder that has already ended has not been reaped yet, so its pid still belongs to
        // it and the signal reaches no other process.
        kill(pid, sig);
        int st = 0;
        for (int k = 0; k < 3000 && waitpid(pid, &st, WNOHANG) == 0; k++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (waitpid(pid, &st, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            ADD_FAILURE() << "run " << run << ": the recorder did not end";
        }
        // Exit 0 is as good as an end by the signal: the recording may have been finished before
        // the signal came.
        EXPECT_TRUE((WIFEXITED(st) && WEXITSTATUS(st) == 0) || (WIFSIGNALED(st) && WTERMSIG(st) == sig))
            << "run " << run << ": status " << st;
        auto now = tree(at);
        size_t seen = 0;
        for (const char *o : outputs) {
            // Each output is judged alone. A new GIF beside an old raw folder is allowed, since
            // the signal may fall between two moves; old and new frames in one folder are not.
            auto p = part(now, o);
            seen += p.size();
            bool is_new = p == part(new_tree, o), is_old = p == part(old_tree, o);
            EXPECT_TRUE(is_new || is_old) << "run " << run << ", " << o << " is a mix:\n"
                                          << changes(part(old_tree, o), p);
            ended_new += is_new;
            ended_old += is_old;
        }
        // All entries that belong to an output have been counted, so a larger total means a
        // temporary file or a private folder was left.
        EXPECT_EQ(seen, now.size()) << "run " << run << ": something else was left:\n" << changes(new_tree, now);
    }
    // Run 0 is signalled right after the fork, so at least its outputs should be the old ones. If
    // none were, the signals would have come too late to test anything.
    EXPECT_GT(ended_old, 0);
    RecordProperty("outputs_new", ended_new);  // how often the end was reached depends on the load
    RecordProperty("outputs_as_they_were", ended_old);
    fs::remove_all(d);
}

// Under ulimit -f a write past the limit is a write error: a message, status 1, nothing left.
TEST(RecorderOutputs, AWritePastTheFileSizeLimitIsAWriteError) {
    // For a write past the limit the kernel raises SIGXFSZ, which by default ends the process.
    // Status 1 with "File too large" is possible only if the recorder lives through the signal and
    // sees the write fail.
    std::string d = tmpdir();
    for (const char *opt : {"-o", "--trace", "--raw"}) {
        // One name serves all three options; for --raw it is the name of a folder. Eight blocks
        // are a few KiB, far less than one raw frame of 64000 bytes.
        std::string out = d + "/out.gif";
        run_out o = record({model("torus.bin"), "--frames", "40", opt, out}, {}, "", "ulimit -f 8;");
        EXPECT_EQ(o.status, 1) << opt << ": " << o.err;
        EXPECT_NE(o.err.find("File too large"), std::string::npos) << opt << ": " << o.err;
        // d must be completely empty. The recorder's messages are kept in a folder that record
        // makes for itself, so they do not count here.
        EXPECT_EQ(std::distance(fs::directory_iterator(d), fs::directory_iterator{}), 0) << opt;
    }
    fs::remove_all(d);
}

// Outputs through private links to the recorder's descriptors (never the system's /dev/stdout):
// standard output redirected to a file gets the bytes and the links stay; two outputs ending
// in one place are refused before anything is written; a refused model leaves standard output
// empty.
TEST(RecorderOutputs, OutputsLeadingToADescriptorAreWrittenThroughIt) {
    std::string d = tmpdir(), m = model("cube.bin");
    fs::create_symlink("/proc/self/fd/1", d + "/mystdout");
    fs::create_symlink("/proc/self/fd/2", d + "/mystderr");
    // A relative target is resolved from the link's own folder, so chain leads to mystdout and
    // from there to the descriptor: two steps to follow.
    fs::create_symlink("mystdout", d + "/chain");
    fs::create_symlink("/proc/self/fd", d + "/fds");  // as /dev/fd is
    // The same model, clock and number of frames give the same bytes, so these two ordinary files
    // are what must arrive on standard output.
    run_out ref = record({m, "--frames", "3", "--time", "4", "--trace", d + "/ref.jsonl", "-o", d + "/ref.gif"});
    ASSERT_EQ(ref.status, 0) << ref.err;
    for (auto [opt, ref_file] : {std::pair{"--trace", "ref.jsonl"}, std::pair{"-o", "ref.gif"}})
        for (const char *name : {"mystdout", "chain"}) {
            std::string got = d + "/got";
            run_out o = record({m, "--frames", "3", "--time", "4", opt, d + "/" + name}, {}, got);
            EXPECT_EQ(o.status, 0) << opt << " " << name << ": " << o.err;
            EXPECT_EQ(slurp(got), slurp(d + "/" + ref_file)) << opt << " " << name;
            EXPECT_TRUE(fs::is_symlink(d + "/" + name));
        }
    put(d + "/one.gif", "keep");
    fs::create_hard_link(d + "/one.gif", d + "/two.gif");
    // Each pair ends in one place by different names: "-" and a link, two links, two hard links, a
    // path through the descriptor folder. In the last pair the folder does not exist yet, so there
    // is no file whose identity could be compared.
    std::vector<std::vector<std::string>> same = {{"-o", "-", "--trace", d + "/mystdout"},
                                                  {"-o", d + "/chain", "--trace", d + "/mystdout"},
                                                  {"-o", d + "/one.gif", "--trace", d + "/two.gif"},
                                                  {"-o", d + "/fds/1", "--trace", d + "/chain"},
                                                  {"--png", d + "/f", "--raw", d + "/f/"}};
    for (auto &a : same) {
        // Puts three arguments in front, so a[3] is the first output option and a[4] its name,
        // used in the messages.
        a.insert(a.begin(), {m, "--frames", "3"});
        run_out o = record(a, {}, d + "/sink");
        EXPECT_EQ(o.status, 1) << a[4];
        EXPECT_NE(o.err.find("would both be written"), std::string::npos) << o.err;
        EXPECT_EQ(slurp(d + "/sink"), "") << a[4];
    }
    EXPECT_EQ(slurp(d + "/two.gif"), "keep");
    EXPECT_FALSE(fs::exists(d + "/f"));
    put(d + "/bad.bin", "not a model");
    // A model that is refused must not leave even the start of a GIF on standard output, where it
    // could not be taken back.
    run_out bad = record({d + "/bad.bin", "--frames", "3", "-o", "-"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "");
    fs::remove_all(d);
}

// PNG frames hold exactly the picture's colours, each pixel as the DAC shows it, at the
// smallest depth for the colours in use (or 8-bit gray), whatever the DAC holds.
TEST(RecorderPng, FramesDecodeToThePictureAtTheSmallestDepth) {
    // Calls the encoder directly, since the rows need DACs and pictures that no model gives. The
    // expected depth counts the colours shown, not the indices used: twins has all 256 indices in
    // use but needs only 1 bit.
    std::mt19937 rng(5);
    std::vector<uint8_t> gray(768), random_dac(768), twins(768);
    for (int i = 0; i < 768; i++) {
        gray[size_t(i)] = uint8_t((i / 3) >> 2);
        random_dac[size_t(i)] = uint8_t(rng() % 64);
        twins[size_t(i)] = uint8_t((i / 3) % 2 ? 63 : 0);  // odd entries white, even black
    }
    // The indices are multiples of 4 in the pictures meant for the gray DAC, because four
    // neighbouring indices show the same gray there. So many, with 60 values from 0 to 236, really
    // shows 60 grays.
    std::vector<uint8_t> two(64000, 0), four(64000), sixteen(64000), many(64000), all256(64000);
    for (int i = 0; i < 64000; i++) {
        int x = i % 320, y = i / 320;
        // A disc of radius 60 (60 * 60 = 3600) around the middle of the screen.
        two[size_t(i)] = uint8_t((x - 160) * (x - 160) + (y - 100) * (y - 100) < 3600 ? 200 : 0);
        four[size_t(i)] = uint8_t(x / 80 * 60);
        sixteen[size_t(i)] = uint8_t(x / 20 * 16);
        many[size_t(i)] = uint8_t((x * 7 + y * 3) % 60 * 4);
        all256[size_t(i)] = uint8_t(i % 256);
    }
    struct {
        const char *what;
        // References, so the vectors above must live as long as the rows; several rows share one
        // DAC.
        const std::vector<uint8_t> &mem, &dac;
        int depth, type;  // what it must be written as (-1: either of the best)
    } rows[] = {
        {"two colours", two, gray, 1, 3},
        {"four", four, gray, 2, 3},
        {"sixteen", sixteen, gray, 4, 3},
        {"sixty grays", many, gray, 8, -1},
        {"every entry, colours", all256, random_dac, 8, 3},
        {"256 entries showing two colours", all256, twins, 1, 3},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<uint8_t> png;
        png_encode(r.mem.data(), r.dac.data(), png);
        // The signature (8 bytes), the first chunk's length and type (8), width and height (8)
        // come before the depth at byte 24 and the colour type at 25, where 3 is a palette. A
        // shorter result gives -1 and no read past the end.
        int depth = png.size() > 25 ? png[24] : -1, type = png.size() > 25 ? png[25] : -1;
        std::vector<uint8_t> got = png_rgb(png);
        ASSERT_EQ(got.size(), size_t(64000 * 3)) << "libpng cannot read it";
        EXPECT_EQ(depth, r.depth);
        // Sixty colours take 8 bits either way, so for them a palette and plain gray are both
        // accepted.
        if (r.type >= 0) {
            EXPECT_EQ(type, r.type);
        }
        // The 256 colours as the screen shows them, 6 bits widened to 8 with rounding: 15 becomes
        // (15 * 255 + 31) / 63 = 61. The comparison is by colour, so the encoder is free to number
        // its palette as it likes.
        uint8_t rgb[768];
        for (int i = 0; i < 768; i++)
            rgb[i] = uint8_t(((r.dac[size_t(i)] & 63) * 255 + 31) / 63);
        size_t bad = 0;
        for (int i = 0; i < 64000; i++)
            bad += memcmp(&got[size_t(i) * 3], &rgb[3 * r.mem[size_t(i)]], 3) != 0;
        EXPECT_EQ(bad, 0u) << "pixels that differ";
    }
}
