// convert_tests.cpp -- flatspin-convert run as a program on mesh files written here: counts,
// placement, axes and winding per format, the budget, refusals, --info, and what frame 0 shows.
#include "devnode.h"
#include "test_files.h"
#include "convert_lib.h"
#include "core_support.h"
#include "flatspin.h"
#include "objfile.h"
#include "pc.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <gtest/gtest.h>
#include <iostream>
#include <set>
#include <sstream>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {

struct cmd_out {
    int status;
    std::string out, err;
};

// Every run is bounded: a converter that hangs is killed and its status is then 137.
cmd_out convert(const std::string &args, const std::string &redirect = "") {
    std::string o = temp_file({}, "stdout"), e = temp_file({}, "stderr");
    std::string cmd = "timeout -s KILL 200 " + std::string(CONVERT_BIN) + " " + args + " >" + o + " 2>" + e +
                      " </dev/null " + redirect;
    int st = system(cmd.c_str());
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, slurp(o), slurp(e)};
}

// A model file read back: vertices and faces as numbers.
struct model {
    std::vector<double> v;  // x, y, z
    std::vector<int> f;
    size_t verts() const { return v.size() / 3; }
    size_t faces() const { return f.size() / 3; }
};

model read_model(const std::string &path) {
    std::string b = slurp(path);
    model m;
    char why[160];
    EXPECT_TRUE(check_obj((const unsigned char *)b.data(), uint32_t(b.size()), why, sizeof why)) << why;
    std::vector<float> x(b.size() / 4);
    memcpy(x.data(), b.data(), x.size() * 4);
    size_t nv = size_t(x[0]), nf = size_t(x[1 + 3 * nv]);
    m.v.assign(x.begin() + 1, x.begin() + 1 + 3 * nv);
    for (size_t k = 0; k < 3 * nf; k++)
        m.f.push_back(int(x[2 + 3 * nv + k]));
    return m;
}

// (second - first) x (third - first) of face k, as the viewer forms it.
void normal(const model &m, size_t k, double n[3], double mid[3]) {
    const double *a = &m.v[3 * size_t(m.f[3 * k])], *b = &m.v[3 * size_t(m.f[3 * k + 1])],
                 *c = &m.v[3 * size_t(m.f[3 * k + 2])];
    double e[3], g[3];
    for (int d = 0; d < 3; d++) {
        e[d] = b[d] - a[d];
        g[d] = c[d] - a[d];
        mid[d] = (a[d] + b[d] + c[d]) / 3;
    }
    n[0] = e[1] * g[2] - e[2] * g[1];
    n[1] = e[2] * g[0] - e[0] * g[2];
    n[2] = e[0] * g[1] - e[1] * g[0];
}

// Faces of a solid around the origin whose normal points away from the origin.
size_t outward(const model &m) {
    size_t n = 0;
    for (size_t k = 0; k < m.faces(); k++) {
        double nn[3], mid[3];
        normal(m, k, nn, mid);
        n += nn[0] * mid[0] + nn[1] * mid[1] + nn[2] * mid[2] > 0;
    }
    return n;
}

double radius(const model &m) {
    double r = 0;
    for (size_t k = 0; k < m.v.size(); k += 3)
        r = std::max(r, std::sqrt(m.v[k] * m.v[k] + m.v[k + 1] * m.v[k + 1] + m.v[k + 2] * m.v[k + 2]));
    return r;
}

bool has_vertex(const model &m, double x, double y, double z) {
    for (size_t k = 0; k < m.v.size(); k += 3)
        if (std::fabs(m.v[k] - x) < 1e-3 && std::fabs(m.v[k + 1] - y) < 1e-3 && std::fabs(m.v[k + 2] - z) < 1e-3)
            return true;
    return false;
}

// ---- source meshes, wound counter-clockwise seen from outside (right-handed) ----

struct tri_mesh {
    std::vector<double> v;
    std::vector<int> f;  // triangles
};

// A box from lo to lo + size; with quads, its six faces as quads in q.
tri_mesh box(const double lo[3], const double size[3], std::vector<int> *q = nullptr) {
    tri_mesh m;
    for (int i = 0; i < 8; i++)
        for (int d = 0; d < 3; d++)
            m.v.push_back(lo[d] + (i >> d & 1 ? size[d] : 0));
    // Each quad counter-clockwise seen from outside.
    const int quads[6][4] = {{1, 3, 7, 5}, {0, 4, 6, 2}, {2, 6, 7, 3}, {0, 1, 5, 4}, {4, 5, 7, 6}, {0, 2, 3, 1}};
    for (auto &k : quads) {
        m.f.insert(m.f.end(), {k[0], k[1], k[2], k[0], k[2], k[3]});
        if (q)
            q->insert(q->end(), k, k + 4);
    }
    return m;
}

std::string obj_text(const tri_mesh &m, const std::vector<int> &polys, int per) {
    std::ostringstream s;
    s.precision(17);
    s << "# box\n";
    for (size_t k = 0; k < m.v.size(); k += 3)
        s << "v " << m.v[k] << " " << m.v[k + 1] << " " << m.v[k + 2] << "\n";
    for (size_t k = 0; k < polys.size(); k += size_t(per)) {
        s << "f";
        for (int j = 0; j < per; j++)
            s << " " << polys[k + size_t(j)] + 1;
        s << "\n";
    }
    return s.str();
}

void tri_normal(const tri_mesh &m, size_t k, float n[3]) {
    const double *a = &m.v[3 * size_t(m.f[k])], *b = &m.v[3 * size_t(m.f[k + 1])], *c = &m.v[3 * size_t(m.f[k + 2])];
    double e[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, g[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    double x = e[1] * g[2] - e[2] * g[1], y = e[2] * g[0] - e[0] * g[2], z = e[0] * g[1] - e[1] * g[0];
    double l = std::sqrt(x * x + y * y + z * z);
    n[0] = float(x / l), n[1] = float(y / l), n[2] = float(z / l);
}

std::string stl_ascii(const tri_mesh &m) {
    std::ostringstream s;
    s << "solid box\n";
    for (size_t k = 0; k < m.f.size(); k += 3) {
        float n[3];
        tri_normal(m, k, n);
        s << " facet normal " << n[0] << " " << n[1] << " " << n[2] << "\n  outer loop\n";
        for (int j = 0; j < 3; j++) {
            const double *p = &m.v[3 * size_t(m.f[k + size_t(j)])];
            s << "   vertex " << p[0] << " " << p[1] << " " << p[2] << "\n";
        }
        s << "  endloop\n endfacet\n";
    }
    s << "endsolid box\n";
    return s.str();
}

// Binary STL whose 80-byte header begins with "solid", as many exporters write it.
std::vector<unsigned char> stl_binary(const tri_mesh &m) {
    std::vector<unsigned char> b(80, ' ');
    memcpy(b.data(), "solid box exported", 18);
    auto put = [&](const void *p, size_t n) { b.insert(b.end(), (const unsigned char *)p, (const unsigned char *)p + n); };
    uint32_t n = uint32_t(m.f.size() / 3);
    put(&n, 4);
    for (size_t k = 0; k < m.f.size(); k += 3) {
        float nn[3];
        tri_normal(m, k, nn);
        put(nn, 12);
        for (int j = 0; j < 3; j++) {
            const double *p = &m.v[3 * size_t(m.f[k + size_t(j)])];
            float q[3] = {float(p[0]), float(p[1]), float(p[2])};
            put(q, 12);
        }
        uint16_t attr = 0;
        put(&attr, 2);
    }
    return b;
}

std::string ply_ascii(const tri_mesh &m) {
    std::ostringstream s;
    s << "ply\nformat ascii 1.0\nelement vertex " << m.v.size() / 3
      << "\nproperty float x\nproperty float y\nproperty float z\nelement face " << m.f.size() / 3
      << "\nproperty list uchar int vertex_indices\nend_header\n";
    for (size_t k = 0; k < m.v.size(); k += 3)
        s << m.v[k] << " " << m.v[k + 1] << " " << m.v[k + 2] << "\n";
    for (size_t k = 0; k < m.f.size(); k += 3)
        s << "3 " << m.f[k] << " " << m.f[k + 1] << " " << m.f[k + 2] << "\n";
    return s.str();
}

std::string off_text(const tri_mesh &m) {
    std::ostringstream s;
    s << "OFF\n" << m.v.size() / 3 << " " << m.f.size() / 3 << " 0\n";
    for (size_t k = 0; k < m.v.size(); k += 3)
        s << m.v[k] << " " << m.v[k + 1] << " " << m.v[k + 2] << "\n";
    for (size_t k = 0; k < m.f.size(); k += 3)
        s << "3 " << m.f[k] << " " << m.f[k + 1] << " " << m.f[k + 2] << "\n";
    return s.str();
}

std::string base64(const std::vector<unsigned char> &b) {
    static const char t[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s;
    for (size_t k = 0; k < b.size(); k += 3) {
        uint32_t v = uint32_t(b[k]) << 16 | (k + 1 < b.size() ? uint32_t(b[k + 1]) << 8 : 0) |
                     (k + 2 < b.size() ? b[k + 2] : 0);
        s += t[v >> 18 & 63];
        s += t[v >> 12 & 63];
        s += k + 1 < b.size() ? t[v >> 6 & 63] : '=';
        s += k + 2 < b.size() ? t[v & 63] : '=';
    }
    return s;
}

// glTF with the mesh under a node that mirrors it in x and moves it: the file's own faces then
// run clockwise in the scene, and glTF says such a node keeps its front faces.
std::string gltf_mirrored(const tri_mesh &m, double shift) {
    std::vector<unsigned char> buf;
    auto put = [&](const void *p, size_t n) { buf.insert(buf.end(), (const unsigned char *)p, (const unsigned char *)p + n); };
    float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
    for (size_t k = 0; k < m.v.size(); k++) {
        float x = float(m.v[k]);
        lo[k % 3] = std::min(lo[k % 3], x);
        hi[k % 3] = std::max(hi[k % 3], x);
        put(&x, 4);
    }
    size_t vbytes = buf.size();
    for (int i : m.f) {
        uint32_t u = uint32_t(i);
        put(&u, 4);
    }
    std::ostringstream s;
    s << R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],)"
      << R"("nodes":[{"mesh":0,"scale":[-1,1,1],"translation":[)" << shift << R"(,0,0]}],)"
      << R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}],)"
      << R"("buffers":[{"byteLength":)" << buf.size() << R"(,"uri":"data:application/octet-stream;base64,)"
      << base64(buf) << R"("}],)"
      << R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":)" << vbytes << R"(},)"
      << R"({"buffer":0,"byteOffset":)" << vbytes << R"(,"byteLength":)" << buf.size() - vbytes << R"(}],)"
      << R"("accessors":[{"bufferView":0,"componentType":5126,"count":)" << m.v.size() / 3
      << R"(,"type":"VEC3","min":[)" << lo[0] << "," << lo[1] << "," << lo[2] << R"(],"max":[)" << hi[0] << ","
      << hi[1] << "," << hi[2] << R"(]},)"
      << R"({"bufferView":1,"componentType":5125,"count":)" << m.f.size() << R"(,"type":"SCALAR"}]})";
    return s.str();
}

