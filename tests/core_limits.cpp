// core_limits.cpp -- the file checks judge counts and vertex numbers as the program converts
// them, and faces whose squared length leaves float's range are drawn with their own gray;
// both through the real recorder, as a user meets them.
#include "core_support.h"
#include "flatspin.h"
#include "pc.h"
#include "tri_literal.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>

namespace {

using bytes = std::vector<unsigned char>;

struct rec_out {
    int status = -1;
    std::string err;
    std::vector<bytes> frames;
};

constexpr uint32_t clock_s = 4321;

// The recorder on file: frames pictures, their display memory read back from --raw.
rec_out record(const bytes &file, int frames) {
    std::string model = temp_file(file);
    std::string dir = model + ".raw", err = model + ".err";
    std::string cmd = std::string(RECORD_BIN) + " " + model + " --frames " + std::to_string(frames) +
                      " --time " + std::to_string(clock_s) + " --raw " + dir + " -o " + model + ".gif 2>" +
                      err + " </dev/null >" + model + ".out";
    rec_out r;
    int st = system(cmd.c_str());
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::ifstream e(err);
    std::stringstream ss;
    ss << e.rdbuf();
    r.err = ss.str();
    for (int n = 0; n < frames; n++) {
        char name[32];
        snprintf(name, sizeof name, "/frame_%05d.raw", n);
        std::ifstream in(dir + name, std::ios::binary);
        bytes mem((std::istreambuf_iterator<char>(in)), {});
        if (mem.size() == 64000)
            r.frames.push_back(mem);
    }
    return r;
}

bool black(const bytes &f) {
    for (unsigned char b : f)
        if (b)
            return false;
    return true;
}

float shift() {
    float z[3];
    rnd_seed(uint16_t(clock_s));
    pick_spin(z);
    return off;
}

const std::vector<float> tetra = {0, 0, 0, 40, 0, 0, 0, 40, 0, 0, 0, 40};
const std::vector<float> tetra_faces = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};

}  // namespace

// Each file names its counts or vertex numbers by values the program reads as the twin's;
// it must be shown exactly as the twin is.
TEST(Limits, StoredValuesJudgedAsConverted) {
    std::vector<float> plain = {4};
    plain.insert(plain.end(), tetra.begin(), tetra.end());
    plain.push_back(4);
    plain.insert(plain.end(), tetra_faces.begin(), tetra_faces.end());
    auto with = [&](size_t at, float v) {
        std::vector<float> f = plain;
        f[at] = v;
        return float_file(f);
    };
    const size_t fcount = 13, face0 = 14;
    std::vector<float> faces_far = tetra_faces;
    for (size_t k = 0; k < faces_far.size(); k++)
        faces_far[k] += k % 2 ? 65536.0f : -65536.0f;
    struct row {
        const char *name;
        bytes file;
    } rows[] = {
        {"a vertex count of 65540", with(0, 65540)},
        {"a vertex count of -65532", with(0, -65532)},
        {"a vertex count of 131076.5", with(0, 131076.5f)},
        {"a face count of 65540", with(fcount, 65540)},
        {"a face count of -65532.9", with(fcount, -65532.9f)},
        {"vertex numbers k + 65536 and k - 65536", model_file(tetra, faces_far)},
        {"a vertex number of 2 + 4 x 65536", with(face0 + 1, 2 + 4 * 65536.0f)},
    };
    rec_out twin = record(float_file(plain), 3);
    ASSERT_EQ(twin.status, 0) << twin.err;
    ASSERT_EQ(twin.frames.size(), 3u);
    ASSERT_FALSE(black(twin.frames[0]));
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        rec_out o = record(r.file, 3);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_TRUE(o.frames == twin.frames) << "not shown as the twin is";
    }
}

// Values that are out of range once converted are still refused, and say how they were read.
TEST(Limits, OutOfRangeOnceConvertedRefused) {
    struct row {
        const char *name;
        bytes file;
        const char *why;
    } rows[] = {
        {"a vertex count of 40000", float_file({40000, 0, 0, 0}), "the vertex count 40000 is negative as a 16-bit count (-25536)"},
        {"a face count of 65535", float_file({3, 0, 0, 0, 0, 50, 0, 50, 0, 0, 65535, 0, 1, 2}),
         "the face count 65535 is negative as a 16-bit count (-1)"},
        {"a vertex number of 65535", model_file(tetra, {0, 65535, 1}), "face 0 names vertex 65535, as a 16-bit number -1, of 4"},
        {"a vertex number of 65540", model_file(tetra, {0, 2, 1, 0, 65540, 1}), "face 1 names vertex 65540, as a 16-bit number 4, of 4"},
        {"a vertex number of -65537", model_file(tetra, {-65537, 2, 1}), "face 0 names vertex -65537, as a 16-bit number -1, of 4"},
        {"a vertex number of 4", model_file(tetra, {0, 2, 4}), "face 0 names vertex 4 of 4"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        rec_out o = record(r.file, 1);
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.err.find(std::string(": ") + r.why + "\n"), std::string::npos) << o.err;
        EXPECT_TRUE(o.frames.empty());
    }
}

// One face, (0, 0, 0), (100, 0, 0), (0, -12 s, 5 s): its cross product (0, -500 s, -1200 s) is
// not zero for any scale s, and its unit normal is (0, -5, -12) / 13 whatever s is, so the face
// is drawn with the gray 255 x 12 / 13 = 235. For the scales below its squares underflow to
// zero, fall among float's denormals, or overflow.
TEST(Limits, FaceWithSquaresOutOfRangeDrawnWithItsGray) {
    const float o = shift();
    for (int e : {-100, -90, -85, -84, -82, 60, 62}) {
        SCOPED_TRACE("s = 2^" + std::to_string(e));
        float s = std::ldexp(1.0f, e);
        rec_out r = record(model_file({0, 0, 0, 100, 0, 0, 0, -12 * s, 5 * s}, {0, 1, 2}), 1);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(r.frames.size(), 1u);
        // The corners as the face pass places them: x + 160 and 100 - y, each rounded to float
        // and truncated to 16 bits (100 + 12 s wraps to row 0 for the large scales).
        bytes want(64000, 0);
        vb = want.data();
        tri_literal(to_int(float(o + 160.0)), 100, to_int(float(double(100 + o) + 160.0)), 100,
                    to_int(float(o + 160.0)), to_int(float(100.0 + 12.0 * double(s))), 235);
        ASSERT_FALSE(black(want));
        EXPECT_TRUE(r.frames[0] == want);
    }
}
