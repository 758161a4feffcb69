// readers_tests.cpp -- one mesh file, one model, whichever reader reads it: the mesh table
// (every format both readers read) converted by the real flatspin-convert through assimp and
// through the converter's own readers; and polygons split as drawn.
#include "convert_fast.h"
#include "convert_poly.h"
#include "test_files.h"
#include "core_support.h"
#include "fuzz_readers.h"
#include "mesh_cases.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct cmd_out {
    int status;
    std::string err;
    std::string model;  // the bytes written
};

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

void both_readers(std::initializer_list<const char *> exts) {
    int n = 0;
    for (const mesh_case &c : mesh_cases()) {
        if (std::find(exts.begin(), exts.end(), c.ext) == exts.end())
            continue;
        n++;
        SCOPED_TRACE(c.name + "." + c.ext);
        std::string in = temp_file(std::vector<unsigned char>(c.bytes.begin(), c.bytes.end()),
                                   (c.name + "." + c.ext).c_str());
        std::filesystem::path dir = std::filesystem::path(in).parent_path();
        for (const auto &[name, bytes] : c.beside)
            put(dir / name, bytes);
        {
            // The own reader takes the file itself, not passing it to the general one.
            int fd = open(in.c_str(), O_RDONLY);
            mesh m;
            std::string why;
            uint64_t flat = 0;
            fast_scene sc;
            sc.beside = [&](const std::string &uri, std::string *e) {
                *e = "it refers to another file, which cannot be found";
                return open((dir / uri).c_str(), O_RDONLY);
            };
            EXPECT_TRUE(fast_read(fd, c.bytes.size(), c.ext, m, &why, &flat, &sc)) << "the own reader passed it on";
            close(fd);
        }
        cmd_out a = convert(in, "100000000000"), own = convert(in, "0");
        if (c.own_only) {
            ASSERT_EQ(own.status, 0) << own.err;
            placed(own.model);
        } else if (c.cut.empty()) {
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

TEST(BothReaders, ObjTableMakesOneModel) { both_readers({"obj"}); }
TEST(BothReaders, StlTableMakesOneModel) { both_readers({"stl"}); }
TEST(BothReaders, PlyTableMakesOneModel) { both_readers({"ply"}); }
TEST(BothReaders, OffTableMakesOneModel) { both_readers({"off"}); }
TEST(BothReaders, GltfTableMakesOneModel) { both_readers({"gltf", "glb"}); }

// An OFF file keeps every face, of any number of corners: it makes the model its OBJ twin
// (the same vertices and faces) makes.
TEST(OwnReaders, OffMakesTheModelOfItsObjTwin) {
    std::vector<mesh_case> all = mesh_cases();
    int n = 0;
    for (const mesh_case &off : all) {
        if (off.ext != "off" || off.name.size() < 6 || off.name.substr(off.name.size() - 6) != "-plain")
            continue;
        for (const mesh_case &obj : all) {
            if (obj.ext != "obj" || obj.name != off.name)
                continue;
            SCOPED_TRACE(off.name);
            n++;
            std::string a = temp_file(std::vector<unsigned char>(off.bytes.begin(), off.bytes.end()), "twin.off");
            std::string b = temp_file(std::vector<unsigned char>(obj.bytes.begin(), obj.bytes.end()), "twin.obj");
            cmd_out x = convert(a, "0"), y = convert(b, "0");
            ASSERT_EQ(x.status, 0) << x.err;
            ASSERT_EQ(y.status, 0) << y.err;
            EXPECT_TRUE(x.model == y.model) << "the OFF file made another model than its OBJ twin";
        }
    }
    EXPECT_EQ(n, 3);  // the quads, the crown and the prism
}

// The fuzz targets' checks on every file of the table and every input kept in fuzz/regress
// (files that once broke a reader), through every reader and the PLY header scan.
TEST(BothReaders, SeedsAndKeptInputsPassTheFuzzChecks) {
    std::vector<std::string> all;
    for (const mesh_case &c : mesh_cases())
        all.push_back(c.bytes);
    for (const auto &e : std::filesystem::directory_iterator(FUZZ_REGRESS_DIR))
        if (e.is_regular_file())
            all.push_back(slurp(e.path()));
    for (const std::string &b : all) {
        for (const char *ext : {"obj", "stl", "ply", "off", "gltf"})
            fuzz_reader_one(ext, (const uint8_t *)b.data(), b.size());
        fuzz_plyhead_one((const uint8_t *)b.data(), b.size());
    }
}

namespace {

// Twice the signed area of a triangle of the polygon, in its x-y plane.
double area2(const std::vector<float> &p, uint32_t a, uint32_t b, uint32_t c) {
    return (p[3 * b] - double(p[3 * a])) * (p[3 * c + 1] - double(p[3 * a + 1])) -
           (p[3 * b + 1] - double(p[3 * a + 1])) * (p[3 * c] - double(p[3 * a]));
}

std::vector<float> polygon(const std::vector<double> &xy) {
    std::vector<float> p;
    for (size_t k = 0; k < xy.size(); k += 2)
        p.insert(p.end(), {float(xy[k]), float(xy[k + 1]), 0});
    return p;
}

}  // namespace

// A polygon becomes n - 2 triangles that turn as it does and cover it exactly once: their
// areas add up to its own. Convex ones are the fan from the first corner.
TEST(Triangulate, PolygonsKeepTheirShape) {
    const double tau = 6.283185307179586;
    struct row {
        const char *what;
        std::vector<double> xy;
    };
    std::vector<row> rows = {{"convex quad", {0, 0, 2, 0, 2, 1, 0, 1}},
                             {"concave quad, its first corner reflex", {1, 0.4, 0, 0, 2, 0, 1, 2}},
                             {"concave quad, its third corner reflex", {0, 0, 2, 0, 1, 0.4, 1, 2}},
                             {"arrow", {0, 0, 4, 2, 0, 4, 1, 2}},
                             {"comb", {0, 0, 10, 0, 10, 3, 9, 1, 8, 3, 7, 1, 6, 3, 5, 1, 4, 3, 3, 1, 2, 3, 1, 1, 0, 3}}};
    row star{"star of 64 corners", {}}, ring{"ring drawn as one polygon", {}}, spiral{"spiral of 400 corners", {}};
    for (int k = 0; k < 64; k++)
        star.xy.insert(star.xy.end(), {(k % 2 ? 0.3 : 1) * std::cos(tau * k / 64), (k % 2 ? 0.3 : 1) * std::sin(tau * k / 64)});
    for (int k = 0; k <= 16; k++)
        ring.xy.insert(ring.xy.end(), {2 * std::cos(tau * k / 16), 2 * std::sin(tau * k / 16)});
    for (int k = 16; k >= 0; k--)
        ring.xy.insert(ring.xy.end(), {std::cos(tau * k / 16), std::sin(tau * k / 16)});
    for (int k = 0; k < 200; k++)
        spiral.xy.insert(spiral.xy.end(), {(1 + 0.05 * k) * std::cos(0.1 * k), (1 + 0.05 * k) * std::sin(0.1 * k)});
    for (int k = 199; k >= 0; k--)
        spiral.xy.insert(spiral.xy.end(), {(1.03 + 0.05 * k) * std::cos(0.1 * k), (1.03 + 0.05 * k) * std::sin(0.1 * k)});
    rows.insert(rows.end(), {star, ring, spiral});
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<float> p = polygon(r.xy);
        size_t n = p.size() / 3;
        std::vector<uint32_t> t;
        triangulate(p.data(), n, t);
        ASSERT_EQ(t.size(), 3 * (n - 2));
        double want = 0, got = 0;
        for (size_t k = 0; k < n; k++)
            want += area2(p, 0, uint32_t(k), uint32_t((k + 1) % n));
        for (size_t k = 0; k < t.size(); k += 3) {
            double a = area2(p, t[k], t[k + 1], t[k + 2]);
            EXPECT_GE(want > 0 ? a : -a, -1e-9) << "triangle " << k / 3 << " turns the other way";
            got += std::fabs(a);
        }
        EXPECT_NEAR(got, std::fabs(want), 1e-6 * std::fabs(want));
    }
    // Convex polygons, and the same turned to face along x and y and the other way: the fan.
    for (int n : {4, 5, 12}) {
        std::vector<double> xy;
        for (int k = 0; k < n; k++)
            xy.insert(xy.end(), {std::cos(tau * k / n), std::sin(tau * k / n)});
        std::vector<float> p = polygon(xy);
        for (int turn = 0; turn < 4; turn++) {
            std::vector<float> q = p;
            for (size_t k = 0; k < q.size(); k += 3) {
                if (turn == 1)
                    std::swap(q[k], q[k + 2]);
                if (turn == 2)
                    std::swap(q[k + 1], q[k + 2]);
                if (turn == 3)
                    q[k] = -q[k];
            }
            std::vector<uint32_t> t, fan;
            triangulate(q.data(), size_t(n), t);
            for (int k = 2; k < n; k++)
                fan.insert(fan.end(), {0, uint32_t(k - 1), uint32_t(k)});
            EXPECT_EQ(t, fan) << n << " corners, turn " << turn;
        }
    }
}

// Polygons of no area, of one point, crossing themselves, or of a million corners folded on
// each other: n - 2 triangles of its own corners, in bounded time.
TEST(Triangulate, AnyPolygonEndsInTime) {
    std::vector<std::vector<float>> rows = {
        {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0},                        // on one line
        {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},               // one point
        {0, 0, 0, 1, 1, 0, 1, 0, 0, 0, 1, 0},                        // a bow tie
        {0, 0, 0, 1, 0, 0, NAN, 0, 0, 1, 1, 0, 0, 1, 0},             // not a number
        {0, 0, 0, 1e38f, 0, 0, 1e38f, 1e38f, 0, -1e38f, 1e38f, 0},  // sums past the float range
    };
    for (int n : {60000, 1000000}) {  // past the allowance of steps; past the corners cut at all
        std::vector<float> zigzag;
        for (int k = 0; k < n; k++)
            zigzag.insert(zigzag.end(), {float(k), float(k % 2 ? 1 : (k % 4 ? -3 : 3)), 0});
        rows.push_back(zigzag);
    }
    for (const auto &p : rows) {
        size_t n = p.size() / 3;
        SCOPED_TRACE(n);
        std::vector<uint32_t> t;
        auto start = std::chrono::steady_clock::now();
        triangulate(p.data(), n, t);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        ASSERT_EQ(t.size(), 3 * (n - 2));
        for (uint32_t k : t)
            ASSERT_LT(k, n);
    }
}

namespace {

// A glTF of one triangle (positions, then 16-bit indices, in b.bin beside it), with each
// replacement of from by to made in its JSON.
std::string one_triangle(const std::vector<std::pair<std::string, std::string>> &edits) {
    std::string j = R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
                    R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}],)"
                    R"("buffers":[{"uri":"b.bin","byteLength":44}],)"
                    R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":6}],)"
                    R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"},)"
                    R"({"bufferView":1,"componentType":5123,"count":3,"type":"SCALAR"}]})";
    for (const auto &[from, to] : edits) {
        size_t at = j.find(from);
        if (at == std::string::npos)
            ADD_FAILURE() << "no " << from;
        else
            j.replace(at, from.size(), to);
    }
    return j;
}