// Collada with z up, as modelling tools with z up write it.
std::string collada_zup(const tri_mesh &m) {
    std::ostringstream s;
    s << R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
<asset><unit name="meter" meter="1"/><up_axis>Z_UP</up_axis></asset>
<library_geometries><geometry id="g"><mesh>
<source id="p"><float_array id="pa" count=")" << m.v.size() << "\">";
    for (double x : m.v)
        s << x << " ";
    s << R"(</float_array><technique_common><accessor source="#pa" count=")" << m.v.size() / 3 << R"(" stride="3">
<param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/></accessor></technique_common></source>
<vertices id="v"><input semantic="POSITION" source="#p"/></vertices>
<triangles count=")" << m.f.size() / 3 << R"("><input semantic="VERTEX" source="#v" offset="0"/><p>)";
    for (int i : m.f)
        s << i << " ";
    s << R"(</p></triangles></mesh></geometry></library_geometries>
<library_visual_scenes><visual_scene id="s"><node id="n"><instance_geometry url="#g"/></node></visual_scene></library_visual_scenes>
<scene><instance_visual_scene url="#s"/></scene></COLLADA>
)";
    return s.str();
}

// A UV sphere of about 2 * n * n faces, as OBJ; soup gives every face its own three vertices.
std::string sphere_obj(int n, bool soup) {
    const double pi = std::acos(-1.0);
    auto at = [&](int i, int j, double *q) {  // i: 0..n latitude rings, j: longitude
        double th = pi * i / n, ph = 2 * pi * j / (2 * n);
        q[0] = std::sin(th) * std::cos(ph), q[1] = std::cos(th), q[2] = std::sin(th) * std::sin(ph);
    };
    std::string s;
    std::unordered_map<std::string, int> seen;
    int k = 1;
    // Each vertex's line written once (every copy in a soup), each face by its vertices' numbers.
    auto face = [&](const double *a, const double *b, const double *c) {
        int id[3];
        const double *t[3] = {a, b, c};
        for (int j = 0; j < 3; j++) {
            // Near the poles sin(pi) is not exactly 0: the pole vertices are written as such.
            double x = std::fabs(t[j][0]) < 1e-12 ? 0 : t[j][0], z = std::fabs(t[j][2]) < 1e-12 ? 0 : t[j][2];
            char line[96];
            snprintf(line, sizeof line, "v %.17g %.17g %.17g\n", x, t[j][1], z);
            auto [it, fresh] = seen.try_emplace(line, k);
            if (soup || fresh) {
                s += line;
                id[j] = k++;
                it->second = id[j];
            } else {
                id[j] = it->second;
            }
        }
        char line[64];
        snprintf(line, sizeof line, "f %d %d %d\n", id[0], id[1], id[2]);
        s += line;
    };
    for (int i = 0; i < n; i++)
        for (int j = 0; j < 2 * n; j++) {
            double a[3], b[3], c[3], d[3];
            at(i, j, a), at(i + 1, j, b), at(i + 1, j + 1, c), at(i, j + 1, d);
            // Counter-clockwise seen from outside: a (north), b (south), c (south, east).
            if (i + 1 < n)
                face(a, c, b);
            if (i > 0)
                face(a, d, c);
        }
    return s;
}

// A large mesh that is quick to write: an n x n grid of squares, each two faces, over a
// surface of small integer heights.
std::string grid_obj(int n) {
    std::string s;
    char line[64];
    for (int i = 0; i <= n; i++)
        for (int j = 0; j <= n; j++) {
            snprintf(line, sizeof line, "v %d %d %d\n", i, j, i * j % 7);
            s += line;
        }
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) {
            int a = i * (n + 1) + j + 1, b = a + 1, c = a + n + 1, d = c + 1;
            snprintf(line, sizeof line, "f %d %d %d\nf %d %d %d\n", a, b, d, a, d, c);
            s += line;
        }
    return s;
}

const double lo[3] = {10, -20, 30}, size[3] = {2, 4, 8};

}  // namespace

// ---- every format: counts, placement, axes, winding ----

TEST(Convert, FormatsRoundTripCountsBoundsAxesAndWinding) {
    std::vector<int> quads;
    tri_mesh b = box(lo, size, &quads);
    std::vector<unsigned char> bin = stl_binary(b);
    struct c {
        const char *what, *name;
        std::vector<unsigned char> bytes;
        int up;          // the source axis that becomes y: 1 for y, 2 for z
        double mirror;   // -1 when a node transform mirrors x
    };
    auto bytes = [](const std::string &s) { return std::vector<unsigned char>(s.begin(), s.end()); };
    std::vector<c> cases = {
        {"OBJ with quads", "box.obj", bytes(obj_text(b, quads, 4)), 1, 1},
        {"OBJ with triangles", "box.obj", bytes(obj_text(b, b.f, 3)), 1, 1},
        {"ASCII STL", "box.stl", bytes(stl_ascii(b)), 2, 1},
        {"binary STL with a solid header", "box.stl", bin, 2, 1},
        {"ASCII PLY", "box.ply", bytes(ply_ascii(b)), 1, 1},
        {"OFF", "box.off", bytes(off_text(b)), 1, 1},
        {"glTF under a mirroring node", "box.gltf", bytes(gltf_mirrored(b, 5)), 1, -1},
        {"Collada with z up", "box.dae", bytes(collada_zup(b)), 2, 1},
    };
    ASSERT_EQ(std::string((const char *)bin.data(), 5), "solid");
    const double half_diag = std::sqrt(1.0 + 4 + 16), s = 95 / half_diag;
    for (auto &k : cases) {
        SCOPED_TRACE(k.what);
        std::string in = temp_file(k.bytes, k.name), out = fs::path(in).parent_path() / "box.bin";
        cmd_out r = convert(in + " " + out);
        ASSERT_EQ(r.status, 0) << r.err;
        model m = read_model(out);
        EXPECT_EQ(m.verts(), 8u);
        EXPECT_EQ(m.faces(), 12u);
        EXPECT_EQ(outward(m), 12u);
        EXPECT_NEAR(radius(m), 95, 1e-3);
        // Every source corner lands where the viewer sees the box from its front: x right, the
        // up axis up, the front toward the viewer (negative z).
        for (int i = 0; i < 8; i++) {
            double u[3];
            for (int d = 0; d < 3; d++)
                u[d] = (i >> d & 1 ? 1.0 : -1.0) * size[d] / 2 * s;  // corner about the centre
            double x = k.mirror * u[0];
            double y = k.up == 1 ? u[1] : u[2];
            double z = k.up == 1 ? -u[2] : u[1];  // z up: the source's +y lies behind
            EXPECT_TRUE(has_vertex(m, x, y, z)) << "corner " << i;
        }
        EXPECT_NE(r.err.find("wrote " + out + ": 8 vertices, 12 faces, 248 bytes"), std::string::npos) << r.err;
    }
}

TEST(Convert, KeepWindingAndUpOption) {
    tri_mesh b = box(lo, size);
    std::string in = text_file(obj_text(b, b.f, 3), "box.obj"), dir = fs::path(in).parent_path();
    cmd_out r = convert(in + " " + dir + "/keep.bin --keep-winding --up z --fit 50");
    ASSERT_EQ(r.status, 0) << r.err;
    model m = read_model(dir + "/keep.bin");
    EXPECT_EQ(outward(m), 0u);  // every face shows its inside
    EXPECT_NEAR(radius(m), 50, 1e-3);
    const double s = 50 / std::sqrt(21.0);
    EXPECT_TRUE(has_vertex(m, 1 * s, 4 * s, 2 * s));  // source z up, source +y behind
}

TEST(Convert, SoupsSeveralMeshesAndZeroAreaFaces) {
    // Two objects, the first a triangle soup with a collinear face and a repeated corner.
    std::string obj =
        "o first\n"
        "v 0 0 0\nv 1 0 0\nv 0 1 0\n"
        "v 1 0 0\nv 0 0 -1\nv 0 1 0\n"
        "v 0 0 0\nv 0 0 -1\nv 1 0 0\n"
        "v 0 0 0\nv 0 1 0\nv 0 0 -1\n"
        "v 0 0 0\nv 0.5 0 0\nv 1 0 0\n"
        "f 1 2 3\nf 4 5 6\nf 7 8 9\nf 10 11 12\nf 13 14 15\nf 1 1 2\n"
        "o second\n"
        "v 5 5 5\nv 6 5 5\nv 5 6 5\nv 5 5 4\n"
        "f 16 17 18\nf 17 19 18\nf 16 19 17\nf 16 18 19\n";
    std::string in = text_file(obj, "two.obj"), out = fs::path(in).parent_path() / "two.bin";
    cmd_out r = convert(in + " " + out);
    ASSERT_EQ(r.status, 0) << r.err;
    model m = read_model(out);
    EXPECT_EQ(m.faces(), 8u);
    EXPECT_EQ(m.verts(), 8u);  // the soup's 12 corners are 4 places; the collinear face's middle goes
    EXPECT_NE(r.err.find("zero area"), std::string::npos) << r.err;
}

TEST(Convert, PolygonsBecomeTriangles) {
    // A hexagonal prism: two six-sided caps and six quads, each counter-clockwise from outside.
    const double pi = std::acos(-1.0);
    std::ostringstream obj;
    for (int y = 0; y < 2; y++)
        for (int i = 0; i < 6; i++)
            obj << "v " << std::cos(pi * i / 3) << " " << y * 3 << " " << std::sin(pi * i / 3) << "\n";
    obj << "f 1 2 3 4 5 6\nf 12 11 10 9 8 7\n";  // the base seen from below, the top from above
    for (int i = 0; i < 6; i++)
        obj << "f " << i + 1 << " " << i + 7 << " " << (i + 1) % 6 + 7 << " " << (i + 1) % 6 + 1 << "\n";
    std::string in = text_file(obj.str(), "prism.obj"), out = fs::path(in).parent_path() / "prism.bin";
    cmd_out r = convert(in + " " + out);
    ASSERT_EQ(r.status, 0) << r.err;
    model m = read_model(out);
    EXPECT_EQ(m.verts(), 12u);
    EXPECT_EQ(m.faces(), 20u);
    EXPECT_EQ(outward(m), 20u);
}

TEST(Convert, TinyAndFarOffMeshesKeepTheirShape) {
    // Corners closer than any fixed distance, and a mesh far from its origin: only vertices at
    // exactly the same place are one. Far out and tiny, single precision holds no shape at all.
    struct c {
        double at, size;
        bool shape;
    };
    for (c k : {c{0, 1e-7, true}, c{1e4, 0.1, true}, c{-3e6, 2, true}, c{1e4, 1e-7, false}}) {
        SCOPED_TRACE(std::to_string(k.at) + " " + std::to_string(k.size));
        const double l[3] = {k.at, k.at, k.at}, sz[3] = {k.size, 2 * k.size, 4 * k.size};
        tri_mesh b = box(l, sz);
        std::string in = text_file(obj_text(b, b.f, 3), "small.obj"), out = fs::path(in).parent_path() / "small.bin";
        cmd_out r = convert(in + " " + out);
        if (!k.shape) {
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find("every triangle in it has zero area"), std::string::npos) << r.err;
            EXPECT_FALSE(fs::exists(out));
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        model m = read_model(out);
        EXPECT_EQ(m.verts(), 8u);
        EXPECT_EQ(m.faces(), 12u);
        EXPECT_EQ(outward(m), 12u);
        EXPECT_NEAR(radius(m), 95, 1e-3);
    }
}

