// core_draw.cpp -- the face pass: depth keys, back faces, shades, screen rounding, and the
// painting order of faces at equal depth.
#include "flatspin.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

struct scene {
    std::vector<float> v, f, n;
    std::vector<int16_t> keys, order;
    std::vector<unsigned char> out = std::vector<unsigned char>(64000, 0);
    // Puts the model in the program's tables; normals from create_norm unless given.
    void use(bool normals = true) {
        ver = v.data();
        fac = f.data();
        num = int16_t(v.size() / 3);
        num_f = int16_t(f.size() / 3);
        n.resize(f.size());
        keys.resize(f.size() / 3);
        order.resize(f.size() / 3);
        nrm = n.data();
        p_z = keys.data();
        iz = order.data();
        vb = out.data();
        if (normals)
            create_norm();
    }
};

std::vector<unsigned char> tri_only(int16_t x1, int16_t y1, int16_t x2, int16_t y2, int16_t x3, int16_t y3,
                                    unsigned char col) {
    std::vector<unsigned char> b(64000, 0);
    vb = b.data();
    triangle(x1, y1, x2, y2, x3, y3, col);
    return b;
}

}  // namespace

TEST(Draw, OneFaceFrontAndBack) {
    scene s;
    s.v = {0, 0, 5, 0, 10, 5, 10, 0, 5};
    s.f = {0, 1, 2};
    s.use();
    draw();
    EXPECT_EQ(s.n[2], -1.0f);
    EXPECT_EQ(s.keys[0], 5);
    EXPECT_EQ(s.out, tri_only(160, 100, 160, 90, 170, 100, 255));

    scene b;
    b.v = s.v;
    b.f = {0, 2, 1};
    b.use();
    draw();
    EXPECT_EQ(b.n[2], 1.0f);
    EXPECT_EQ(b.out, std::vector<unsigned char>(64000, 0));
}

TEST(Draw, DepthKeys) {
    struct row {
        float z[3];
        int16_t key;
    } rows[] = {{{10, 11, 12}, 11}, {{1, 1, 0.9f}, 0}, {{-1, -1, -0.9f}, 0}, {{-1, -1, -1}, -1},
                {{5.5f, 5.5f, 5.5f}, 5}, {{-5.5f, -5.5f, -5.5f}, -5}, {{2, 0, 0.5f}, 0}, {{3, 0, 0}, 1},
                // Truncated to 16 bits before the division: 98,304 is 32,768, -32,768 as an int.
                {{32768, 32768, 32768}, -10922}};
    for (auto &r : rows) {
        scene s;
        s.v = {0, 0, r.z[0], 0, 10, r.z[1], 10, 0, r.z[2]};
        s.f = {0, 1, 2};
        s.use();
        draw();
        EXPECT_EQ(s.keys[0], r.key) << r.z[0] << " " << r.z[1] << " " << r.z[2];
    }
}

TEST(Draw, ShadeFromNormal) {
    struct row {
        float t;
        int col;  // -1: not drawn
    } rows[] = {{-1, 255}, {-0.75f, 191}, {-0.5f, 127}, {-0.25f, 63}, {-0.1f, 25}, {-0.001f, 0},
                {-1.0000001f, 255}, {0, -1}, {0.5f, -1}};
    for (auto &r : rows) {
        scene s;
        // A far face of index 204 behind the one under test, which covers it when drawn.
        s.v = {0, 0, 50, 0, 30, 50, 30, 0, 50, 0, 0, 5, 0, 30, 5, 30, 0, 5};
        s.f = {0, 1, 2, 3, 4, 5};
        s.use(false);
        s.n = {0, 0, -0.8f, 0, 0, r.t};
        draw();
        int shown = s.out[size_t((100 - 5) * 320 + 165)];
        EXPECT_EQ(shown, r.col < 0 ? 204 : r.col) << "normal z " << r.t;
    }
}

