// robust_faults.cpp -- the heap failing at each allocation in turn, for models of every kind.
//
// Each failing run must take the out-of-memory exit (the text mode and page back, then its
// message, then one key wait, no frame), and neither it nor the machine may lose memory: the
// host's heap holds as many bytes after the run as before it, and in the sanitized build
// LeakSanitizer checks after every run. The allocations are counted, not assumed: the
// failure moves on until a run succeeds.
#include "core_support.h"
#include "machine.h"
#include "robust_heap.h"
#include "seeds.h"

#include <gtest/gtest.h>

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
        run_program(path.c_str(), {.frames = 2});  // the machine's tables reach their size
        long n = 1;
        for (; n < 100; n++) {
            size_t before = host_heap_bytes();
            int status;
            {
                run_out o = run_program(path.c_str(), {.frames = 2, .heap_fail_at = n});
                status = o.status;
                if (status != 0) {
                    EXPECT_EQ(status, 1) << "allocation " << n;
                    EXPECT_EQ(o.printed, oom) << "allocation " << n;
                    long pr = find_line(o.trace, "\"op\":\"print\"");
                    ASSERT_GE(pr, 2) << "allocation " << n;
                    EXPECT_EQ(o.trace[size_t(pr - 2)], "{\"op\":\"int10\",\"ah\":0,\"al\":3,\"bh\":0}");
                    EXPECT_EQ(o.trace[size_t(pr - 1)], "{\"op\":\"int10\",\"ah\":5,\"al\":0,\"bh\":0}");
                    EXPECT_EQ(find_line(o.trace, "keywait", pr), pr + 1) << "allocation " << n;
                    EXPECT_EQ(find_line(o.trace, "\"op\":\"frame\""), -1);
                    EXPECT_EQ(pc_mode(), 3);
                    EXPECT_EQ(pc_page(), 0);
                } else {
                    EXPECT_EQ(pc_frames(), 2);
                }
            }
            if (host_heap_counted) {
                EXPECT_EQ(host_heap_bytes(), before) << "bytes lost by the run failing at allocation " << n;
            }
            EXPECT_FALSE(host_leaked()) << "allocation " << n;
            if (status == 0)
                break;
        }
        // The image, the back buffer and the three per-face tables: five, whatever the model.
        EXPECT_EQ(n, 6) << "the run succeeded only once allocation " << n << " could fail";
    }
}