// ---- the budget ----

TEST(Convert, OverBudgetComesOutWithinIt) {
    struct c {
        const char *what;
        std::string obj, args;
        size_t max_faces, min_faces;
    };
    std::vector<c> cases = {
        {"welded sphere", sphere_obj(70, false), "", size_t(obj_max_items), 3400},
        {"sphere as a triangle soup", sphere_obj(70, true), "", size_t(obj_max_items), 3400},
        {"--max-faces", sphere_obj(40, false), "--max-faces 500", 500, 450},
    };
    for (auto &k : cases) {
        SCOPED_TRACE(k.what);
        std::string in = text_file(k.obj, "sphere.obj"), out = fs::path(in).parent_path() / "sphere.bin";
        mode_t was = umask(022);  // OUT gets the usual mode for new files, as the umask leaves it
        cmd_out r = convert(in + " " + out + " " + k.args);
        umask(was);
        ASSERT_EQ(r.status, 0) << r.err;
        model m = read_model(out);
        EXPECT_LE(m.verts() + m.faces(), size_t(obj_max_items));
        EXPECT_LE(m.faces(), k.max_faces);
        EXPECT_GE(m.faces(), k.min_faces);
        EXPECT_LE(radius(m), 95.0);
        EXPECT_GE(outward(m), m.faces() * 99 / 100);
        EXPECT_NE(r.err.find("simplified"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("deviation"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("simplifying ["), std::string::npos);  // stderr is no terminal here
        EXPECT_EQ(fs::status(out).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    }
}

// The simplifier finds the largest size that fits in a few trials: the model it makes comes
// within a few faces of the budget (V + F of 5,460) or of --max-faces, for closed meshes,
// soups, open sheets and --max-faces alike.
TEST(Convert, SimplifiedToTheLargestSizeThatFits) {
    std::string sheet;
    for (int i = 0; i <= 80; i++)
        for (int j = 0; j <= 80; j++)
            sheet += "v " + std::to_string(i) + " " + std::to_string(j) + " " + std::to_string((i * j) % 7) + "\n";
    for (int i = 0; i < 80; i++)
        for (int j = 0; j < 80; j++) {
            int a = i * 81 + j + 1, b = a + 1, c = a + 81, d = c + 1;
            sheet += "f " + std::to_string(a) + " " + std::to_string(c) + " " + std::to_string(b) + "\nf " +
                     std::to_string(b) + " " + std::to_string(c) + " " + std::to_string(d) + "\n";
        }
    struct c {
        const char *what;
        std::string obj;
        long max_faces;
    };
    std::vector<c> cases = {{"welded sphere", sphere_obj(70, false), -1},
                            {"triangle soup", sphere_obj(60, true), -1},
                            {"open sheet", sheet, -1},
                            {"--max-faces", sphere_obj(40, false), 777}};
    for (auto &k : cases) {
        SCOPED_TRACE(k.what);
        std::string in = text_file(k.obj, "mesh.obj");
        conv_opts o;
        o.quiet = true;
        o.max_faces = k.max_faces;
        std::vector<unsigned char> img;
        std::string err;
        ASSERT_TRUE(convert_file(in, o, &img, &err)) << err;
        float v, f;
        memcpy(&v, img.data(), 4);
        memcpy(&f, img.data() + 4 + 12 * size_t(v), 4);
        if (k.max_faces > 0) {
            EXPECT_LE(f, k.max_faces);
            EXPECT_GE(f, k.max_faces - 3);
        } else {
            EXPECT_LE(v + f, obj_max_items);
            EXPECT_GE(v + f, obj_max_items - 8);
        }
    }
}

// On a terminal the simplifier shows a bar, cleared before the summary.
TEST(Convert, ProgressBarOnATerminal) {
    std::string in = text_file(sphere_obj(60, false), "sphere.obj"), dir = fs::path(in).parent_path();
    std::string cmd = "script -q -e -c '" + std::string(CONVERT_BIN) + " " + in + " " + dir + "/s.bin' " + dir +
                      "/typescript >" + dir + "/tty.txt 2>&1 </dev/null";
    int st = system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    std::string t = slurp(dir + "/tty.txt");
    size_t bar = t.find("simplifying [##"), done = t.find("] ", t.rfind("simplifying [")),
           summary = t.find("simplified ");
    ASSERT_NE(bar, std::string::npos) << t;
    EXPECT_LT(done, summary);
    EXPECT_NE(t.find("\r          "), std::string::npos);  // the bar is blanked out
    EXPECT_TRUE(fs::exists(dir + "/s.bin"));
}

// A model file's bytes would act on a terminal: OUT on one is refused before anything is read.
TEST(Convert, NoModelFileToATerminal) {
    std::string in = text_file("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", "t.obj"), dir = fs::path(in).parent_path();
    // The terminal under its other names, as private links: a fault then costs a link of
    // the test's own, never the system's /dev/tty or /dev/stdout.
    fs::create_symlink("/dev/tty", dir + "/mytty");
    fs::create_symlink("/proc/self/fd/1", dir + "/mystdout");
    for (const std::string &out : {std::string("-"), dir + "/mytty", dir + "/mystdout"}) {
        SCOPED_TRACE(out);
        std::string cmd = "script -q -e -c '" + std::string(CONVERT_BIN) + " " + in + " " + out + "' " + dir +
                          "/typescript >" + dir + "/tty.txt 2>&1 </dev/null";
        int st = system(cmd.c_str());
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1);
        std::string t = slurp(dir + "/tty.txt");
        EXPECT_NE(t.find("flatspin-convert: will not write a model file to the terminal"), std::string::npos) << t;
        EXPECT_EQ(t.find("vertices"), std::string::npos) << t;
    }
    // To a file it is written.
    cmd_out r = convert("-q " + in + " -");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.size(), 56u);
}

TEST(Convert, ScatteredTrianglesStillFit) {
    // Thousands of separate triangles: edge collapse cannot join them, clustering must.
    std::ostringstream s;
    int k = 1;
    for (int i = 0; i < 6000; i++) {
        double x = i % 20, y = i / 20 % 20, z = i / 400;
        s << "v " << x << " " << y << " " << z << "\nv " << x + 0.5 << " " << y << " " << z << "\nv " << x << " "
          << y + 0.5 << " " << z << "\n";
        s << "f " << k << " " << k + 1 << " " << k + 2 << "\n";
        k += 3;
    }
    std::string in = text_file(s.str(), "bits.obj"), out = fs::path(in).parent_path() / "bits.bin";
    cmd_out r = convert(in + " " + out);
    ASSERT_EQ(r.status, 0) << r.err;
    model m = read_model(out);
    EXPECT_LE(m.verts() + m.faces(), size_t(obj_max_items));
    EXPECT_GT(m.faces(), 100u);
}

// ---- refusals ----

TEST(Convert, RefusalsSayWhyAndLeaveNoFile) {
    std::vector<unsigned char> cut = stl_binary(box(lo, size));
    cut.resize(300);
    std::string ply = ply_ascii(box(lo, size));
    struct c {
        const char *what;
        std::string in, args, words;
    };
    std::string dir = fs::path(temp_file({}, "x")).parent_path();
    fs::create_directories(dir + "/adir");
    std::vector<c> cases = {
        {"missing", dir + "/nothing.obj", "", "cannot open it"},
        {"directory", dir + "/adir", "", "directory"},
        {"unknown format", temp_file({0x00, 0x13, 0x37, 0xff, 0x42, 0x00, 0x00, 0x01}, "junk.dae"), "",
         "cannot read it as a mesh"},
        {"no triangles", text_file("v 0 0 0\nv 1 0 0\nv 0 1 0\nl 1 2\nl 2 3\n", "lines.obj"), "", "no triangles"},
        {"only zero area", text_file("v 0 0 0\nv 1 0 0\nv 2 0 0\nf 1 2 3\n", "flat.obj"), "", "zero area"},
        {"budget too small for a shape", text_file(obj_text(box(lo, size), box(lo, size).f, 3), "box.obj"),
         "--max-faces 3", "keeps a shape"},
        {"truncated binary STL", temp_file(cut, "cut.stl"), "", "cannot read it as a mesh"},
        {"PLY header never closed", text_file(ply.substr(0, ply.find("end_header")), "open.ply"), "", "end_header"},
        {"PLY cut in its data", text_file(ply.substr(0, ply.find("end_header") + 40), "cut.ply"), "", "cannot read it as a mesh"},
    };
    for (auto &k : cases) {
        SCOPED_TRACE(k.what);
        for (bool existing : {false, true}) {
            std::string out = dir + "/out.bin";
            fs::remove(out);
            if (existing)
                std::ofstream(out) << "old";
            cmd_out r = convert(k.in + " " + out + " " + k.args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err.rfind("flatspin-convert: " + k.in + ": ", 0), 0u) << r.err;
            EXPECT_NE(r.err.find(k.words), std::string::npos) << r.err;
            EXPECT_EQ(fs::exists(out), existing);
            if (existing) {
                EXPECT_EQ(slurp(out), "old");
            }
        }
        // No temporary file is left behind either.
        for (auto &e : fs::directory_iterator(dir))
            EXPECT_EQ(e.path().filename().string().find("out.bin.tmp"), std::string::npos) << e.path();
    }
}

TEST(Convert, UnwritableOutAndBadArguments) {
    tri_mesh b = box(lo, size);
    std::string in = text_file(obj_text(b, b.f, 3), "box.obj");
    cmd_out r = convert(in + " /nonexistent-dir/out.bin");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write /nonexistent-dir/out.bin: "), std::string::npos) << r.err;
    for (const char *args : {"", "--fit 0 a b", "--fit x a b", "--max-faces 0 a b", "--max-faces 2.5 a b",
                             "--up w a b", "--bogus a b", "a b c", "--fit"}) {
        SCOPED_TRACE(args);
        r = convert(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find("; try 'flatspin-convert --help'\n"), std::string::npos) << r.err;
    }
    r = convert("--help");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("--max-faces"), std::string::npos);
}

// ---- --info ----

TEST(Convert, InfoOnGoodAndBadFiles) {
    // A unit square of two faces plus one face of zero area.
    std::string good = temp_file(model_file({0, 0, 0, 10, 0, 0, 10, 20, 0, 0, 20, -5}, {0, 1, 2, 0, 2, 3, 0, 1, 1}));
    cmd_out r = convert("--info " + good);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, good + ": 4 vertices, 3 faces, 92 bytes (vertices + faces 7 of 5460)\n"
                     "bounds: x 0 to 10, y 0 to 20, z -5 to 0; farthest vertex 22.3607 from the origin\n"
                     "faces of zero area (never drawn): 1\n"
                     "flatspin shows it\n");
    // The refusal is in the viewer's own words.
    std::vector<unsigned char> bad = model_file({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 7});
    std::string badf = temp_file(bad);
    char why[160];
    ASSERT_FALSE(check_obj(bad.data(), uint32_t(bad.size()), why, sizeof why));
    r = convert("--info " + badf);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("flatspin refuses it: Bad model file " + badf + ": " + why + "\n"), std::string::npos)
        << r.out;
    std::string big = temp_file(std::vector<unsigned char>(70000, 0));
    r = convert("--info " + big);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("70000 bytes; a model file is shorter than 65536 bytes"), std::string::npos) << r.out;
    r = convert("--info /nonexistent.bin");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("/nonexistent.bin: cannot open it"), std::string::npos);
}

