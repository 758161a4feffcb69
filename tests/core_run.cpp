// core_run.cpp -- whole runs on the headless machine: the trace of a run, every exit, the
// keyboard at start-up, the spin drawn from the clock, and the first frames.
#include "core_support.h"
#include "flatspin.h"
#include "headless.h"
#include "kit.h"
#include "pc.h"

#include <cstring>
#include <gtest/gtest.h>
#include <sstream>

namespace {

std::string cube_path() { return MODELS_DIR "/cube.bin"; }

// The display is back in its text mode and page before anything is printed.
void expect_restored_before_print(const run_out &r) {
    long pr = find_line(r.trace, "\"op\":\"print\"");
    ASSERT_GE(pr, 2);
    EXPECT_EQ(r.trace[size_t(pr - 2)], "{\"op\":\"int10\",\"ah\":0,\"al\":3,\"bh\":0}");
    EXPECT_EQ(r.trace[size_t(pr - 1)], "{\"op\":\"int10\",\"ah\":5,\"al\":0,\"bh\":0}");
    EXPECT_EQ(pc_mode(), 3);
}

}  // namespace

TEST(Run, TraceOfAWholeRun) {
    run_out r = run_program(cube_path().c_str(), {.frames = 3});
    ASSERT_EQ(r.status, 0);
    const auto &t = r.trace;
    // Mode read, then mode 0x13, before the model is opened.
    long q = find_line(t, "\"op\":\"int10\"");
    ASSERT_GE(q, 0);
    EXPECT_EQ(t[size_t(q)], "{\"op\":\"int10\",\"ah\":15,\"al\":0,\"bh\":0}");
    EXPECT_EQ(t[size_t(q + 1)], "{\"op\":\"int10\",\"ah\":0,\"al\":19,\"bh\":0}");
    EXPECT_GT(find_line(t, "\"op\":\"open\""), q + 1);
    // 256 palette entries, each with its own index write and three levels of i / 4.
    long pal = find_line(t, "\"port\":968");
    ASSERT_GT(pal, 0);
    for (int i = 0; i < 256; i++) {
        EXPECT_EQ(t[size_t(pal + 4 * i)], "{\"op\":\"out\",\"port\":968,\"value\":" + std::to_string(i) + "}");
        for (int k = 1; k <= 3; k++)
            EXPECT_EQ(t[size_t(pal + 4 * i + k)],
                      "{\"op\":\"out\",\"port\":969,\"value\":" + std::to_string(i / 4) + "}");
    }
    // Each frame: key test, pause, the retrace polls ending on a read of 0, the copy.
    long at = pal + 1024;
    for (int n = 0; n < 3; n++) {
        long f = find_line(t, "\"op\":\"frame\"", at);
        ASSERT_GE(f, at);
        EXPECT_EQ(t[size_t(f)], "{\"op\":\"frame\",\"n\":" + std::to_string(n) + "}");
        EXPECT_EQ(t[size_t(f - 1)].rfind("{\"op\":\"in\",\"port\":986,\"value\":0", 0), 0u) << t[size_t(f - 1)];
        long p = find_line(t, "\"op\":\"pause\",\"ms\":10", at);
        EXPECT_LT(p, f);
        EXPECT_EQ(t[size_t(p - 1)], "{\"op\":\"keytest\",\"value\":0}");
        at = f + 1;
    }
    EXPECT_EQ(find_line(t, "\"op\":\"frame\"", at), -1);
    // Then the key, five blocks given back, mode and page restored, the end.
    size_t e = t.size();
    ASSERT_GE(e, 9u);
    EXPECT_EQ(t[e - 9], "{\"op\":\"keytest\",\"value\":1}");
    for (size_t k = e - 8; k < e - 3; k++)
        EXPECT_EQ(t[k], "{\"op\":\"free\"}");
    EXPECT_EQ(t[e - 3], "{\"op\":\"int10\",\"ah\":0,\"al\":3,\"bh\":0}");
    EXPECT_EQ(t[e - 2], "{\"op\":\"int10\",\"ah\":5,\"al\":0,\"bh\":0}");
    EXPECT_EQ(t[e - 1], "{\"op\":\"exit\",\"status\":0}");
    EXPECT_EQ(find_line(t, "\"op\":\"print\""), -1);
}

