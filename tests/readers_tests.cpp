// readers_tests.cpp -- one mesh file, one model, whichever reader reads it: the mesh table
// (every format both readers read) converted by the real flatspin-convert through assimp and
// through the converter's own readers; and polygons split as drawn.
#include "convert_poly.h"
#include "core_support.h"
#include "mesh_cases.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace {

struct cmd_out {
    int status;
    std::string err;
    std::string model;  // the bytes written
};

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// One conversion with the own readers taking files from `from` bytes on (0: all of them; more
// than the file: assimp reads it, after the own reader has judged it).
cmd_out convert(const std::string &in, const char *from) {
    std::string dir = std::filesystem::path(in).parent_path(), out = dir + "/out.bin", err = dir + "/err";
    std::filesystem::remove(out);
    std::string cmd = std::string("FLATSPIN_OWN_READERS_FROM=") + from + " timeout -s KILL 100 " + CONVERT_BIN + " " +
                      in + " " + out + " 2>" + err + " </dev/null >" + err + ".out";
    int st = system(cmd.c_str());
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, slurp(err), slurp(out)};
}

std::vector<float> floats(const std::string &b) {
    std::vector<float> x(b.size() / 4);
    if (!x.empty())
        memcpy(x.data(), b.data(), 4 * x.size());
    return x;
}

// The model is centred on its vertices (every one used by a face) and fitted to 95 pixels.
void placed(const std::string &b) {
    std::vector<float> x = floats(b);
    size_t nv = size_t(x[0]), nf = size_t(x[1 + 3 * nv]);
    std::vector<char> used(nv, 0);
    for (size_t k = 0; k < 3 * nf; k++)
        used[size_t(x[2 + 3 * nv + k])] = 1;
    EXPECT_EQ(std::count(used.begin(), used.end(), 1), long(nv)) << "a vertex no face uses";
    double lo[3] = {1e9, 1e9, 1e9}, hi[3] = {-1e9, -1e9, -1e9}, r = 0;
    for (size_t k = 0; k < nv; k++) {
        double s = 0;
        for (int d = 0; d < 3; d++) {
            double c = x[1 + 3 * k + size_t(d)];
            lo[d] = std::min(lo[d], c), hi[d] = std::max(hi[d], c), s += c * c;
        }
        r = std::max(r, std::sqrt(s));
    }
    for (int d = 0; d < 3; d++)
        EXPECT_NEAR(lo[d] + hi[d], 0, 1e-3) << "axis " << d;
    EXPECT_NEAR(r, 95, 1e-3);
}

void both_readers(const std::string &ext) {
    int n = 0;
    for (const mesh_case &c : mesh_cases()) {
        if (c.ext != ext)
            continue;
        n++;
        SCOPED_TRACE(c.name + "." + c.ext);
        std::string in = temp_file(std::vector<unsigned char>(c.bytes.begin(), c.bytes.end()),
                                   (c.name + "." + c.ext).c_str());
        cmd_out a = convert(in, "100000000000"), own = convert(in, "0");
        if (c.cut.empty()) {
            ASSERT_EQ(a.status, 0) << a.err;
            ASSERT_EQ(own.status, 0) << own.err;
            EXPECT_TRUE(a.model == own.model) << "the two readers made other models";
            EXPECT_EQ(a.err, own.err);
            placed(own.model);
        } else {
            std::string want = "flatspin-convert: " + in + ": cannot read it as a mesh: " + c.cut + "\n";
            EXPECT_EQ(a.status, 1);
            EXPECT_EQ(own.status, 1);
            EXPECT_EQ(a.err, want);
            EXPECT_EQ(own.err, want);
            EXPECT_TRUE(a.model.empty() && own.model.empty());
        }
    }
    EXPECT_GT(n, 10);
}

}  // namespace

TEST(BothReaders, ObjTableMakesOneModel) { both_readers("obj"); }
TEST(BothReaders, StlTableMakesOneModel) { both_readers("stl"); }
TEST(BothReaders, PlyTableMakesOneModel) { both_readers("ply"); }