// ---- what the viewer shows ----

// A convex solid, turned off every axis, converted from a correctly wound OBJ: frame 0 shows at
// the centre of every face whose outward normal points at the viewer (source z > 0) that face's
// gray, where the source puts it (x right, y up), and no other gray anywhere.
TEST(Convert, FrameZeroShowsTheFacesThatLookAtTheViewer) {
    const double t = (1 + std::sqrt(5.0)) / 2;
    double p[12][3] = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                       {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
    // Turned by 0.5 rad about x, then 0.3 rad about y: no face square to an axis, no symmetry left.
    for (auto &q : p) {
        double y = q[1] * std::cos(0.5) - q[2] * std::sin(0.5), z = q[1] * std::sin(0.5) + q[2] * std::cos(0.5);
        double x = q[0] * std::cos(0.3) + z * std::sin(0.3);
        z = -q[0] * std::sin(0.3) + z * std::cos(0.3);
        q[0] = x, q[1] = y, q[2] = z;
    }
    int f[20][3] = {{0, 11, 5}, {0, 5, 1}, {0, 1, 7}, {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
                    {11, 10, 2}, {10, 7, 6}, {7, 1, 8}, {3, 9, 4}, {3, 4, 2}, {3, 2, 6}, {3, 6, 8},
                    {3, 8, 9}, {4, 9, 5}, {2, 4, 11}, {6, 2, 10}, {8, 6, 7}, {9, 8, 1}};
    std::ostringstream obj;
    obj.precision(17);
    for (auto &q : p)
        obj << "v " << q[0] * 7 + 3 << " " << q[1] * 7 - 2 << " " << q[2] * 7 + 1 << "\n";
    for (auto &k : f) {
        // Counter-clockwise seen from outside: the normal along the face's centre.
        double *a = p[k[0]], *b = p[k[1]], *c = p[k[2]];
        double e[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, g[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        double n[3] = {e[1] * g[2] - e[2] * g[1], e[2] * g[0] - e[0] * g[2], e[0] * g[1] - e[1] * g[0]};
        ASSERT_GT(n[0] * (a[0] + b[0] + c[0]) + n[1] * (a[1] + b[1] + c[1]) + n[2] * (a[2] + b[2] + c[2]), 0);
        obj << "f " << k[0] + 1 << " " << k[1] + 1 << " " << k[2] + 1 << "\n";
    }
    std::string in = text_file(obj.str(), "ico.obj"), out = fs::path(in).parent_path() / "ico.bin";
    cmd_out r = convert(in + " " + out);
    ASSERT_EQ(r.status, 0) << r.err;

    // A clock whose shift keeps the whole solid on the screen.
    uint32_t clock = 1;
    float z[3];
    for (;; clock++) {
        rnd_seed(uint16_t(clock));
        pick_spin(z);
        if (std::fabs(off) <= 40)
            break;
    }
    run_opts o;
    o.frames = 1;
    o.clock = clock;
    o.keep_frames = true;
    run_out run = run_program(out.c_str(), o);
    ASSERT_EQ(run.status, 0);
    ASSERT_EQ(run.frames.size(), 1u);
    const std::vector<uint8_t> &px = run.frames[0];

    // Where the converter puts the source: the centre of its box at the screen centre (then
    // shifted by off), scaled so that the farthest vertex is 95 pixels out.
    double lo_[3] = {1e9, 1e9, 1e9}, hi_[3] = {-1e9, -1e9, -1e9}, mid[3], far = 0;
    for (auto &q : p)
        for (int d = 0; d < 3; d++)
            lo_[d] = std::min(lo_[d], q[d]), hi_[d] = std::max(hi_[d], q[d]);
    for (int d = 0; d < 3; d++)
        mid[d] = (lo_[d] + hi_[d]) / 2;
    for (auto &q : p)
        far = std::max(far, std::hypot(q[0] - mid[0], q[1] - mid[1], q[2] - mid[2]));
    const double sc = 95 / far;
    std::set<int> front_grays;
    int fronts = 0;
    for (auto &k : f) {
        double *a = p[k[0]], *b = p[k[1]], *c = p[k[2]];
        double e[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, g[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        double n[3] = {e[1] * g[2] - e[2] * g[1], e[2] * g[0] - e[0] * g[2], e[0] * g[1] - e[1] * g[0]};
        double nz = n[2] / std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (nz <= 0)
            continue;
        fronts++;
        int gray = int(255 * nz);
        front_grays.insert({gray - 1, gray, gray + 1});
        if (nz < 0.2)
            continue;  // nearly edge-on: too thin on screen for its centre to be sure
        double cx = (a[0] + b[0] + c[0]) / 3 - mid[0], cy = (a[1] + b[1] + c[1]) / 3 - mid[1];
        int col = int(cx * sc + off + 160), row = int(100 - cy * sc);
        int shown = px[size_t(row * 320 + col)];
        EXPECT_LE(std::abs(shown - gray), 1) << "face " << k[0] << " " << k[1] << " " << k[2] << " at " << col
                                             << "," << row;
    }
    EXPECT_GE(fronts, 8);
    for (size_t k = 0; k < px.size(); k++)
        if (px[k]) {
            ASSERT_TRUE(front_grays.count(px[k])) << "gray " << int(px[k]) << " at " << k % 320 << "," << k / 320;
        }
}

// ---- the bundled models ----

// Each is within the budget, inside the 95-pixel ball, closed with every edge used once each
// way (so all faces turn the same way), and encloses a positive volume by the viewer's normals
// (so that way is outward); and its first frame shows something.
TEST(BundledModels, WithinBudgetClosedAndWoundOutward) {
    for (const char *name : {"cube", "icosphere", "torus", "knot", "gem", "star", "jack"}) {
        SCOPED_TRACE(name);
        std::string path = std::string(MODELS_DIR) + "/" + name + ".bin";
        model m = read_model(path);
        ASSERT_GT(m.faces(), 0u);
        EXPECT_LE(m.verts() + m.faces(), size_t(obj_max_items));
        EXPECT_LE(radius(m), 95.0);
        std::map<std::pair<int, int>, int> edges;
        double vol = 0;
        for (size_t k = 0; k < m.faces(); k++) {
            const int *t = &m.f[3 * k];
            for (int j = 0; j < 3; j++)
                edges[{t[j], t[(j + 1) % 3]}]++;
            const double *a = &m.v[3 * size_t(t[0])], *b = &m.v[3 * size_t(t[1])], *c = &m.v[3 * size_t(t[2])];
            vol += a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                   a[2] * (b[0] * c[1] - b[1] * c[0]);
        }
        size_t bad = 0;
        for (auto &[e, n] : edges)
            bad += n != 1 || edges.count({e.second, e.first}) == 0;
        EXPECT_EQ(bad, 0u);
        EXPECT_GT(vol, 0);
        run_opts o;
        o.frames = 1;
        o.keep_frames = true;
        run_out r = run_program(path.c_str(), o);
        ASSERT_EQ(r.status, 0);
        ASSERT_EQ(r.frames.size(), 1u);
        EXPECT_GT(std::count_if(r.frames[0].begin(), r.frames[0].end(), [](uint8_t x) { return x != 0; }), 2000);
    }
}

// ---- what the reader may open, and that it always ends ----

namespace {

// One command through the shell, bounded, with its status and stderr.
cmd_out shell(const std::string &cmd) {
    std::string o = temp_file({}, "stdout"), e = temp_file({}, "stderr");
    int st = system(("timeout -s KILL 200 sh -c '" + cmd + "' >" + o + " 2>" + e + " </dev/null").c_str());
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, slurp(o), slurp(e)};
}

// A fresh directory of the test's own.
std::string fresh_dir(const char *name) {
    std::string d = fs::path(temp_file({}, "x")).parent_path() / name;
    fs::create_directories(d);
    return d;
}

// One triangle's positions and 16-bit indices, as a glTF buffer.
std::string tri_buffer() {
    float p[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    uint16_t i[4] = {0, 1, 2, 0};
    return std::string((const char *)p, 36) + std::string((const char *)i, 8);
}

std::string gltf_with_buffer(const std::string &uri) {
    return R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
           R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}],)"
           R"("buffers":[{"uri":")" + uri + R"(","byteLength":44}],)"
           R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":6}],)"
           R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]},)"
           R"({"bufferView":1,"componentType":5123,"count":3,"type":"SCALAR"}]})";
}

}  // namespace

// A glTF input may name buffers beside it, by relative names, and nothing else; the file
// outside holds a valid buffer, so that reading it would make a model.
TEST(ConvertReads, OnlyTheInputAndRegularFilesBesideAGltf) {
    std::string top = fresh_dir("gltf"), in = top + "/in", out = top + "/outside";
    fs::create_directories(in);
    fs::create_directories(out);
    fs::create_directories(in + "/sub");
    put(out + "/secret.bin", tri_buffer());
    put(in + "/buf.bin", tri_buffer());
    put(in + "/sub/buf.bin", tri_buffer());
    fs::create_symlink("../outside/secret.bin", in + "/leads-out.bin");
    fs::create_symlink("buf.bin", in + "/stays-in.bin");
    fs::create_directories(in + "/dir.bin");
    ASSERT_EQ(mkfifo((in + "/fifo.bin").c_str(), 0600), 0);
    struct c {
        const char *what;
        std::string uri, words;  // words: empty when it converts
    };
    std::vector<c> cases = {
        {"beside it", "buf.bin", ""},
        {"in a folder below it", "sub/buf.bin", ""},
        {"a link that stays inside", "stays-in.bin", ""},
        {"absolute", out + "/secret.bin", "by an absolute name"},
        {"a device", "/dev/zero", "by an absolute name"},
        {"..", "../outside/secret.bin", "outside its folder (..)"},
        {".. inside a name", "sub/../../outside/secret.bin", "outside its folder (..)"},
        {"file URL", "file://" + out + "/secret.bin", "by a URL"},
        {"a link leading outside", "leads-out.bin", "a link leading outside its folder"},
        {"a FIFO", "fifo.bin", "refers to fifo.bin, which is not a regular file"},
        {"a directory", "dir.bin", "refers to dir.bin, which is not a regular file"},
        {"missing", "none.bin", "refers to none.bin, which cannot be found"},
        {"missing below it", "sub/none.bin", "refers to sub/none.bin, which cannot be found"},
        {"missing, control bytes in its name", "x\\u001b[2J\\n.bin", "refers to x\\e[2J\\x0a.bin, which cannot"},
    };
    for (auto &k : cases) {
        SCOPED_TRACE(k.what);
        put(in + "/m.gltf", gltf_with_buffer(k.uri));
        // Named with its folder, and bare from inside the folder.
        for (bool bare : {false, true}) {
            fs::remove(top + "/m.bin");
            std::string name = bare ? "m.gltf" : in + "/m.gltf";
            cmd_out r = shell("cd " + in + " && " + CONVERT_BIN + " " + name + " " + top + "/m.bin");
            if (k.words.empty()) {
                ASSERT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(read_model(top + "/m.bin").faces(), 1u);
                continue;
            }
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "flatspin-convert: " + name + ": cannot read it as a mesh: it refers to " +
                                 r.err.substr(r.err.find("refers to ") + 10))
                << r.err;
            EXPECT_NE(r.err.find(k.words), std::string::npos) << r.err;
            EXPECT_FALSE(fs::exists(top + "/m.bin"));
        }
    }
}