std::string glb_of(const std::string &json, const std::string &bin, uint32_t version, uint32_t json_len, uint32_t bin_len) {
    std::string o = "glTF";
    auto u32 = [&](uint32_t v) { o.append((const char *)&v, 4); };
    std::string j = json + std::string((4 - json.size() % 4) % 4, ' ');
    u32(version);
    u32(uint32_t(28 + j.size() + bin.size()));
    u32(json_len ? json_len : uint32_t(j.size()));
    o += "JSON" + j;
    u32(bin_len ? bin_len : uint32_t(bin.size()));
    return o + std::string("BIN\0", 4) + bin;
}

}  // namespace

// The glTF files the own reader cannot read as the general reader does are passed on to it
// whole, with the reason (the page, which has no general reader, refuses them so): nothing of
// them is kept.
TEST(OwnGltfReader, PassesOnWhatItCannotMatch) {
    float pos[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    uint16_t idx[4] = {0, 1, 2, 0};
    std::string bin = std::string((const char *)pos, 36) + std::string((const char *)idx, 8);
    std::string dir = tmpdir();
    put(dir + "/b.bin", bin);
    std::string bad_index = R"("indices":1}]}],)";
    struct row {
        const char *what, *ext;
        std::string bytes;
        const char *why;  // words of the reason it was passed on
        bool taken = false;
    };
    std::string plain = one_triangle({}), embedded = one_triangle({{"\"b.bin\"", "\"data:application/octet-stream;base64,"
                                                                                   "AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAAAAABAAIAAAA=\""}});
    std::vector<row> rows = {
        {"the triangle itself", "gltf", plain, "", true},
        {"its data in a data: URI", "gltf", embedded, "", true},
        {"a .glb of it", "glb", glb_of(one_triangle({{"\"uri\":\"b.bin\",", ""}}), bin, 2, 0, 0), "", true},
        {"sparse positions whose values run past their view", "gltf",
         one_triangle({{"\"count\":3,\"type\":\"VEC3\"", "\"count\":3,\"type\":\"VEC3\",\"sparse\":{\"count\":1,"
                        "\"indices\":{\"bufferView\":1,\"componentType\":5123},\"values\":{\"bufferView\":1}}"}}),
         "runs past its data"},
        {"sparse indices", "gltf",
         one_triangle({{"\"count\":3,\"type\":\"SCALAR\"", "\"count\":3,\"type\":\"SCALAR\",\"sparse\":{\"count\":1,"
                        "\"indices\":{\"bufferView\":1,\"componentType\":5123},\"values\":{\"bufferView\":1}}"}}),
         "sparse accessors"},
        {"positions of 16-bit numbers", "gltf", one_triangle({{"\"componentType\":5126,\"count\":3", "\"componentType\":5123,\"count\":3"}}), "not three floats"},
        {"positions of two coordinates", "gltf", one_triangle({{"\"VEC3\"", "\"VEC2\""}}), "not three floats"},
        {"points of vertices it lacks", "gltf",
         one_triangle({{bad_index, R"("indices":1,"mode":0}]}],)"}, {"\"count\":3,\"type\":\"VEC3\"", "\"count\":0,\"type\":\"VEC3\""}}),
         "damaged or empty"},
        {"a line strip of one corner", "gltf",
         one_triangle({{bad_index, R"("indices":1,"mode":3}]}],)"}, {"\"count\":3,\"type\":\"SCALAR\"", "\"count\":1,\"type\":\"SCALAR\""}}),
         "fewer than two corners"},
        {"Draco", "gltf", one_triangle({{bad_index, R"("indices":1,"extensions":{"KHR_draco_mesh_compression":)"
                                                    R"({"bufferView":0,"attributes":{"POSITION":0}}}}]}],)"}}), "Draco"},
        {"a compression it requires", "gltf", one_triangle({{"{\"asset\"", "{\"extensionsRequired\":[\"EXT_meshopt_compression\"],\"asset\""}}), "requires an extension"},
        {"a loop of nodes", "gltf", one_triangle({{"\"nodes\":[{\"mesh\":0}]", "\"nodes\":[{\"mesh\":0,\"children\":[1]},{\"children\":[0]}]"}}), "JSON is damaged"},
        {"no scene", "gltf", one_triangle({{"\"scene\":0,\"scenes\":[{\"nodes\":[0]}],", ""}}), "no scene"},
        {"every face naming a vertex it lacks", "gltf", one_triangle({{"\"count\":3,\"type\":\"VEC3\"", "\"count\":2,\"type\":\"VEC3\""}}), "no faces"},
        {"an accessor past its view", "gltf", one_triangle({{"\"byteOffset\":0,\"byteLength\":36", "\"byteOffset\":0,\"byteLength\":30"}}), "runs past its data"},
        {"a view past its buffer", "gltf", one_triangle({{"\"byteLength\":44", "\"byteLength\":40"}}), "runs past its data"},
        {"a buffer longer than its file", "gltf", one_triangle({{"\"byteLength\":44", "\"byteLength\":48"}}), "other than the bytes"},
        {"a data: URI not in base64", "gltf", one_triangle({{"\"b.bin\"", "\"data:,abc\""}}), "not in base64"},
        {"a version 1 scene", "gltf", one_triangle({{"\"2.0\"", "\"1.0\""}}), "JSON is damaged, or not glTF"},
        {"a .glb of version 1", "glb", glb_of(one_triangle({{"\"uri\":\"b.bin\",", ""}}), bin, 1, 0, 0), "not a glTF 2.0 binary"},
        {"a .glb whose JSON runs past its end", "glb", glb_of(one_triangle({{"\"uri\":\"b.bin\",", ""}}), bin, 2, 100000, 0), "cut short"},
        {"a .glb whose body runs past its end", "glb", glb_of(one_triangle({{"\"uri\":\"b.bin\",", ""}}), bin, 2, 0, 4000), "cut short"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        std::string in = dir + "/m." + r.ext;
        put(in, r.bytes);
        int fd = open(in.c_str(), O_RDONLY);
        mesh m;
        std::string err;
        uint64_t flat = 0;
        fast_scene sc;
        sc.beside = [&](const std::string &uri, std::string *) { return open((dir + "/" + uri).c_str(), O_RDONLY); };
        bool took = fast_read(fd, r.bytes.size(), r.ext, m, &err, &flat, &sc);
        close(fd);
        EXPECT_EQ(took, r.taken);
        EXPECT_EQ(err, "");
        EXPECT_NE(sc.passed.find(r.why), std::string::npos) << sc.passed;
        EXPECT_EQ(sc.passed.empty(), r.taken) << sc.passed;
        if (r.taken) {
            EXPECT_EQ(m.idx, (std::vector<uint32_t>{0, 1, 2}));
            EXPECT_EQ(sc.meshes, 1u);
        } else {
            EXPECT_TRUE(m.pos.empty() && m.idx.empty());
        }
    }
    std::filesystem::remove_all(dir);
}

namespace {

cmd_out convert_args(const std::string &in, const std::string &args) {
    std::string dir = std::filesystem::path(in).parent_path(), out = dir + "/out.bin", err = dir + "/err";
    std::filesystem::remove(out);
    int st = system(("timeout -s KILL 100 " + std::string(CONVERT_BIN) + " " + in + " " + out + " " + args + " 2>" + err +
                     " </dev/null >" + err + ".out")
                        .c_str());
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, slurp(err), slurp(out)};
}

// The extent of a model along each axis.
std::vector<double> extents(const std::string &b) {
    std::vector<float> x = floats(b);
    size_t nv = size_t(x[0]);
    std::vector<double> lo(3, 1e9), hi(3, -1e9), e(3);
    for (size_t k = 0; k < 3 * nv; k++)
        lo[k % 3] = std::min(lo[k % 3], double(x[1 + k])), hi[k % 3] = std::max(hi[k % 3], double(x[1 + k]));
    for (int d = 0; d < 3; d++)
        e[size_t(d)] = hi[size_t(d)] - lo[size_t(d)];
    return e;
}

}  // namespace

// A format whose tools have z up stands up (a Source model, tall in its z), unless --up says
// otherwise; a mesh that is plainly y up in OBJ stands up as well.
TEST(ConvertNotes, EachFormatStandsAsItsToolsHaveIt) {
    std::string smd = "version 1\nnodes\n0 \"root\" -1\nend\nskeleton\ntime 0\n0 0 0 0 0 0 0\nend\ntriangles\n";
    const char *tri[][3] = {{"0 0 0", "1 0 0", "0 1 0"}, {"0 0 0", "0 0 5", "1 0 0"}, {"0 0 0", "0 1 0", "0 0 5"},
                            {"1 0 0", "0 0 5", "0 1 0"}};
    for (auto &t : tri) {
        smd += "mat\n";
        for (const char *p : t)
            smd += std::string("0 ") + p + " 0 0 1 0 0\n";
    }
    smd += "end\n";
    std::string in = temp_file(std::vector<unsigned char>(smd.begin(), smd.end()), "tall.smd");
    cmd_out c = convert_args(in, "");
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_NE(c.err.find("; up is z\n"), std::string::npos) << c.err;
    std::vector<double> e = extents(c.model);
    EXPECT_GT(e[1], 4 * e[0]);
    EXPECT_GT(e[1], 4 * e[2]);
    c = convert_args(in, "--up y");
    ASSERT_EQ(c.status, 0) << c.err;
    e = extents(c.model);
    EXPECT_GT(e[2], 4 * e[1]);
}

// Counts in the right number, of the model's own vertices; a scene whose meshes are in other
// files says so.
TEST(ConvertNotes, CountsAndCausesSaidAsTheyAre) {
    std::string in = temp_file({}, "one.obj");
    std::ofstream(in) << "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 50 50 50\nf 1 2 3\n";
    cmd_out c = convert_args(in, "");
    ASSERT_EQ(c.status, 0) << c.err;
    std::string dir = std::filesystem::path(in).parent_path();
    EXPECT_EQ(c.err, "flatspin-convert: " + in + ": 3 vertices, 1 triangle in 1 mesh; up is y\nflatspin-convert: wrote " +
                         dir + "/out.bin: 3 vertices, 1 face, 56 bytes, radius 95.00\n");
    std::string lws = temp_file({}, "scene.lws");
    std::ofstream(lws) << "LWSC\n3\n\nFirstFrame 1\nLastFrame 60\nFrameStep 1\n\nLoadObjectLayer 1 box.lwo\n"
                          "ShowObject 6 2\nObjectMotion\nNumChannels 9\n";
    std::ofstream(std::filesystem::path(lws).parent_path() / "box.lwo") << "FORM";
    c = convert_args(lws, "");
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(c.err, "flatspin-convert: " + lws +
                         ": cannot read it as a mesh: it names other files for its meshes, which are not read; "
                         "convert each of those files\n");
}
