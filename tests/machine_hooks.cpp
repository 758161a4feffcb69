// machine_hooks.cpp -- the machine's ways for a host without C++ exceptions: the run ended
// through the presenter's exit call, and a file served from memory of which only the start
// was read; a presenter that cannot show the picture, which the machine ends; and a real-time
// presenter that takes the display's picture late, whose pauses are one sleep each.
#include "core_support.h"
#include "flatspin.h"
#include "headless.h"
#include "machine.h"
#include "pc.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

struct ended {
    int status;
};

int status_seen = -1;
long live_at_exit = -1;
std::string printed;

// Stands in for the browser's exit, which drops the program's stack: here a throw of the
// test's own does it.
[[noreturn]] void on_exit(int status) {
    status_seen = status;
    live_at_exit = pc_live_blocks();
    throw ended{status};
}

void on_text(const char *s) { printed += s; }

// Runs the program on a model served from memory under the name m.bin, ending through the
// exit call; returns the status that call was given.
int run_image(const std::vector<unsigned char> &img, uint32_t image_len, long frames) {
    pc_reset();
    status_seen = live_at_exit = -1;
    printed.clear();
    pc_opt.image_name = "m.bin";
    pc_opt.image = img;
    pc_opt.image_len = image_len;
    pc_opt.keys_after_frames = frames;
    presenter pr = headless_presenter(nullptr);
    pr.exit = on_exit;
    pr.text = on_text;
    char prog[] = "flatspin", name[] = "m.bin";
    char *args[] = {prog, name, nullptr};
    try {
        pc_run(pr, fs_main, 2, args);
        ADD_FAILURE() << "the run returned instead of ending through the exit call";
    } catch (const ended &e) {
        EXPECT_EQ(e.status, status_seen);
    }
    return status_seen;
}

std::vector<unsigned char> tetra() {
    return model_file({0, 0, 40, 40, 0, -20, -40, 0, -20, 0, 40, 0},
                      {0, 1, 2, 0, 3, 1, 1, 3, 2, 2, 3, 0});
}

}  // namespace

TEST(MachineHooks, ExitCallEndsEveryRunWithWhatTheProgramHeldGivenBack) {
    // A normal end after two pictures, and an error exit with the model image still held.
    EXPECT_EQ(run_image(tetra(), 0, 2), 0);
    EXPECT_EQ(live_at_exit, 0);
    EXPECT_EQ(pc_frames(), 2);
    EXPECT_EQ(printed, "");

    std::vector<unsigned char> bad = tetra();
    bad[0] = 0xFF, bad[1] = 0xFF, bad[2] = 0x7F, bad[3] = 0x7F;  // a NaN vertex count
    EXPECT_EQ(run_image(bad, 0, 2), 1);
    EXPECT_EQ(live_at_exit, 0);
    EXPECT_EQ(printed.rfind("Bad model file m.bin: ", 0), 0u) << printed;
}

// A presenter that cannot show mode 0x13 (a window that does not open): the machine ends the
// program with status 1 at that mode set, before it draws anything, with what the program
// held given back; either way of ending a run.
TEST(MachineHooks, AModeThePresenterCannotShowEndsTheRun) {
    static std::vector<int> modes;
    bool (*refuse)(int) = [](int m) {
        modes.push_back(m);
        return m != 0x13;
    };
    for (bool exit_call : {false, true}) {
        SCOPED_TRACE(exit_call ? "through the exit call" : "returned by pc_run");
        modes.clear();
        status_seen = live_at_exit = -1;
        pc_reset();
        pc_opt.image_name = "m.bin";
        pc_opt.image = tetra();
        pc_opt.keys_after_frames = 2;
        presenter pr = headless_presenter(nullptr);
        pr.mode = refuse;
        if (exit_call)
            pr.exit = on_exit;
        char prog[] = "flatspin", name[] = "m.bin";
        char *args[] = {prog, name, nullptr};
        int st = -1;
        try {
            st = pc_run(pr, fs_main, 2, args);
            EXPECT_FALSE(exit_call) << "the run returned instead of ending through the exit call";
        } catch (const ended &e) {
            EXPECT_TRUE(exit_call);
            st = e.status;
            EXPECT_EQ(live_at_exit, 0);
        }
        EXPECT_EQ(st, 1);
        EXPECT_EQ(modes, std::vector<int>{0x13});  // asked once, never drawn, never called again
        EXPECT_EQ(pc_frames(), 0);
        EXPECT_EQ(pc_live_blocks(), 0);
    }
}