// The buffer a glTF names is an input: OUT is refused when it is that file, by its own
// name, through a link, as a hard link, or when the glTF names it through a link.
TEST(ConvertWrites, OutIsNeverAFileTheInputNames) {
    std::string d = fresh_dir("names");
    put(d + "/buf.bin", tri_buffer());
    fs::create_symlink("buf.bin", d + "/link.bin");
    fs::create_hard_link(d + "/buf.bin", d + "/hard.bin");
    put(d + "/m.gltf", gltf_with_buffer("buf.bin"));
    put(d + "/via-link.gltf", gltf_with_buffer("link.bin"));
    struct {
        const char *in, *out;
    } rows[] = {{"m.gltf", "buf.bin"}, {"m.gltf", "link.bin"}, {"m.gltf", "hard.bin"}, {"via-link.gltf", "buf.bin"}};
    for (auto &r : rows) {
        SCOPED_TRACE(r.out);
        cmd_out c = shell("cd " + d + " && " + CONVERT_BIN + " -q " + r.in + " " + r.out);
        EXPECT_EQ(c.status, 1);
        EXPECT_EQ(c.err, "flatspin-convert: will not write " + std::string(r.out) + ": it is " +
                             fs::canonical(d + "/buf.bin").string() + ", which the input " + r.in + " reads\n");
        EXPECT_EQ(slurp(d + "/buf.bin"), tri_buffer());
        EXPECT_TRUE(fs::is_symlink(d + "/link.bin"));
    }
    cmd_out c = shell("cd " + d + " && " + CONVERT_BIN + " -q m.gltf other.bin");
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(read_model(d + "/other.bin").faces(), 1u);
    // Nothing is left beside the outputs that were refused.
    EXPECT_EQ(std::distance(fs::directory_iterator(d), fs::directory_iterator()), 6);
}

// An OBJ's materials are never opened: a FIFO would hold any reader that opened it, and a file
// with a line a material parser would quote is never quoted.
TEST(ConvertReads, MaterialsAreNeverOpened) {
    std::string top = fresh_dir("mtl"), in = top + "/in";
    fs::create_directories(in);
    ASSERT_EQ(mkfifo((in + "/pipe.mtl").c_str(), 0600), 0);
    put(top + "/secret.mtl", "newmtl a\nKd SECRET-LINE x y z\nillum SECRET-WORD\nmap_Kd SECRET.png\n");
    put(in + "/t.mtl", "newmtl a\nKd SECRET-LINE x y z\n");
    put(in + "/t.obj", "mtllib pipe.mtl\nmtllib " + top + "/secret.mtl\nmtllib ../secret.mtl\nmtllib t.mtl\n"
                       "usemtl a\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    cmd_out r = convert(in + "/t.obj " + top + "/t.bin");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("SECRET"), std::string::npos) << r.err;
    EXPECT_EQ(read_model(top + "/t.bin").faces(), 1u);
}

// A damaged file that names another file (which is never read) is refused for what is wrong
// with it, in the reader's words, not for the file it names.
TEST(ConvertReads, UnreadReferencesNeverHideTheRealReason) {
    struct {
        const char *name, *bytes, *words;
    } rows[] = {
        {"nofaces.obj", "mtllib x.mtl\nv 0 0 0\nv 1 0 0\n", "no triangles in it"},
        {"cut.smd", "version 1\ntriangles\nmat\n0 0 0 0 0 0 0 0 0\n", "Validation failed"},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.name);
        std::string in = text_file(r.bytes, r.name), out = fs::path(in).parent_path() / "o.bin";
        cmd_out c = convert(in + " " + out);
        EXPECT_EQ(c.status, 1);
        EXPECT_EQ(c.err.rfind("flatspin-convert: " + in + ": ", 0), 0u) << c.err;
        EXPECT_NE(c.err.find(r.words), std::string::npos) << c.err;
        EXPECT_EQ(c.err.find("refers to"), std::string::npos) << c.err;
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST(ConvertReads, FifoAndDeviceInputsRefusedWithoutWaiting) {
    std::string d = fresh_dir("fifo");
    ASSERT_EQ(mkfifo((d + "/p.obj").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((d + "/p.bin").c_str(), 0600), 0);
    for (std::string args : {d + "/p.obj " + d + "/o.bin", d + "/p.bin " + d + "/o.bin", "--info " + d + "/p.bin",
                             std::string("--info /dev/zero"), "/dev/zero " + d + "/o.bin"}) {
        SCOPED_TRACE(args);
        cmd_out r = convert(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(": cannot open it: not a regular file\n"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(d + "/o.bin"));
    }
}

// Files that once made the reader loop for ever or take gigabytes: each ends within its
// limits, refused with the limit it reached.
TEST(ConvertReads, DamagedFilesEndWithinTheirLimits) {
    std::string csm = "$Filename foo\n$Firstframe 1\n$Lastframe 1\n$Spotted 1\n$Framerate 30\n$Order\nA B";
    std::string glb = "glTF";
    for (uint32_t w : {2u, 47u, 0xFFFFFF00u})
        glb.append((const char *)&w, 4);
    glb += "JSON{\"asset\":{\"version\":\"2.0\"}";
    glb.resize(47);
    struct c {
        const char *name;
        std::string bytes, words;
    };
    std::vector<c> cases = {
        {"cut.smd", "version 1\nnodes", "seconds of CPU time"},
        {"cut.csm", csm, "MiB of memory"},
        {"huge.glb", glb, "MiB of memory"},
        {"cr.ply", "ply\rformat ascii 1.0\relement vertex 3\rproperty float x\r", "no end_header"},
        {"upper.ply", "PLY\nformat ascii 1.0\nelement vertex 3\n", "no end_header"},
        {"spaced.ply", "ply \nformat ascii 1.0\nelement vertex 3\nproperty float x\n", "no end_header"},
    };
    for (auto &k : cases) {
        SCOPED_TRACE(k.name);
        std::string in = text_file(k.bytes, k.name), out = fs::path(in).parent_path() / "o.bin";
        cmd_out r = convert(in + " " + out);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("flatspin-convert: " + in + ": cannot read it as a mesh: ", 0), 0u) << r.err;
#if !defined(__SANITIZE_ADDRESS__)  // a sanitized reader has no address-space limit: any refusal
        EXPECT_NE(r.err.find(k.words), std::string::npos) << r.err;
#endif
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(fs::exists(out));
    }
}

// The reader's own words are kept up to where they would quote the file.
TEST(ConvertReads, ReaderMessagesNeverQuoteTheFile) {
    std::string dae = "<?xml version=\"1.0\"?>\n<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" "
                      "version=\"1.4.1\">\n<scene><instance_visual_scene url=\"#SECRET\x1b[2J\"/></scene>\n</COLLADA>\n";
    std::string in = text_file(dae, "ref.dae"), out = fs::path(in).parent_path() / "o.bin";
    cmd_out r = convert(in + " " + out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "flatspin-convert: " + in + ": cannot read it as a mesh: Unable to resolve visual_scene reference\n");
}

// The reader child lives in its own process group and dies with the converter, even stopped
// (where no CPU limit would ever end it).
TEST(ConvertReads, TheReaderDiesWithTheConverter) {
    std::string in = text_file("version 1\nnodes", "loop.smd"), out = fs::path(in).parent_path() / "o.bin";
    int null = discard_fd(fs::path(in).parent_path());
    pid_t conv = fork();
    ASSERT_GE(conv, 0);
    if (conv == 0) {
        dup2(null, 1);
        dup2(null, 2);
        execl(CONVERT_BIN, CONVERT_BIN, in.c_str(), out.c_str(), (char *)nullptr);
        _exit(127);
    }
    close(null);
    // The child of the converter, looked for in /proc for up to 20 seconds.
    pid_t child = 0;
    for (int tries = 0; tries < 200 && !child; tries++) {
        for (auto &e : fs::directory_iterator("/proc")) {
            std::string stat = slurp(e.path().string() + "/stat");
            size_t close = stat.rfind(')');
            if (close == std::string::npos)
                continue;
            int ppid = 0;
            char state;
            if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == conv)
                child = pid_t(atoi(e.path().filename().c_str()));
        }
        if (!child)
            usleep(100000);
    }
    ASSERT_NE(child, 0);
    EXPECT_EQ(getpgid(child), child);
    kill(child, SIGSTOP);
    kill(conv, SIGKILL);
    int st;
    waitpid(conv, &st, 0);
    bool gone = false;
    for (int tries = 0; tries < 300 && !gone; tries++) {
        std::string stat = slurp("/proc/" + std::to_string(child) + "/stat");
        size_t close = stat.rfind(')');
        gone = close == std::string::npos || stat[close + 2] == 'Z' || stat[close + 2] == 'X';
        if (!gone)
            usleep(100000);
    }
    EXPECT_TRUE(gone);
    if (!gone)
        kill(child, SIGKILL);
}

TEST(ConvertReads, LongPlyHeaderAndSizesPast4GiB) {
    // Valid PLY files with over a megabyte of comments in their headers: ASCII, and binary
    // with CR LF line ends whose data begins with the bytes of a line end.
    tri_mesh b = box(lo, size);
    std::string comments, bin = "ply\r\nformat binary_little_endian 1.0\r\nobj_info made here\r\n";
    for (int k = 0; k < 20000; k++)
        comments += "comment " + std::string(60, 'c') + "\n";
    bin += "element vertex 8\r\nproperty float x\r\nproperty float y\r\nproperty float z\r\n";
    bin += "element face 12\r\nproperty list uchar int vertex_indices\r\nend_header\r\n";
    uint32_t lf_first = 0x4120000a;  // 10.00001, whose first byte is LF
    float x0;
    memcpy(&x0, &lf_first, 4);
    for (size_t k = 0; k < b.v.size(); k += 3)
        if (b.v[k] == lo[0])
            b.v[k] = x0;
    for (size_t k = 0; k < b.v.size(); k++) {
        float x = float(b.v[k]);
        bin.append((const char *)&x, 4);
    }
    for (size_t k = 0; k < b.f.size(); k += 3) {
        bin += char(3);
        for (int j = 0; j < 3; j++)
            bin.append((const char *)&b.f[k + size_t(j)], 4);
    }
    std::string ascii = ply_ascii(b);
    ascii.insert(ascii.find("element"), comments);
    for (auto &c : comments)
        if (c == '\n')
            c = '\r';  // CR alone ends a line too
    bin.insert(bin.find("element"), comments);
    for (const std::string &ply : {ascii, bin}) {
        ASSERT_GT(ply.find("end_header"), size_t(1) << 20);
        std::string in = text_file(ply, "long.ply"), out = fs::path(in).parent_path() / "long.bin";
        cmd_out r = convert(in + " " + out);
        ASSERT_EQ(r.status, 0) << r.err;
        model m = read_model(out);
        EXPECT_EQ(m.faces(), 12u);
        EXPECT_EQ(outward(m), 12u);
    }

    // A model file of 5 GiB and 3 bytes (sparse), said as it is.
    std::string big = temp_file({}, "big.bin");
    ASSERT_EQ(truncate(big.c_str(), (5ll << 30) + 3), 0);
    cmd_out r = convert("--info " + big);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(big + ": 5368709123 bytes\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Bad model file " + big + ": 5368709123 bytes; a model file is shorter than 65536 bytes"),
              std::string::npos)
        << r.out;
    r = convert(big + " " + big + ".out");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "flatspin-convert: Bad model file " + big + ": 5368709123 bytes; a model file is shorter than "
                     "65536 bytes\n");
}