TEST(Run, EveryExit) {
    std::string empty = temp_file({});
    std::string no_faces = temp_file(model_file({0, 0, 0, 1, 0, 0, 0, 1, 0}, {}));
    std::string missing = "/nonexistent/dir/model.bin";
    struct row {
        const char *path;
        long fail_at;
        std::string text;
        bool key_wait;
    } rows[] = {
        {missing.c_str(), 0, "Can`t open file " + missing + "\n", false},
        {nullptr, 0, "Can`t open file (null)\n", false},
        {empty.c_str(), 0, "Bad model file " + empty + ": empty\n", false},
        {no_faces.c_str(), 0, "Bad model file " + no_faces + ": no faces\n", false},
    };
    for (auto &r : rows) {
        run_out o = run_program(r.path);
        EXPECT_EQ(o.status, 1) << r.text;
        EXPECT_EQ(o.printed, r.text);
        EXPECT_EQ(find_line(o.trace, "keywait") >= 0, r.key_wait) << r.text;
        EXPECT_EQ(find_line(o.trace, "\"op\":\"frame\""), -1);
        expect_restored_before_print(o);
    }
}

// The heap fails at each of the five allocations in turn (model image, back buffer, depth
// keys, draw order, normals): the display comes back, the message, one key, status 1.
TEST(Run, OutOfMemoryAtEachAllocation) {
    for (long n = 1; n <= 5; n++) {
        run_out o = run_program(cube_path().c_str(), {.frames = 3, .heap_fail_at = n});
        EXPECT_EQ(o.status, 1) << "allocation " << n;
        EXPECT_EQ(o.printed, "Error: There isn`t enough memory to this programm.\n");
        long pr = find_line(o.trace, "\"op\":\"print\"");
        EXPECT_EQ(find_line(o.trace, "keywait", pr), pr + 1);
        EXPECT_EQ(find_line(o.trace, "\"op\":\"frame\""), -1);
        expect_restored_before_print(o);
    }
    run_out ok = run_program(cube_path().c_str(), {.frames = 1, .heap_fail_at = 6});
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(pc_allocs(), 5);
}

TEST(Run, KeysAtStartUp) {
    // Keys typed before start-up are read and discarded, an extended key's two codes included.
    run_out before = run_program(cube_path().c_str(), {.frames = 2, .keys_before = {'q', 0x13B, 27}});
    EXPECT_EQ(before.status, 0);
    long frames = 0;
    for (auto &l : before.trace)
        frames += l.find("\"op\":\"frame\"") != std::string::npos;
    EXPECT_EQ(frames, 2);
    // The key that ends the animation is left unread.
    EXPECT_TRUE(key_test());
    EXPECT_EQ(key_read(), ' ');

    // A key pressed while the model loads ends the program before any frame.
    run_out during = run_program(cube_path().c_str(), {.frames = 0});
    EXPECT_EQ(during.status, 0);
    EXPECT_EQ(find_line(during.trace, "\"op\":\"frame\""), -1);
    EXPECT_EQ(find_line(during.trace, "\"op\":\"pause\""), -1);
    EXPECT_EQ(during.trace.back(), "{\"op\":\"exit\",\"status\":0}");
}

TEST(Run, SpinFromTheClock) {
    // Same low 16 bits of the calendar second, same axis, shift and pictures.
    run_out a = run_program(cube_path().c_str(), {.frames = 4, .clock = 777, .keep_frames = true});
    run_out b = run_program(cube_path().c_str(), {.frames = 4, .clock = 777 + 65536, .keep_frames = true});
    run_out c = run_program(cube_path().c_str(), {.frames = 4, .clock = 778, .keep_frames = true});
    ASSERT_EQ(a.frames.size(), 4u);
    EXPECT_EQ(a.frames, b.frames);
    EXPECT_NE(a.frames, c.frames);

    float z[3];
    for (uint32_t s = 0; s < 65536; s += 97) {
        rnd_seed(uint16_t(s));
        pick_spin(z);
        for (float v : z)
            ASSERT_TRUE(v >= -10 && v <= 10 && v == float(int(v)));
        ASSERT_TRUE(off >= -100 && off <= 100 && off == float(int(off)));
    }
}

