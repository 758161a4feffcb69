// robust_soak.cpp -- memory stays flat while frames go by: a model at the format's limit,
// shown for 2,000 frames, holds the same heap blocks of the program and the same bytes of
// the host's heap at frame 100 as at the last frame. (flatspin-soak measures long runs.)
#include "core_support.h"
#include "flatspin.h"
#include "headless.h"
#include "robust_heap.h"
#include "seeds.h"

#include <gtest/gtest.h>

namespace {

constexpr long frames = 2000, settled = 100;
struct sample {
    long allocs = -1, live = -1;
    size_t bytes = 0;
} early, late;

void sink(long n, const uint8_t *, const uint8_t *) {
    sample *s = n == settled ? &early : n == frames - 1 ? &late : nullptr;
    if (s)
        *s = {pc_allocs(), pc_live_blocks(), host_heap_bytes()};
}

}  // namespace

TEST(Soak, MemoryStaysFlatAcrossFrames) {
    std::string path = temp_file(limit_model());
    pc_reset();
    pc_opt.clock = 31337;
    pc_opt.clock_set = true;
    pc_opt.keys_after_frames = frames;
    presenter pr = headless_presenter(sink);
    char prog[] = "flatspin";
    char *argv[] = {prog, path.data(), nullptr};
    ASSERT_EQ(pc_run(pr, fs_main, 2, argv), 0);
    ASSERT_EQ(pc_frames(), frames);
    EXPECT_EQ(num + num_f, 5460);
    EXPECT_EQ(early.allocs, 5);  // the image, the back buffer, the three per-face tables
    EXPECT_EQ(late.allocs, early.allocs);
    EXPECT_EQ(early.live, 5);
    EXPECT_EQ(late.live, early.live);
    if (host_heap_counted) {
        EXPECT_EQ(late.bytes, early.bytes) << "the host's heap grew while frames were shown";
    }
}