// ---- model files in ----

TEST(Convert, ModelFilesAreReadWithTheViewersChecksAndRefitted) {
    tri_mesh b = box(lo, size);
    std::string in = text_file(obj_text(b, b.f, 3), "box.obj"), dir = fs::path(in).parent_path();
    ASSERT_EQ(convert(in + " " + dir + "/m.bin").status, 0);
    model m = read_model(dir + "/m.bin");
    cmd_out r = convert(dir + "/m.bin " + dir + "/m2.bin --fit 60");
    ASSERT_EQ(r.status, 0) << r.err;
    model m2 = read_model(dir + "/m2.bin");
    EXPECT_EQ(m2.faces(), m.faces());
    EXPECT_LE(radius(m2), 60.0);
    EXPECT_GT(radius(m2), 59.99);
    EXPECT_EQ(outward(m2), m2.faces());
    // Turned so that its z is up: the box's depth becomes its height.
    ASSERT_EQ(convert(dir + "/m.bin " + dir + "/m3.bin --up z").status, 0);
    model m3 = read_model(dir + "/m3.bin");
    auto extent = [](const model &q, int d) {
        double a = 1e30, z = -1e30;
        for (size_t k = 0; k < q.verts(); k++)
            a = std::min(a, q.v[3 * k + d]), z = std::max(z, q.v[3 * k + d]);
        return z - a;
    };
    EXPECT_NEAR(extent(m3, 1), extent(m, 2), 1e-3);
    EXPECT_EQ(outward(m3), m3.faces());

    // What the viewer refuses, in its words; a mesh file without its extension with the hint
    // the viewer gives too.
    std::string obj_as_bin = text_file(obj_text(b, b.f, 3), "box.bin"), empty = temp_file({}, "empty.bin");
    for (const std::string &bad : {obj_as_bin, empty}) {
        std::string bytes = slurp(bad);
        char why[160];
        ASSERT_FALSE(check_obj((const unsigned char *)bytes.data(), uint32_t(bytes.size()), why, sizeof why));
        r = convert(bad + " " + dir + "/bad.bin");
        EXPECT_EQ(r.status, 1);
        std::string hint = bad == obj_as_bin ? "flatspin-convert: " + bad + " looks like an OBJ mesh: convert it as box.obj\n" : "";
        EXPECT_EQ(r.err, "flatspin-convert: Bad model file " + bad + ": " + why + "\n" + hint);
        EXPECT_FALSE(fs::exists(dir + "/bad.bin"));
    }
}

// The library makes the very bytes the program writes, and says what it refuses in its words.
TEST(ConvertLib, SameBytesAndWordsAsTheProgram) {
    tri_mesh b = box(lo, size);
    std::string obj = text_file(sphere_obj(50, false), "s.obj"), dir = fs::path(obj).parent_path();
    std::string stl = temp_file(stl_binary(b), "b.stl"), model_in = dir + "/m.bin";
    ASSERT_EQ(convert(stl + " " + model_in).status, 0);
    struct c {
        std::string in, args;
        conv_opts o;
    };
    conv_opts fit60, upz, few, keep;
    fit60.fit = 60;
    upz.up = "-z";
    few.max_faces = 300;
    keep.keep_winding = true;
    std::vector<c> cases = {{obj, "", {}},          {obj, "--max-faces 300", few}, {stl, "--up -z", upz},
                            {stl, "--keep-winding", keep}, {model_in, "--fit 60", fit60}, {dir + "/none.obj", "", {}},
                            {temp_file({1, 2, 3}, "short.bin"), "", {}}};
    for (auto &k : cases) {
        SCOPED_TRACE(k.in + " " + k.args);
        fs::remove(dir + "/o.bin");
        cmd_out r = convert(k.in + " " + dir + "/o.bin " + k.args);
        std::vector<unsigned char> img;
        std::string err;
        k.o.quiet = true;
        bool ok = convert_file(k.in, k.o, &img, &err);
        ASSERT_EQ(ok, r.status == 0) << r.err;
        if (ok) {
            std::string want = slurp(dir + "/o.bin");
            EXPECT_TRUE(std::string(img.begin(), img.end()) == want);
        } else {
            EXPECT_EQ("flatspin-convert: " + err + "\n", r.err);
        }
    }
    EXPECT_TRUE(is_mesh_name("a/b.OBJ"));
    EXPECT_TRUE(is_mesh_name("x.glb"));
    EXPECT_TRUE(is_mesh_name("x.Stl"));
    EXPECT_FALSE(is_mesh_name("x.bin"));
    EXPECT_FALSE(is_mesh_name("obj"));
    EXPECT_FALSE(is_mesh_name("dir.obj/model"));
}

// ---- outputs ----

TEST(ConvertWrites, OutIsReplacedOnlyWhenARegularFile) {
    tri_mesh b = box(lo, size);
    std::string in = text_file(obj_text(b, b.f, 3), "box.obj"), dir = fs::path(in).parent_path();
    std::string before = slurp(in);
    auto is_model = [](const std::string &p) {
        std::string s = slurp(p);
        char why[160];
        return check_obj((const unsigned char *)s.data(), uint32_t(s.size()), why, sizeof why);
    };
    struct c {
        const char *what;
        std::function<std::string()> setup;  // makes the case, returns OUT
        int status;
        std::string words;
        std::function<void(const std::string &)> check;
    };
    std::vector<c> cases = {
        {"a null device, written in place", [&] { return dev_node(dir, "null"); }, 0, "",
         [](const std::string &o) { EXPECT_TRUE(fs::is_character_file(o)); }},
        {"a full device, refused as full", [&] { return dev_node(dir, "full"); }, 1, "No space left on device",
         [](const std::string &o) { EXPECT_TRUE(fs::is_character_file(o)); }},
        {"OUT is IN", [&] { return in; }, 1, "it is the input", [&](const std::string &) {
             EXPECT_EQ(slurp(in), before);
         }},
        {"OUT a link to IN",
         [&] {
             fs::create_symlink(in, dir + "/link.bin");
             return dir + "/link.bin";
         },
         1, "it is the input",
         [&](const std::string &o) {
             EXPECT_TRUE(fs::is_symlink(o));
             EXPECT_EQ(slurp(in), before);
         }},
        {"OUT a hard link of IN",
         [&] {
             fs::create_hard_link(in, dir + "/hard.obj");
             return dir + "/hard.obj";
         },
         1, "it is the input", [&](const std::string &) { EXPECT_EQ(slurp(in), before); }},
        {"OUT of mode 600 stays 600",
         [&] {
             put(dir + "/600.bin", "old");
             chmod((dir + "/600.bin").c_str(), 0600);
             return dir + "/600.bin";
         },
         0, "",
         [&](const std::string &o) {
             struct stat st{};
             stat(o.c_str(), &st);
             EXPECT_EQ(st.st_mode & 07777, 0600u);
             EXPECT_TRUE(is_model(o));
         }},
        {"OUT a link to another file: the link stays, the file it leads to is replaced",
         [&] {
             put(dir + "/target.bin", "target");
             fs::create_symlink(dir + "/target.bin", dir + "/l2.bin");
             return dir + "/l2.bin";
         },
         0, "",
         [&](const std::string &o) {
             EXPECT_TRUE(fs::is_symlink(o));
             EXPECT_TRUE(is_model(dir + "/target.bin"));
         }},
        {"a name of 255 bytes", [&] { return dir + "/" + std::string(251, 'n') + ".bin"; }, 0, "",
         [&](const std::string &o) { EXPECT_TRUE(is_model(o)); }},
        {"a directory", [&] { return dir; }, 1, "it is a directory", nullptr},
        {"a FIFO nothing reads",
         [&] {
             mkfifo((dir + "/fifo.bin").c_str(), 0600);
             return dir + "/fifo.bin";
         },
         1, "nothing reads that FIFO", [](const std::string &o) { EXPECT_TRUE(fs::is_fifo(o)); }},
    };
    for (auto &k : cases) {
        SCOPED_TRACE(k.what);
        std::string out = k.setup();
        if (out.empty()) {
            std::cout << "skipped: " << k.what << ": cannot make a device node here (mknod needs root)\n";
            continue;
        }
        cmd_out r = convert(in + " " + out);
        EXPECT_EQ(r.status, k.status) << r.err;
        if (!k.words.empty()) {
            EXPECT_NE(r.err.find(k.words), std::string::npos) << r.err;
        }
        if (k.check)
            k.check(out);
        for (auto &e : fs::directory_iterator(dir))
            EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    }
}

