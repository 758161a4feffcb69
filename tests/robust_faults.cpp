// robust_faults.cpp -- the heap failing at each allocation in turn, for models of every kind.
//
// Each failing run must take the out-of-memory exit (its message, one key wait, the text
// mode back, no frame), and neither it nor the machine may lose memory: every heap block is
// given back at the end, and in the sanitized build LeakSanitizer checks after every run.
// The allocations are counted, not assumed: the failure moves on until a run succeeds.
#include "core_support.h"
#include "machine.h"
#include "seeds.h"

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#define ROBUST_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ROBUST_LSAN 1
#endif
#endif
#ifdef ROBUST_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

bool leaked() {
#ifdef ROBUST_LSAN
    return __lsan_do_recoverable_leak_check() != 0;
#else
    return false;
#endif
}

}  // namespace

TEST(HeapFaults, EveryAllocationFailsInTurn) {
    const std::vector<float> tri = {0, 0, 0, 0, 50, 0, 50, 0, 0};
    struct model {
        const char *name;
        bytes file;
    } models[] = {
        {"one face", obj_file(tri, {0, 1, 2})},
        {"cube", cube_file()},
        {"the limit model", limit_model()},
        {"a count of 4.7 and trailing bytes",
         raw_floats({4.7f, 0, 0, 0, 0, 50, 0, 50, 0, 0, 9, 9, 9, 1, 0, 1, 2, 7, 7})},
    };
    const std::string oom = "Error: There isn`t enough memory to this programm.\n";
    for (const model &m : models) {
        SCOPED_TRACE(m.name);
        std::string path = temp_file(m.file);
        long n = 1;
        for (; n < 100; n++) {
            run_out o = run_program(path.c_str(), {.frames = 2, .heap_fail_at = n});
            EXPECT_EQ(pc_live_blocks(), 0) << "allocation " << n;
            EXPECT_FALSE(leaked()) << "allocation " << n;
            if (o.status == 0) {
                EXPECT_EQ(pc_frames(), 2);
                break;
            }
            EXPECT_EQ(o.status, 1) << "allocation " << n;
            EXPECT_EQ(o.printed, oom) << "allocation " << n;
            EXPECT_GE(find_line(o.trace, "keywait", find_line(o.trace, "\"op\":\"print\"")), 0);
            EXPECT_EQ(find_line(o.trace, "\"op\":\"frame\""), -1);
            EXPECT_EQ(pc_mode(), 3);
            EXPECT_EQ(pc_page(), 0);
        }
        // The image, the back buffer and the three per-face tables: five, whatever the model.
        EXPECT_EQ(n, 6) << "the run succeeded only once allocation " << n << " could fail";
    }
}