// A seed whose first three draws are all 0: the axis is drawn again, then the shift.
TEST(Run, ZeroAxisIsDrawnAgain) {
    int found = 0;
    for (uint32_t s = 0; s < 65536; s++) {
        rnd_seed(uint16_t(s));
        if (rnd_next() % 21 != 10 || rnd_next() % 21 != 10 || rnd_next() % 21 != 10)
            continue;
        found++;
        rnd_seed(uint16_t(s));
        for (int k = 0; k < 3; k++)
            rnd_next();
        float want[3];
        do {
            for (float &w : want)
                w = float(rnd_next() % 21 - 10);
        } while (!want[0] && !want[1] && !want[2]);
        float want_off = float(rnd_next() % 201 - 100);
        float z[3];
        rnd_seed(uint16_t(s));
        pick_spin(z);
        EXPECT_TRUE(z[0] || z[1] || z[2]);
        EXPECT_EQ(z[0], want[0]);
        EXPECT_EQ(z[1], want[1]);
        EXPECT_EQ(z[2], want[2]);
        EXPECT_EQ(off, want_off);
        run_out r = run_program(cube_path().c_str(), {.frames = 2, .clock = s});
        EXPECT_EQ(r.status, 0) << "seed " << s;
    }
    EXPECT_GT(found, 0);
}

// Frame 0 is the shifted model before any turn: the same picture as the core's own steps
// give when run by hand on the file.
TEST(Run, FirstFrameIsTheShiftedModel) {
    run_out r = run_program(cube_path().c_str(), {.frames = 2, .clock = 4242, .keep_frames = true});
    ASSERT_EQ(r.frames.size(), 2u);
    FILE *f = fopen(cube_path().c_str(), "rb");
    ASSERT_TRUE(f);
    std::vector<float> img(4096);
    size_t n = fread(img.data(), 1, img.size() * 4, f);
    fclose(f);
    ASSERT_GT(n, 8u);
    p = img.data();
    locate();
    float z[3];
    rnd_seed(4242);
    pick_spin(z);
    for (int i = 0; i < num; i++)
        ver[3 * i] += off;
    std::vector<float> nn(size_t(3 * num_f));
    std::vector<int16_t> keys(static_cast<size_t>(num_f)), order(static_cast<size_t>(num_f));
    std::vector<unsigned char> back(64000, 0);
    nrm = nn.data();
    p_z = keys.data();
    iz = order.data();
    vb = back.data();
    create_norm();
    draw();
    EXPECT_EQ(r.frames[0], back);
    EXPECT_NE(r.frames[1], back);
    for (int j = 0; j < 320; j++)
        EXPECT_EQ(r.frames[0][size_t(j)], 0);  // row 0 is never drawn
}

namespace {
int video_steps(int, char **) {
    regs r{0x05, 2, 0, 0};  // the console was on page 2
    bios_video(&r);
    scan_vid();
    set_vid(275);  // 0x113: only the low byte counts
    EXPECT_EQ(pc_mode(), 0x13);
    grayscale();
    reset_vid();
    return 0;
}
}  // namespace

TEST(Video, ModePageAndPalette) {
    pc_reset();
    EXPECT_EQ(pc_run(headless_presenter(nullptr), video_steps, 0, nullptr), 0);
    EXPECT_EQ(pc_mode(), 3);
    EXPECT_EQ(pc_page(), 2);  // selected after the mode
    const uint8_t *d = pc_dac();
    for (int i = 0; i < 256; i++)
        for (int k = 0; k < 3; k++)
            ASSERT_EQ(d[3 * i + k], i / 4) << "entry " << i;
    EXPECT_EQ(dac8(0), 0);
    EXPECT_EQ(dac8(63), 255);
    EXPECT_EQ(dac8(1), 4);
}
