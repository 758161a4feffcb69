// cluster_tests.cpp -- the converter's vertex clustering held to meshoptimizer's, which it
// replaces: the same faces in the same order and the same error, bit for bit, over a table of
// meshes and targets.
#include "convert_mesh.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <meshoptimizer.h>
#include <random>

namespace {

mesh soup(uint32_t verts, size_t faces, unsigned seed) {
    std::mt19937 r(seed);
    mesh m;
    for (uint32_t k = 0; k < 3 * verts; k++)
        m.pos.push_back(float(int(r() % 20001) - 10000) / 997.0f);
    for (size_t k = 0; k < 3 * faces; k++)
        m.idx.push_back(uint32_t(r() % verts));
    return m;
}

// rows x cols quads, two faces each, on a bumpy sheet (or a sphere's surface).
mesh sheet(int rows, int cols, bool sphere) {
    mesh m;
    for (int i = 0; i <= rows; i++)
        for (int j = 0; j <= cols; j++) {
            double th = M_PI * i / rows, ph = 2 * M_PI * j / cols, r = 1 + 0.1 * sin(7 * th) * cos(5 * ph);
            if (sphere)
                m.pos.insert(m.pos.end(), {float(r * sin(th) * cos(ph)), float(r * cos(th)), float(r * sin(th) * sin(ph))});
            else
                m.pos.insert(m.pos.end(), {float(j), float(i), float(3 * sin(i * 0.3) * cos(j * 0.2))});
        }
    for (int i = 0; i < rows; i++)
        for (int j = 0; j < cols; j++) {
            uint32_t a = uint32_t(i * (cols + 1) + j), b = a + 1, c = a + uint32_t(cols + 1), d = c + 1;
            m.idx.insert(m.idx.end(), {a, c, b, b, c, d});
        }
    return m;
}

// A strip of faces along x whose vertices sit on the half-way marks of a 1024-cell grid, where
// rounding decides the cell.
mesh half_marks() {
    mesh m;
    for (int k = 0; k <= 2046; k++)
        m.pos.insert(m.pos.end(), {float(k) * 0.5f, float(k % 2) * 0.25f, float(k % 3) * 0.125f});
    for (uint32_t k = 0; k + 2 <= 2046; k++)
        m.idx.insert(m.idx.end(), {k, k + 1, k + 2});
    return m;
}

// Faces around one edge (a book) or one corner (a fan), on a ring of n vertices.
mesh around(uint32_t n, bool book) {
    mesh m;
    m.pos = {0, 0, 1, 0, 0, -1};
    for (uint32_t k = 0; k < n; k++)
        m.pos.insert(m.pos.end(), {float(cos(2 * M_PI * k / n)), float(sin(2 * M_PI * k / n)), 0.f});
    for (uint32_t k = 0; k < n; k++)
        m.idx.insert(m.idx.end(), {0, book ? 1 : 2 + (k + 1) % n, 2 + k});
    return m;
}

// A book of 100,000 pages whose spine lies at one end: only every hundredth page reaches
// far enough out to span three cells, so the faces kept share their first two corners and
// differ in a third corner numbered far apart from the next one's.
mesh spread_book() {
    mesh m;
    m.pos = {0, 0, 0, 1, 0, 0};
    for (int k = 0; k < 100000; k++) {
        int j = k / 100;
        if (k % 100)
            m.pos.insert(m.pos.end(), {1e-6f * float(k % 7), 0, 0});
        else
            m.pos.insert(m.pos.end(), {float(j % 32) / 31, 1, float(j / 32) / 31});
        m.idx.insert(m.idx.end(), {0, 1, uint32_t(2 + k)});
    }
    return m;
}

// Faces a renderer has no use for: corners repeated, in a line, and the same face again in
// each of its turns and reversed.
mesh degenerate() {
    mesh m = soup(300, 1500, 7);
    for (uint32_t k = 0; k < 200; k++) {
        uint32_t a = k, b = k + 1, c = k + 2;
        m.idx.insert(m.idx.end(), {a, a, b, a, b, a, b, b, b, a, b, c, b, c, a, c, a, b, a, c, b});
    }
    for (int k = 0; k < 3; k++)  // three vertices in a line
        m.pos.insert(m.pos.end(), {float(k), float(2 * k), float(3 * k)});
    uint32_t v = uint32_t(m.verts() - 3);
    for (int k = 0; k < 50; k++)
        m.idx.insert(m.idx.end(), {v, v + 1, v + 2});
    return m;
}

mesh scaled(mesh m, float f, float shift) {
    for (float &x : m.pos)
        x = x * f + shift;
    return m;
}

TEST(Cluster, SameFacesAndErrorAsMeshoptimizer) {
    struct c {
        const char *name;
        mesh m;
    };
    mesh point = soup(50, 400, 3), unused = soup(4000, 500, 4), wide = soup(200, 800, 5);
    for (float &x : point.pos)
        x = 1.5f;
    for (size_t k = 0; k < wide.pos.size(); k++)  // a box wider than the largest float
        wide.pos[k] = k % 2 ? 3e38f : -3e38f + float(k % 7) * 1e31f;
    std::vector<c> meshes = {
        {"soup", soup(400, 3000, 1)},
        {"soup of many cells", soup(30000, 40000, 2)},
        {"sheet", sheet(60, 60, false)},
        {"long sheet", sheet(3, 1500, false)},
        {"sphere", sheet(40, 70, true)},
        {"half-way marks", half_marks()},
        {"book", around(5000, true)},
        {"fan", around(5000, false)},
        {"book of far pages", spread_book()},
        {"degenerate faces", degenerate()},
        {"every vertex in one place", point},
        {"mostly unused vertices", unused},
        {"box wider than a float", wide},
        {"tiny and far off", scaled(sheet(30, 30, true), 1e-30f, 1e4f)},
        {"one face", {{0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}}},
    };
    for (const c &k : meshes) {
        size_t n = k.m.idx.size();
        std::vector<size_t> targets = {0, 3, 6, 9, 30, 300, n / 2, n - n / 10, n - 6, n - 3, n};
        for (size_t t : targets) {
            if (t > n)
                continue;
            SCOPED_TRACE(std::string(k.name) + ", target " + std::to_string(t) + " of " + std::to_string(n));
            std::vector<uint32_t> want(n + 3);
            float want_err = -1, err = -2, extent = -3;
            size_t w = meshopt_simplifySloppy(want.data(), k.m.idx.data(), n, k.m.pos.data(), k.m.verts(), 12, t,
                                              FLT_MAX, &want_err);
            want.resize(w);
            // Also with the cells' planes summed a few cells at a time, as on millions of cells.
            for (size_t batch : {size_t(1) << 20, size_t(997)}) {
                std::vector<uint32_t> got = cluster(k.m, t, &err, &extent, batch);
                ASSERT_EQ(got, want) << "batches of " << batch;
                EXPECT_EQ(memcmp(&err, &want_err, 4), 0) << err << " != " << want_err << ", batches of " << batch;
            }
            float want_extent = meshopt_simplifyScale(k.m.pos.data(), k.m.verts(), 12);
            EXPECT_EQ(memcmp(&extent, &want_extent, 4), 0) << extent << " != " << want_extent;
        }
    }
}

// The table of cells grows while it numbers them: a grid of a million vertices, each its own
// cell at the finest grid, still gives the library's faces, whole or in batches of cells.
TEST(Cluster, ManyCellsAtTheFinestGrid) {
    mesh m = sheet(1000, 1000, false);
    size_t n = m.idx.size();
    std::vector<uint32_t> want(n);
    float want_err = 0, err = 0, extent = 0;
    want.resize(meshopt_simplifySloppy(want.data(), m.idx.data(), n, m.pos.data(), m.verts(), 12, n, FLT_MAX, &want_err));
    EXPECT_GT(want.size(), n / 2);
    EXPECT_EQ(cluster(m, n, &err, &extent), want);
    EXPECT_EQ(memcmp(&err, &want_err, 4), 0);
    EXPECT_EQ(cluster(m, n, &err, &extent, 300000), want);
    EXPECT_EQ(memcmp(&err, &want_err, 4), 0);
}

}  // namespace