// OUT that leads to one of the converter's descriptors (private links, never the system's
// /dev/stdout) is written into that descriptor, as the shell opened it; the links stay.
TEST(ConvertWrites, OutLeadingToADescriptorIsWrittenThroughIt) {
    tri_mesh b = box(lo, size);
    std::string in = text_file(obj_text(b, b.f, 3), "box.obj"), dir = fresh_dir("fd-out");
    fs::create_symlink("/proc/self/fd/1", dir + "/mystdout");
    fs::create_symlink("mystdout", dir + "/chain");
    fs::create_symlink("/proc/self/fd/7", dir + "/myfd7");
    cmd_out want = convert(in + " -");
    ASSERT_EQ(want.status, 0) << want.err;
    ASSERT_FALSE(want.out.empty());
    for (const char *name : {"mystdout", "chain"}) {
        SCOPED_TRACE(name);
        cmd_out r = convert(in + " " + dir + "/" + name);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, want.out);
        EXPECT_TRUE(fs::is_symlink(dir + "/" + name));
    }
    // A descriptor of its own (7>FILE) gets the bytes after what is in it already (7>>FILE).
    put(dir + "/seven", "head");
    cmd_out r = convert(in + " " + dir + "/myfd7", "7>>" + dir + "/seven");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(dir + "/seven"), "head" + want.out);
    // One that is not open, or open only for reading, is refused and nothing is made.
    for (const char *redirect : {"", "7<"}) {
        std::string re = *redirect ? redirect + dir + "/seven" : "";
        r = convert(in + " " + dir + "/myfd7", re);
        EXPECT_EQ(r.status, 1) << redirect;
        EXPECT_NE(r.err.find("Bad file descriptor"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(fs::is_symlink(dir + "/myfd7"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 4);
    fs::remove_all(dir);
}

// Every signal of the list all three programs handle removes the converter's temporary OUT
// and ends it by that signal; OUT is left as it was.
TEST(ConvertWrites, AnEndingSignalLeavesOutAsItWasAndNoTemporary) {
    std::string in = text_file(grid_obj(300), "slow.obj"), dir = fresh_dir("signalled");
    put(dir + "/out.bin", "old");
    // Output is discarded outside dir, which must hold nothing but OUT.
    std::string sink_dir = fresh_dir("signalled-sink");
    int n = discard_fd(sink_dir);
    for (int sig : {SIGTERM, SIGIO, SIGPWR, SIGSTKFLT, SIGRTMIN + 2, SIGXFSZ}) {
        SCOPED_TRACE(strsignal(sig));
        pid_t pid = fork();
        if (pid == 0) {
            int nothing = open("/dev/null", O_RDONLY);
            dup2(nothing, 0);
            dup2(n, 1);
            dup2(n, 2);
            execl(CONVERT_BIN, CONVERT_BIN, in.c_str(), (dir + "/out.bin").c_str(), (char *)nullptr);
            _exit(127);
        }
        // Sent once the temporary is there, which is before the conversion of 180,000 faces
        // (about a third of a second) begins.
        bool seen = false;
        for (int k = 0; k < 20000 && !seen; k++) {
            for (auto &e : fs::directory_iterator(dir))
                seen = seen || e.path().filename().string().rfind(".out.bin.tmp", 0) == 0;
            if (!seen)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        EXPECT_TRUE(seen);
        kill(pid, sig);
        int st = 0;
        waitpid(pid, &st, 0);
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig) << st;
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1);
        EXPECT_EQ(slurp(dir + "/out.bin"), "old");
    }
    close(n);
    fs::remove_all(dir);
    fs::remove_all(sink_dir);
}

// Under ulimit -f a write past the limit is a write error: a message, status 1, OUT as it was.
TEST(ConvertWrites, AWritePastTheFileSizeLimitIsAWriteError) {
    std::string in = text_file(sphere_obj(60, false), "s.obj"), dir = fresh_dir("limited");
    put(dir + "/out.bin", "old");
    cmd_out r = shell("ulimit -f 8; " + std::string(CONVERT_BIN) + " " + in + " " + dir + "/out.bin");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1);
    EXPECT_EQ(slurp(dir + "/out.bin"), "old");
    fs::remove_all(dir);
}

// With standard output or error closed, no file the converter opens takes their place.
TEST(ConvertWrites, ClosedStandardStreamsCatchNothing) {
    std::string in = text_file(sphere_obj(60, false), "s.obj"), dir = fs::path(in).parent_path();
    for (const char *closed : {"2>&-", ">&- 2>&-", "<&- >&- 2>&-"}) {
        SCOPED_TRACE(closed);
        fs::remove(dir + "/o.bin");
        int st = system(("timeout -s KILL 200 " + std::string(CONVERT_BIN) + " " + in + " " + dir + "/o.bin " +
                         closed).c_str());
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
        model m = read_model(dir + "/o.bin");
        EXPECT_EQ(slurp(dir + "/o.bin").size(), 8 + 12 * (m.verts() + m.faces()));
        st = system(("timeout -s KILL 200 " + std::string(CONVERT_BIN) + " " + dir + "/none.obj " + dir +
                     "/p.bin " + closed).c_str());
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1);
        EXPECT_FALSE(fs::exists(dir + "/p.bin"));
    }
}

TEST(ConvertWrites, StdoutWriteErrorsAreErrors) {
    std::string dir = fresh_dir("full-stdout"), full = dev_node(dir, "full");
    if (full.empty())
        GTEST_SKIP() << "cannot make a full device node here (mknod needs root)";
    std::string good = temp_file(model_file({0, 0, 0, 10, 0, 0, 10, 20, 0}, {0, 1, 2}));
    for (std::string args : {std::string("--help"), "--info " + good}) {
        SCOPED_TRACE(args);
        cmd_out r = shell(std::string(CONVERT_BIN) + " " + args + " >" + full);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "flatspin-convert: cannot write standard output: No space left on device\n");
    }
    fs::remove_all(dir);
}

// Names from outside are printed with their control characters and bad bytes escaped.
TEST(ConvertWrites, NamesAreEscapedInMessagesAndInfo) {
    std::string dir = fresh_dir("names");
    std::string name = dir + "/a\x1b]0;t\x07\xff.obj", shown = dir + "/a\\e]0;t\\x07\\xff.obj";
    setenv("CONV_NAME", name.c_str(), 1);
    cmd_out r = convert("\"$CONV_NAME\" " + dir + "/o.bin");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "flatspin-convert: " + shown + ": cannot open it: No such file or directory\n");
    tri_mesh b = box(lo, size);
    put(name, obj_text(b, b.f, 3));
    r = convert("\"$CONV_NAME\" \"$CONV_NAME.bin\"");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("flatspin-convert: " + shown + ": 8 vertices"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("wrote " + shown + ".bin: "), std::string::npos) << r.err;
    r = convert("--info \"$CONV_NAME\"");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind(shown + ": ", 0), 0u) << r.out;
    r = convert("--info \"$CONV_NAME.bin\"");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind(shown + ".bin: 8 vertices", 0), 0u) << r.out;
    for (const std::string &s : {r.out, r.err})
        EXPECT_EQ(s.find_first_of("\x1b\x07\xff"), std::string::npos);
    unsetenv("CONV_NAME");
}

// ---- very large files ----

namespace {

// A closed sphere of 2n(n-1) triangles, wound counter-clockwise seen from outside.
tri_mesh sphere_mesh(int n) {
    const double pi = std::acos(-1.0);
    tri_mesh m;
    m.v = {0, 1, 0, 0, -1, 0};
    for (int i = 1; i < n; i++)
        for (int j = 0; j < 2 * n; j++) {
            double th = pi * i / n, ph = pi * j / n;
            m.v.insert(m.v.end(), {std::sin(th) * std::cos(ph), std::cos(th), std::sin(th) * std::sin(ph)});
        }
    auto at = [&](int i, int j) { return i == 0 ? 0 : i == n ? 1 : 2 + (i - 1) * 2 * n + (j % (2 * n)); };
    for (int i = 0; i < n; i++)
        for (int j = 0; j < 2 * n; j++) {
            int a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
            if (i + 1 < n)
                m.f.insert(m.f.end(), {a, c, b});
            if (i > 0)
                m.f.insert(m.f.end(), {a, d, c});
        }
    return m;
}

}  // namespace

// Files of 32 MiB and more are read by the converter's own OBJ and binary STL readers: the
// same OBJ, padded past that size with a comment, gives the same model as unpadded, up to the
// last bit of a coordinate (the general reader rounds decimal numbers less exactly).
TEST(ConvertLarge, OwnReadersMakeTheSameModel) {
    tri_mesh s = sphere_mesh(30);
    std::ostringstream obj;
    obj.precision(9);
    obj << "# a sphere\nmtllib x.mtl\no ball\n";
    for (size_t k = 0; k < s.v.size(); k += 3) {
        if (k == 3)
            obj << "v +" << s.v[k] << " " << s.v[k + 1] << " " << s.v[k + 2] << " 2\n";  // w: divided by it
        else if (k == 6)
            obj << "v " << s.v[k] << " " << s.v[k + 1] << " " << s.v[k + 2] << " 0.5 0.5 0.5\n";  // a colour
        else
            obj << "v " << s.v[k] << "\t" << s.v[k + 1] << " " << s.v[k + 2] << "\r\n";
        obj << "vt 0.5 0.5\nvn 0 1 0\n";
    }
    obj << "g shell\nusemtl x\ns 1\n";
    for (size_t k = 0; k < s.f.size(); k += 3) {
        if (k % 7 == 0)  // numbered back from the last vertex
            obj << "f " << s.f[k] - int(s.v.size() / 3) << " " << s.f[k + 1] - int(s.v.size() / 3) << " "
                << s.f[k + 2] - int(s.v.size() / 3) << "\n";
        else
            obj << "f " << s.f[k] + 1 << "/1/1 " << s.f[k + 1] + 1 << "//1 " << s.f[k + 2] + 1 << "/1\n";
    }
    // A convex quad, and a line, which is no surface.
    obj << "v 3 0 0\nv 4 0 0\nv 4 1 0\nv 3 1 0\nf -4 -3 -2 -1\nl 1 2\n";
    std::string small = text_file(obj.str(), "small.obj"), dir = fs::path(small).parent_path();
    std::string pad = "#" + std::string(33 << 20, ' ') + "\n";
    put(dir + "/big.obj", pad + obj.str());
    for (const char *args : {"", "--keep-winding --up z"}) {
        SCOPED_TRACE(args);
        ASSERT_EQ(convert(small + " " + dir + "/small.bin " + args).status, 0);
        cmd_out r = convert(dir + "/big.obj " + dir + "/big.bin " + args);
        ASSERT_EQ(r.status, 0) << r.err;
        model a = read_model(dir + "/small.bin"), z = read_model(dir + "/big.bin");
        EXPECT_EQ(z.f, a.f);
        ASSERT_EQ(z.v.size(), a.v.size());
        for (size_t k = 0; k < a.v.size(); k++)
            ASSERT_NEAR(z.v[k], a.v[k], 1e-4) << k;
    }

    // Damaged lines and numbers refused as such.
    struct c {
        const char *what, *tail, *words;
    };
    for (c k : {c{"a bad number", "v 1 2 x\n", "a vertex line of it is damaged"},
                c{"too many numbers", "v 1 2 3 4 5 6 7\n", "a vertex line of it is damaged"},
                c{"w of 0", "v 1 2 3 0\n", "a vertex line of it is damaged"},
                c{"a vertex it does not have", "f 1 2 99999999\n", "a face names a vertex it does not have"},
                c{"vertex 0", "f 0 1 2\n", "a face names a vertex it does not have"}}) {
        SCOPED_TRACE(k.what);
        put(dir + "/bad.obj", pad + obj.str() + k.tail);
        cmd_out r = convert(dir + "/bad.obj " + dir + "/bad.bin");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "flatspin-convert: " + dir + "/bad.obj: cannot read it as a mesh: " + k.words + "\n");
    }
    fs::remove(dir + "/big.obj");
    fs::remove(dir + "/bad.obj");
}

