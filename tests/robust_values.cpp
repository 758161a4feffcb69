// robust_values.cpp -- values a valid model file may hold, each shown with defined results.
//
// Every row is a file the checks accept. It must be shown frame after frame with status 0,
// nothing printed, row 0 and column 0 black, and then what the row says: the same frames as
// a plainer twin file, black frames, or a screen filled by one huge face. The sanitized
// build runs the same rows, so any undefined step on the way fails there.
#include "core_support.h"
#include "machine.h"
#include "seeds.h"

#include <cstring>
#include <gtest/gtest.h>
#include <limits>

namespace {

// black_first: frame 0 is black, and later frames may not be: once turned, the rounding
// of the turn opens collinear corners into a sliver with a normal of its own.
enum class expect { twin, black, black_first, full, shown };

struct row {
    const char *name;
    bytes file;
    expect what;
    bytes twin;  // for expect::twin: a file that must give the same frames
};

const std::vector<float> tri = {0, 0, 0, 0, 50, 0, 50, 0, 0};

bytes with_tail(bytes b, size_t n) {
    for (size_t k = 0; k < n; k++)
        b.push_back((unsigned char)(0x5A + k));
    return b;
}

run_out show(const bytes &file) {
    return run_program(temp_file(file).c_str(), {.frames = 3, .clock = 4242, .keep_frames = true});
}

bool black(const std::vector<uint8_t> &f) {
    for (uint8_t b : f)
        if (b)
            return false;
    return true;
}

// Every pixel of rows 1 to 199 and columns 1 to 319 holds col.
bool filled(const std::vector<uint8_t> &f, uint8_t col) {
    for (int y = 1; y < 200; y++)
        for (int x = 1; x < 320; x++)
            if (f[size_t(320 * y + x)] != col)
                return false;
    return true;
}

}  // namespace

TEST(ValidValues, EachRendersWithDefinedResults) {
    const float big = std::numeric_limits<float>::max();
    const float denorm = std::numeric_limits<float>::denorm_min();
    bytes limit = limit_model();
    std::vector<row> rows = {
        {"coordinates of 1e30", obj_file({1e30f, 0, 0, 0, -1e30f, 0, -1e30f, 0, 1e30f}, {0, 1, 2}),
         expect::shown, {}},
        {"coordinates at the float maximum, overflowing when turned",
         obj_file({big, big, 0, -big, big, big, big, -big, -big}, {0, 1, 2, 0, 2, 1}), expect::shown, {}},
        {"a face of 1e30 beside a small one",
         obj_file({0, 0, 0, 0, 50, 0, 50, 0, 0, 1e30f, 1e30f, 0}, {0, 1, 2, 0, 1, 3}), expect::shown, {}},
        {"coordinates of -1e-38 and denormals",
         obj_file({-1e-38f, denorm, 0, 0, -denorm, 1e-38f, denorm, 0, -denorm}, {0, 1, 2}), expect::black, {}},
        {"faces of zero area alone",
         obj_file({0, 0, 0, 10, 10, 10, 20, 20, 20}, {0, 1, 2, 1, 1, 1, 0, 0, 2}), expect::black_first, {}},
        {"corners that coincide", obj_file(tri, {1, 1, 1, 2, 0, 2, 0, 0, 0}), expect::black, {}},
        {"faces of zero area beside a face",
         obj_file({0, 0, 0, 0, 50, 0, 50, 0, 0, 25, 25, 0}, {0, 0, 0, 0, 1, 2, 1, 3, 2}), expect::twin,
         obj_file({0, 0, 0, 0, 50, 0, 50, 0, 0}, {0, 1, 2})},
        {"faces far off the screen", obj_file({20000, 0, 0, 20000, 50, 0, 20050, 0, 0}, {0, 1, 2}),
         expect::black, {}},
        {"a face bigger than the screen",
         obj_file({-20000, -20000, 0, -20000, 30000, 0, 30000, -20000, 0}, {0, 1, 2}), expect::full, {}},
        {"corners beyond the 16-bit screen range",
         obj_file({-1e5f, -1e5f, 0, -1e5f, 3e5f, 0, 3e5f, -1e5f, 0, 40000, 0, 0}, {0, 1, 2, 0, 3, 1}),
         expect::shown, {}},
        {"vertex numbers 2.9, 1.9 and -0.5", obj_file(tri, {-0.5f, 1.9f, 2.9f}), expect::twin,
         obj_file(tri, {0, 1, 2})},
        {"vertex numbers -0, a denormal and just below 3",
         obj_file(tri, {-0.0f, 1.0000001f, 2.9999998f, denorm, 2, 1}), expect::twin,
         obj_file(tri, {0, 1, 2, 0, 2, 1})},
        {"a vertex count of 4.7",
         raw_floats({4.7f, 0, 0, 0, 0, 50, 0, 50, 0, 0, 9, 9, 9, 1, 0, 1, 2}), expect::twin,
         raw_floats({4.0f, 0, 0, 0, 0, 50, 0, 50, 0, 0, 9, 9, 9, 1, 0, 1, 2})},
        {"a face count of 1.99", raw_floats({3, 0, 0, 0, 0, 50, 0, 50, 0, 0, 1.99f, 0, 1, 2}),
         expect::twin, obj_file(tri, {0, 1, 2})},
        {"trailing bytes, not a whole float", with_tail(obj_file(tri, {0, 1, 2}), 5), expect::twin,
         obj_file(tri, {0, 1, 2})},
        {"the limit model padded to 65,535 bytes", with_tail(limit, 65535 - limit.size()),
         expect::twin, limit},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        run_out o = show(r.file);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.printed, "");
        ASSERT_EQ(o.frames.size(), 3u);
        for (const auto &f : o.frames) {
            for (int x = 0; x < 320; x++)
                ASSERT_EQ(f[size_t(x)], 0) << "row 0 written";
            for (int y = 0; y < 200; y++)
                ASSERT_EQ(f[size_t(320 * y)], 0) << "column 0 written";
        }
        switch (r.what) {
        case expect::twin: {
            run_out t = show(r.twin);
            ASSERT_EQ(t.status, 0);
            EXPECT_TRUE(o.frames == t.frames) << "frames differ from the twin's";
            EXPECT_FALSE(black(o.frames[0])) << "the twin shows nothing: a weak comparison";
            break;
        }
        case expect::black:
            for (const auto &f : o.frames)
                EXPECT_TRUE(black(f));
            break;
        case expect::black_first:
            EXPECT_TRUE(black(o.frames[0]));
            break;
        case expect::full:
            EXPECT_TRUE(filled(o.frames[0], 255));
            break;
        case expect::shown:
            break;
        }
    }
}
