// record_png_tests.cpp -- PNG frames of the program's own pictures: never larger than optipng -o2
// makes them, each pixel as the DAC shows it; and the deflate stream of rows of any kind.
#include "flatspin.h"
#include "headless.h"
#include "image_out.h"
#include "kit.h"
#include "png_deflate.h"
#include "png_rgb.h"
#include "recorded.h"
#include "test_files.h"

#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

namespace {

// The pictures the recorder sees for a bundled model at this clock.
std::vector<picture> record(const std::string &model, uint32_t clock, long frames) {
    return record_pictures(std::string(MODELS_DIR) + "/" + model + ".bin", clock, frames);
}

// Pixels of rgb (320 x 200 RGB) that differ from the picture as its DAC shows it.
long wrong_pixels(const std::vector<uint8_t> &rgb, const picture &p) {
    long bad = 0;
    for (int i = 0; i < 64000; i++)
        for (int c = 0; c < 3; c++)
            bad += rgb[size_t(3 * i + c)] != dac8(p.dac[size_t(3 * p.mem[size_t(i)] + c)]);
    return bad;
}

// optipng -o2 of the file in, written to out; its exit status.
int optipng(const std::string &in, const std::string &out) {
    pid_t pid = fork();
    if (pid == 0) {
        execlp("optipng", "optipng", "-quiet", "-o2", "-out", out.c_str(), in.c_str(), (char *)nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Frames of models drawn as 8-bit gray (torus, knot), as a palette of 4 bits (the star's first
// frames, and a torus frame that optipng once made 3 bytes shorter), 2 bits and 1 bit (cube,
// jack): optipng -o2, which tries zlib's strategies and the filters on the same pixels, finds
// none shorter than the frame, and the frame decodes to the picture.
TEST(RecorderPngSize, FramesNoLargerThanOptipngMakesThem) {
    if (system("test -n \"$(command -v optipng)\"") != 0)
        GTEST_SKIP() << "optipng is not installed";
    std::string dir = tmpdir();
    struct {
        const char *model;
        uint32_t clock;
        size_t first, frames;  // every eighth frame from first on, of frames recorded
    } runs[] = {{"torus", 1000, 0, 25}, {"knot", 7, 0, 25},    {"star", 1, 0, 25},
                {"cube", 123456, 0, 25}, {"jack", 1000, 0, 25}, {"torus", 1, 144, 145}};
    std::vector<uint8_t> png;
    for (auto &r : runs) {
        std::vector<picture> pics = record(r.model, r.clock, long(r.frames));
        ASSERT_EQ(pics.size(), r.frames) << r.model;
        for (size_t k = r.first; k < pics.size(); k += 8) {
            SCOPED_TRACE(std::string(r.model) + " frame " + std::to_string(k));
            png_encode(pics[k].mem.data(), pics[k].dac.data(), png);
            std::vector<uint8_t> rgb = png_rgb(png);
            ASSERT_EQ(rgb.size(), size_t(64000 * 3)) << "libpng cannot read it";
            EXPECT_EQ(wrong_pixels(rgb, pics[k]), 0);
            std::string in = dir + "/f.png", out = dir + "/o2.png";
            put(in, std::string(png.begin(), png.end()));
            ASSERT_EQ(optipng(in, out), 0);
            struct stat s {};
            ASSERT_EQ(stat(out.c_str(), &s), 0);
            EXPECT_LE(long(png.size()), long(s.st_size)) << "optipng -o2 made it smaller";
            unlink(in.c_str());
            unlink(out.c_str());
        }
    }
    rmdir(dir.c_str());
}

// Whatever the rows hold, the stream inflates to them, and is never longer than the bytes as
// they are in a stored block: long runs (lengths up to 258), bytes that never repeat (no match
// at all), rows alike but shifted, runs that go on over rows to edges the row above has too, a
// single short row.
TEST(RecorderPngSize, DeflateStreamInflatesToTheRows) {
    std::mt19937 rng(11);
    auto rows = [&](int row, int count, auto byte) {
        std::vector<uint8_t> v(size_t(row) * size_t(count));
        for (size_t i = 0; i < v.size(); i++)
            v[i] = uint8_t(byte(int(i % size_t(row)), int(i / size_t(row))));
        return v;
    };
    struct {
        const char *what;
        int row;
        std::vector<uint8_t> in;
    } cases[] = {
        {"all zero", 321, rows(321, 200, [](int, int) { return 0; })},
        {"noise", 321, rows(321, 200, [&](int, int) { return int(rng() & 255); })},
        {"edges moving a byte a row", 321, rows(321, 200, [](int x, int y) { return x == 0 ? 0 : x < 40 + y ? 60 : 200; })},
        {"runs over rows, edges standing", 321, rows(321, 200, [](int x, int y) { return x > 20 && x < 300 && y > 3 ? 90 : 0; })},
        {"stripes of two-bit pixels", 81, rows(81, 200, [](int x, int y) { return x == 0 ? 0 : (x * 7 + y) % 5 * 51; })},
        {"one short row", 41, rows(41, 1, [](int x, int) { return x; })},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> z, back(c.in.size() + 1);
        png_deflate(c.in.data(), c.in.size(), c.row, z);
        uLongf n = uLongf(back.size());
        ASSERT_EQ(uncompress(back.data(), &n, z.data(), uLong(z.size())), Z_OK);
        ASSERT_EQ(n, uLongf(c.in.size()));
        EXPECT_EQ(memcmp(back.data(), c.in.data(), c.in.size()), 0);
        EXPECT_LE(z.size(), c.in.size() + 2 + 5 + 4) << "longer than the bytes stored";
    }
}