TEST(Draw, ScreenValuesRoundToFloatFirst) {
    struct row {
        float v[6];        // x, y of the three corners
        int16_t want[6];   // the corners triangle must get
        int16_t wrong[6];  // what skipping the rounding or the truncation would give
    } rows[] = {
        {{-1e-6f, 0, -1e-6f, 50, 40, 0}, {160, 100, 160, 50, 200, 100}, {159, 100, 159, 50, 200, 100}},
        {{0, 1e-6f, 0, 50, 40, 1e-6f}, {160, 100, 160, 50, 200, 100}, {160, 99, 160, 50, 200, 99}},
        {{-160.5f, -50, -160.5f, 50, -100, -50}, {0, 150, 0, 50, 60, 150}, {-1, 150, -1, 50, 60, 150}},
        {{-161, -50, -161, 50, -100, -50}, {-1, 150, -1, 50, 60, 150}, {0, 150, 0, 50, 60, 150}},
        {{0, 100.5f, 0, 0, 60, 0}, {160, 0, 160, 100, 220, 100}, {160, -1, 160, 100, 220, 100}},
        {{0, -100, 0, 0, 60, 0}, {160, 200, 160, 100, 220, 100}, {160, 199, 160, 100, 220, 100}},
    };
    for (auto &r : rows) {
        scene s;
        s.v = {r.v[0], r.v[1], 0, r.v[2], r.v[3], 0, r.v[4], r.v[5], 0};
        s.f = {0, 1, 2};
        s.use(false);
        s.n = {0, 0, -1};
        draw();
        auto want = tri_only(r.want[0], r.want[1], r.want[2], r.want[3], r.want[4], r.want[5], 255);
        auto wrong = tri_only(r.wrong[0], r.wrong[1], r.wrong[2], r.wrong[3], r.wrong[4], r.wrong[5], 255);
        EXPECT_EQ(s.out, want) << "corner " << r.v[0] << ", " << r.v[1];
        EXPECT_NE(want, wrong) << "row does not tell the two apart";
    }
}

TEST(Draw, EqualKeysPaintInTheSortsOrder) {
    // Same square, same depth: the one painted last shows.
    scene two;
    two.v = {0, 0, 5, 0, 30, 5, 30, 0, 5};
    two.f = {0, 1, 2, 0, 1, 2};
    two.use(false);
    two.n = {0, 0, -0.5f, 0, 0, -1};
    draw();
    EXPECT_EQ(two.order, (std::vector<int16_t>{1, 0}));
    EXPECT_EQ(two.out[size_t(95 * 320 + 165)], 127);  // face 0 over face 1

    scene three;
    three.v = two.v;
    three.f = {0, 1, 2, 0, 1, 2, 0, 1, 2};
    three.use(false);
    three.n = {0, 0, -0.25f, 0, 0, -0.5f, 0, 0, -1};
    draw();
    EXPECT_EQ(three.order, (std::vector<int16_t>{2, 1, 0}));
    EXPECT_EQ(three.out[size_t(95 * 320 + 165)], 63);
}

// Far to near: a nearer face covers a farther one whatever their order in the file.
TEST(Draw, NearerFacesCoverFartherOnes) {
    for (int flip = 0; flip < 2; flip++) {
        scene s;
        std::vector<float> near = {0, 0, -20, 0, 30, -20, 30, 0, -20}, far = {0, 0, 40, 0, 30, 40, 30, 0, 40};
        s.v = flip ? far : near;
        s.v.insert(s.v.end(), (flip ? near : far).begin(), (flip ? near : far).end());
        s.f = {0, 1, 2, 3, 4, 5};
        s.use(false);
        s.n = {0, 0, flip ? -0.5f : -1.0f, 0, 0, flip ? -1.0f : -0.5f};
        draw();
        EXPECT_EQ(s.out[size_t(95 * 320 + 165)], 255);
    }
}