TEST(MachineHooks, FileReadInPartKeepsItsWholeLength) {
    // Only the start of a file too long for a model file was read: the program refuses it by
    // its real length, as it would refuse the whole file.
    std::vector<unsigned char> start(65536, 0);
    EXPECT_EQ(run_image(start, 4000000000u, 2), 1);
    EXPECT_EQ(printed, "Bad model file m.bin: 4000000000 bytes; a model file is shorter than 65536 bytes\n");
    // A length not above the bytes held changes nothing.
    EXPECT_EQ(run_image(tetra(), 10, 1), 0);
}

TEST(MachineHooks, FileLengthStopsAt32BitsAndFileSizeIsTheTrueOne) {
    char d[] = "/tmp/flatspin-hooks-XXXXXX";
    ASSERT_NE(mkdtemp(d), nullptr);
    std::string f = std::string(d) + "/big.bin";
    struct {
        long long size;
        uint32_t length;
    } rows[] = {{70000, 70000}, {0xFFFFFFFFll, 0xFFFFFFFFu}, {1ll << 32, 0xFFFFFFFFu}, {(6ll << 30) + 3, 0xFFFFFFFFu}};
    pc_reset();
    for (auto &r : rows) {
        FILE *c = fopen(f.c_str(), "wb");  // sparse: no disk space is used
        ASSERT_NE(c, nullptr);
        fclose(c);
        ASSERT_EQ(truncate(f.c_str(), r.size), 0);
        int h = file_open(f.c_str());
        ASSERT_GE(h, 0);
        EXPECT_EQ(file_length(h), r.length) << r.size;
        EXPECT_EQ(file_size(h), uint64_t(r.size));
        file_close(h);
    }
    unlink(f.c_str());
    rmdir(d);
}

// A real-time presenter that takes refreshes late (the browser's way): each pause is one idle
// call of the whole pause, and a refresh whose retrace began inside it arrives through
// pc_catch_up during the pause, once, with the display memory of the moment. The machine's
// usual way cuts pauses at each retrace; the same run shows that this test tells them apart.
TEST(MachineHooks, LateRefreshPausesSleepOnceAndCatchUpDeliversEachRetraceOnce) {
    static std::vector<double> asked;
    static long refreshes, caught, twice;
    static bool in_idle, same_memory;
    for (bool late : {true, false}) {
        SCOPED_TRACE(late ? "late refresh" : "refresh on time");
        asked.clear();
        refreshes = caught = twice = 0;
        in_idle = false;
        same_memory = true;
        pc_reset();
        pc_opt.image_name = "m.bin";
        pc_opt.image = tetra();
        pc_opt.keys_after_frames = 12;
        presenter pr{};
        pr.realtime = true;
        pr.late_refresh = late;
        pr.refresh = [](const uint8_t *mem, const uint8_t *) {
            refreshes++;
            caught += in_idle;
            same_memory = same_memory && memcmp(mem, vga_mem(), scr_bytes) == 0;
        };
        pr.idle = [](double s) {
            asked.push_back(s);
            in_idle = true;
            std::this_thread::sleep_for(std::chrono::duration<double>(s / 2));
            pc_catch_up();
            long n = refreshes;
            pc_catch_up();  // the same retrace again: nothing new to show
            twice += refreshes != n;
            std::this_thread::sleep_for(std::chrono::duration<double>(s / 2));
            in_idle = false;
        };
        char prog[] = "flatspin", name[] = "m.bin";
        char *args[] = {prog, name, nullptr};
        ASSERT_EQ(pc_run(pr, fs_main, 2, args), 0);
        ASSERT_EQ(pc_frames(), 12);
        // A sleep never ends early, so a late presenter is asked for whole pauses only, and
        // at least once per picture.
        ASSERT_GE(asked.size(), 12u);
        double shortest = *std::min_element(asked.begin(), asked.end());
        if (late) {
            EXPECT_GT(shortest, 0.009) << asked.size() << " idle calls";
        } else {
            EXPECT_LT(shortest, 0.009);  // a pause of 10 ms cut at a retrace
        }
        // Every retrace of the run's 120 ms or more (70 a second) reaches the presenter, a
        // late one's from inside the pauses too (those that began in their first half).
        EXPECT_GE(refreshes, 7);
        EXPECT_LE(refreshes, long(pc_now() * 70.1) + 1);
        EXPECT_EQ(twice, 0);
        EXPECT_TRUE(same_memory);
        if (late) {
            EXPECT_GT(caught, 0);
        }
    }
}