// A binary STL of 36 MB (720,800 triangles): read by the converter's own reader, brought down
// to the budget and still wound outward, z up.
// A large file's size asks for no memory by itself: a sparse file's holes, long blank runs
// and long lines of no surface are passed over, and the model is the one its content makes.
TEST(ConvertLarge, HolesAndLongLinesMakeTheSameModel) {
    tri_mesh s = sphere_mesh(12);
    std::string verts, faces;
    for (size_t k = 0; k < s.v.size(); k += 3)
        verts += "v " + std::to_string(s.v[k]) + " " + std::to_string(s.v[k + 1]) + " " +
                 std::to_string(s.v[k + 2]) + "\n";
    for (size_t k = 0; k < s.f.size(); k += 3)
        faces += "f " + std::to_string(s.f[k] + 1) + " " + std::to_string(s.f[k + 1] + 1) + " " +
                 std::to_string(s.f[k + 2] + 1) + "\n";
    std::string small = text_file(verts + faces, "small.obj"), dir = fs::path(small).parent_path();
    ASSERT_EQ(convert(small + " " + dir + "/small.bin").status, 0);
    std::string want = slurp(dir + "/small.bin"), big = dir + "/big.obj";
    struct {
        const char *what;
        std::function<void()> make;
    } rows[] = {
        {"a hole to 5 GiB after the content", [&] {
             put(big, verts + faces);
             fs::resize_file(big, 5ull << 30);
         }},
        {"a hole between the vertices and the faces", [&] {
             put(big, verts);
             fs::resize_file(big, verts.size() + (100u << 20));
             std::ofstream(big, std::ios::binary | std::ios::app) << "\n" << faces;
         }},
        {"40 MiB of blanks before the first vertex", [&] {
             put(big, std::string(40u << 20, ' ') + "\t" + verts + faces);
         }},
        {"a line of no surface longer than the reader's buffer", [&] {
             put(big, verts + "vt" + std::string(40u << 20, '7') + "\n" + faces);
         }},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.what);
        r.make();
        cmd_out c = convert("-q " + big + " " + dir + "/big.bin");
        ASSERT_EQ(c.status, 0) << c.err;
        EXPECT_EQ(slurp(dir + "/big.bin"), want);
    }
    // A face line past any real one's length is refused, not held.
    put(big, verts + "f 1 2" + std::string(70u << 20, ' ') + "3\n");
    cmd_out c = convert(big + " " + dir + "/bad.bin");
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(c.err, "flatspin-convert: " + big +
                         ": cannot read it as a mesh: a vertex or face line of it is longer than 64 MiB\n");
    fs::remove(big);
    // A PLY header's count of vertices more than its bytes hold is refused before it is believed.
    std::string ply = dir + "/big.ply";
    std::string head = "ply\nformat binary_little_endian 1.0\nelement vertex 1000000000\nproperty float x\n"
                       "property float y\nproperty float z\nelement face 1\nproperty list uchar int vertex_indices\n"
                       "end_header\n";
    put(ply, head);
    fs::resize_file(ply, 40u << 20);
    c = convert(ply + " " + dir + "/bad.bin");
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(c.err, "flatspin-convert: " + ply + ": cannot read it as a mesh: it ends after " +
                         std::to_string(((40u << 20) - head.size()) / 12) + " of its 1000000000 vertices\n");
    fs::remove(ply);
    // A binary STL of one triangle and two million faces of zero bytes (a hole): those are
    // counted as faces of zero area, as any reader counts them.
    std::string stl = dir + "/big.stl";
    uint32_t n = 2000000;
    float tri[12] = {0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0};
    put(stl, std::string(80, '\0') + std::string((const char *)&n, 4) + std::string((const char *)tri, 48) +
                 std::string(2, '\0'));
    fs::resize_file(stl, 84 + 50ull * n);
    c = convert(stl + " " + dir + "/stl.bin");
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_NE(c.err.find(": 3 vertices, 2000000 triangles in 1 mesh; up is z\n"), std::string::npos) << c.err;
    EXPECT_NE(c.err.find("dropped 1999999 faces of zero area\n"), std::string::npos) << c.err;
    EXPECT_EQ(read_model(dir + "/stl.bin").faces(), 1u);
    fs::remove(stl);
}

TEST(ConvertLarge, BinaryStlOfMillionsOfVertices) {
    tri_mesh s = sphere_mesh(425);
    for (size_t k = 2; k < s.v.size(); k += 3)
        s.v[k] *= 0.5;  // a flattened ball: its short axis (z in the file) must come out as y
    std::vector<unsigned char> b = stl_binary(s);
    ASSERT_GE(b.size(), size_t(32) << 20);
    std::string in = temp_file(b, "ball.stl"), out = fs::path(in).parent_path() / "ball.bin";
    b.clear();
    cmd_out r = convert(in + " " + out);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("simplified 720800 faces to "), std::string::npos) << r.err;
    model m = read_model(out);
    EXPECT_GT(m.faces(), 3000u);
    EXPECT_GE(outward(m), m.faces() * 99 / 100);
    double hi[3] = {0, 0, 0};
    for (size_t k = 0; k < m.v.size(); k++)
        hi[k % 3] = std::max(hi[k % 3], std::fabs(m.v[k]));
    EXPECT_LT(hi[1], 0.6 * hi[0]);
    EXPECT_LT(hi[1], 0.6 * hi[2]);
    fs::remove(in);
}

// A binary PLY whose header is megabytes of comments, with CR LF line ends: the comments are
// left out of what the reader sees, and the body must still start exactly after end_header.
TEST(ConvertReads, BinaryPlyAfterAHugeHeaderOfComments) {
    std::string hdr = "ply\r\nformat binary_little_endian 1.0\r\n";
    for (int k = 0; k < 60000; k++)
        hdr += (k % 2 ? "obj_info " : "comment ") + std::string(50, 'c') + "\r\n";
    hdr += "element vertex 4\r\nproperty float x\r\nproperty float y\r\nproperty float z\r\n"
           "element face 4\r\nproperty list uchar int vertex_indices\r\nend_header\n";
    std::string body;
    float v[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    body.append((const char *)v, sizeof v);
    int32_t f[4][3] = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
    for (auto &t : f) {
        body += char(3);
        body.append((const char *)t, sizeof t);
    }
    std::string in = text_file(hdr + body, "comments.ply"), out = fs::path(in).parent_path() / "c.bin";
    cmd_out r = convert(in + " " + out);
    ASSERT_EQ(r.status, 0) << r.err;
    model m = read_model(out);
    EXPECT_EQ(m.faces(), 4u);
    EXPECT_EQ(m.v.size(), 12u);
}

// Binary PLY files of 32 MiB and more are read by the converter's own reader too: the same
// file padded with comments gives the model the general reader gives unpadded, in both byte
// orders, with other properties and elements between.
TEST(ConvertLarge, OwnPlyReaderMakesTheSameModel) {
    tri_mesh s = sphere_mesh(20);
    s.v.insert(s.v.end(), {3, 0, 0, 4, 0, 0, 4, 1, 0, 3, 1, 0});
    int nv = int(s.v.size() / 3);
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        auto put_n = [&](std::string &o, const void *p, size_t n) {
            const char *c = (const char *)p;
            for (size_t k = 0; k < n; k++)
                o += c[big ? n - 1 - k : k];
        };
        std::string head = std::string("ply\nformat ") + (big ? "binary_big_endian" : "binary_little_endian") +
                           " 1.0\nelement vertex " + std::to_string(nv) +
                           "\nproperty float nx\nproperty " + (big ? "double" : "float") +
                           " x\nproperty float y\nproperty float z\nproperty uchar red\n"
                           "element material 2\nproperty uchar kind\nproperty float shine\n"
                           "element face " + std::to_string(s.f.size() / 3 + 1) +
                           "\nproperty list uchar uint vertex_indices\nproperty uchar flags\nend_header\n";
        std::string body;
        for (int k = 0; k < nv; k++) {
            float n = 0.5f, y = float(s.v[3 * k + 1]), z = float(s.v[3 * k + 2]);
            put_n(body, &n, 4);
            if (big) {
                double x = float(s.v[3 * k]);
                put_n(body, &x, 8);
            } else {
                float x = float(s.v[3 * k]);
                put_n(body, &x, 4);
            }
            put_n(body, &y, 4);
            put_n(body, &z, 4);
            body += char(200);
        }
        for (int k = 0; k < 2; k++) {
            float shine = 1;
            body += char(k);
            put_n(body, &shine, 4);
        }
        auto face = [&](std::vector<uint32_t> f) {
            body += char(f.size());
            for (uint32_t i : f)
                put_n(body, &i, 4);
            body += char(7);
        };
        for (size_t k = 0; k < s.f.size(); k += 3)
            face({uint32_t(s.f[k]), uint32_t(s.f[k + 1]), uint32_t(s.f[k + 2])});
        face({uint32_t(nv - 4), uint32_t(nv - 3), uint32_t(nv - 2), uint32_t(nv - 1)});  // a convex quad
        std::string comments;
        while (comments.size() < (33u << 20))
            comments += "comment " + std::string(70, 'c') + "\n";
        std::string small = text_file(head + body, "small.ply"), dir = fs::path(small).parent_path();
        put(dir + "/big.ply", head.substr(0, 4) + comments + head.substr(4) + body);
        ASSERT_EQ(convert(small + " " + dir + "/small.bin").status, 0);
        cmd_out r = convert(dir + "/big.ply " + dir + "/big.bin");
        ASSERT_EQ(r.status, 0) << r.err;
        // The same vertices, and the same faces in the same order, each perhaps begun at
        // another corner (the general reader turns some).
        model a = read_model(dir + "/small.bin"), z = read_model(dir + "/big.bin");
        EXPECT_EQ(z.v, a.v);
        auto turned = [](model m) {
            for (size_t k = 0; k < m.f.size(); k += 3)
                std::rotate(m.f.begin() + long(k), std::min_element(m.f.begin() + long(k), m.f.begin() + long(k) + 3),
                            m.f.begin() + long(k) + 3);
            return m.f;
        };
        EXPECT_EQ(turned(z), turned(a));
        EXPECT_EQ(z.faces(), s.f.size() / 3 + 2);
        // Cut in its faces: refused as such.
        put(dir + "/cut.ply", head.substr(0, 4) + comments + head.substr(4) + body.substr(0, body.size() - 9));
        r = convert(dir + "/cut.ply " + dir + "/cut.bin");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "flatspin-convert: " + dir + "/cut.ply: cannot read it as a mesh: it ends after " +
                             std::to_string(s.f.size() / 3) + " of its " + std::to_string(s.f.size() / 3 + 1) +
                             " faces\n");
        fs::remove(dir + "/big.ply");
        fs::remove(dir + "/cut.ply");
    }
}

// ASCII PLY and ASCII STL files of 32 MiB and more too: padded with a comment or a solid's
// long name, the same model as unpadded, up to the last bit of a coordinate.
TEST(ConvertLarge, OwnAsciiReadersMakeTheSameModel) {
    tri_mesh s = sphere_mesh(20);
    std::string pad(33u << 20, 'c');
    std::string ply = ply_ascii(s), stl = stl_ascii(s);
    struct c {
        const char *name;
        std::string small, big;
    };
    for (c k : {c{"x.ply", ply, ply.substr(0, 4) + "comment " + pad + "\n" + ply.substr(4)},
                c{"x.stl", stl, "solid " + pad + stl.substr(stl.find('\n'))}}) {
        SCOPED_TRACE(k.name);
        std::string small = text_file(k.small, k.name), dir = fs::path(small).parent_path();
        put(dir + "/big" + k.name, k.big);
        ASSERT_EQ(convert(small + " " + dir + "/small.bin").status, 0);
        cmd_out r = convert(dir + "/big" + k.name + " " + dir + "/big.bin");
        ASSERT_EQ(r.status, 0) << r.err;
        model a = read_model(dir + "/small.bin"), z = read_model(dir + "/big.bin");
        EXPECT_EQ(z.f, a.f);
        ASSERT_EQ(z.v.size(), a.v.size());
        for (size_t i = 0; i < a.v.size(); i++)
            ASSERT_NEAR(z.v[i], a.v[i], 1e-4) << i;
        fs::remove(dir + "/big" + k.name);
    }
}
