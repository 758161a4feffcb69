// core_geom.cpp -- vectors, face normals and the spin matrix against their worked examples.
#include "flatspin.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>
#include <cstring>
#include <gtest/gtest.h>

namespace {

// Gives the float's exact bit pattern, so a comparison catches a last-place difference or a
// changed zero sign.
uint32_t bits(float f) {
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}

// Runs create_norm on one face of the given corners and returns its stored normal.
std::array<float, 3> normal_of(std::vector<float> v, std::vector<float> f) {
    // Static storage keeps ver, fac and nrm pointing at live arrays after the return. There is
    // room for 21 whole vertices and one face.
    static float vv[64], ff[3], nn[3];
    std::copy(v.begin(), v.end(), vv);
    std::copy(f.begin(), f.end(), ff);
    ver = vv;
    fac = ff;
    nrm = nn;
    num = int16_t(v.size() / 3);
    num_f = 1;
    create_norm();
    return {nn[0], nn[1], nn[2]};
}

}  // namespace

TEST(Vec, LengthCrossAndProduct) {
    float a[3] = {3, 4, 0}, b[3] = {-1, -2, 2}, z[3] = {0, 0, 0};
    EXPECT_EQ(lnt(a), 5.0f);
    EXPECT_EQ(lnt(b), 3.0f);
    EXPECT_EQ(lnt(z), 0.0f);

    float x[3] = {1, 0, 0}, y[3] = {0, 1, 0}, out[3];
    // The product is right-handed: x cross y is +z, and swapping the operands flips the sign.
    mltp(x, y, out);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 0.0f);
    EXPECT_EQ(out[2], 1.0f);
    mltp(y, x, out);
    EXPECT_EQ(out[2], -1.0f);

    float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, zero[9] = {};
    float v[3] = {1.5f, -2.25f, 7};
    // prod overwrites its vector, so the zero matrix below acts on what the identity left there.
    prod(v, id);
    EXPECT_EQ(v[0], 1.5f);
    EXPECT_EQ(v[1], -2.25f);
    EXPECT_EQ(v[2], 7.0f);
    prod(v, zero);
    EXPECT_EQ(v[0], 0.0f);
    EXPECT_EQ(v[1], 0.0f);
    EXPECT_EQ(v[2], 0.0f);
}

// The entries are near cos 5 and sin 5 degrees. Comparing bits pins the very floats, not merely
// values close to them.
TEST(Vec, SpinStepHasItsSevenDecimalValues) {
    EXPECT_EQ(bits(matrix0[0]), 0x3F7F069Cu);
    EXPECT_EQ(bits(matrix0[1]), 0x3DB27EB0u);
    EXPECT_EQ(bits(matrix0[3]), 0xBDB27EB0u);
    EXPECT_EQ(bits(matrix0[4]), 0x3F7F069Cu);
    float ex[3] = {1, 0, 0}, ey[3] = {0, 1, 0};
    // Shows the layout: the matrix is stored by rows and multiplies a column vector, so ex picks
    // up entries 0 and 3, and ey entries 1 and 4.
    prod(ex, matrix0);
    prod(ey, matrix0);
    EXPECT_EQ(ex[0], 0.9961946f);
    EXPECT_EQ(ex[1], -0.0871557f);
    EXPECT_EQ(ex[2], 0.0f);
    EXPECT_EQ(ey[0], 0.0871557f);
    EXPECT_EQ(ey[1], 0.9961946f);
}

TEST(Normals, WorkedExamples) {
    // Corners, vertex numbers held as floats, and the expected unit normal. In the third row the
    // edges are (3, 4, 0) and (0, 0, 5), their cross product is (20, -15, 0) with length 25, hence
    // (0.8, -0.6, 0).
    struct row {
        std::vector<float> v, f;
        float n[3];
    } rows[] = {
        {{0, 0, 0, 0, 1, 0, 1, 0, 0}, {0, 1, 2}, {0, 0, -1}},
        {{0, 0, 0, 0, 1, 0, 1, 0, 0}, {0, 2, 1}, {0, 0, 1}},
        {{1, 2, 3, 4, 6, 3, 1, 2, 8}, {0, 1, 2}, {0.8f, -0.6f, 0}},
        {{0, 0, 0, 0, 10, 0, 10, 0, 0}, {0, 1, 2}, {0, 0, -1}},
        // Vertex numbers truncate toward zero: 2.9 is vertex 2, -0.5 is vertex 0.
        {{0, 0, 0, 0, 1, 0, 1, 0, 0}, {-0.5f, 1.2f, 2.9f}, {0, 0, -1}},
        // Zero area (coincident, then collinear corners): no normal, stored as zeros.
        {{1, 1, 1, 1, 1, 1, 1, 1, 1}, {0, 1, 2}, {0, 0, 0}},
        {{0, 0, 0, 1, 1, 1, 2, 2, 2}, {0, 1, 2}, {0, 0, 0}},
    };
    for (auto &r : rows) {
        // The result array keeps the previous row's normal, so the coincident corners, which
        // follow a normal of (0, 0, -1), pass only if zeros are really written.
        auto n = normal_of(r.v, r.f);
        for (int k = 0; k < 3; k++)
            EXPECT_FLOAT_EQ(n[k], r.n[k]) << "component " << k;
    }
}

TEST(Normals, NoFacesWritesNothing) {
    // Sevens are a marker that a stray write would replace.
    float nn[3] = {7, 7, 7};
    nrm = nn;
    num_f = 0;
    create_norm();
    EXPECT_EQ(nn[0], 7.0f);
}

TEST(Spin, AxisFrameWorkedExamples) {
    // The values are the float results rounded to seven decimals.
    struct row {
        float z[3];
        double c[9];
    } rows[] = {
        {{0, 0, 5}, {0.7071068, 0.7071068, 0, -0.7071068, 0.7071068, 0, 0, 0, 1}},
        {{1, 2, 3}, {0.7715167, 0.5773503, 0.2672612, -0.6172134, 0.5773503, 0.5345225, 0.1543034, -0.5773503,
                     0.8017837}},
        {{0, 3, 0}, {0, 1, 0, 0, 0, 1, 1, 0, 0}},
        {{1, 0, 0}, {0, 0, 1, 0, 1, 0, -1, 0, 0}},
        {{2, -3, 0}, {0, 0.8320503, 0.5547002, 0, 0.5547002, -0.8320503, -1, 0, 0}},
    };
    for (auto &r : rows) {
        // axis scales its argument to unit length in place, so it gets a copy and the row keeps
        // the original for the messages. The third column of c is that unit axis: (1, 2, 3) gives
        // 0.2672612, 0.5345225, 0.8017837.
        float z[3] = {r.z[0], r.z[1], r.z[2]};
        axis(z);
        for (int m = 0; m < 9; m++)
            EXPECT_NEAR(double(c[m]), r.c[m], 5e-8) << "axis " << r.z[0] << " " << r.z[1] << " " << r.z[2] << " c[" << m << "]";
        EXPECT_NEAR(lnt(z), 1.0f, 1e-7);
    }
}

TEST(Spin, MatrixTurnsAboutTheAxis) {
    float z1[3] = {0, 0, 5};
    axis(z1);
    // n_mat takes no argument: it works from the frame axis has just stored, so axis must run
    // first.
    n_mat();
    EXPECT_FLOAT_EQ(z1[2], 1.0f);
    // With the axis along z the frame itself is only a turn about z. Such turns commute, so the
    // result must be matrix0 again.
    for (int m = 0; m < 9; m++)
        EXPECT_NEAR(matrix[m], matrix0[m], 2e-7) << m;

    // About y, the x unit vector swings towards +z and its y component stays zero.
    float z2[3] = {0, 3, 0};
    axis(z2);
    n_mat();
    float e[3] = {1, 0, 0};
    prod(e, matrix);
    EXPECT_NEAR(e[0], 0.9961946f, 2e-7);
    EXPECT_NEAR(e[1], 0.0f, 2e-7);
    EXPECT_NEAR(e[2], 0.0871557f, 2e-7);

    // A vector lying on the axis must come back unchanged.
    float z3[3] = {1, 0, 0};
    axis(z3);
    n_mat();
    float u[3] = {1, 0, 0};
    prod(u, matrix);
    EXPECT_NEAR(u[0], 1.0f, 2e-7);
    EXPECT_NEAR(u[1], 0.0f, 2e-7);
    EXPECT_NEAR(u[2], 0.0f, 2e-7);
}

// Every axis the program can draw: c orthonormal with determinant 1, mc its transpose, the
// unit axis left fixed by the spin matrix, and n_mat repeatable.
TEST(Spin, EveryDrawableAxis) {
    for (int a = -10; a <= 10; a++)
        for (int b = -10; b <= 10; b++)
            for (int d = -10; d <= 10; d++) {
                // The zero vector has no direction to scale to unit length; the other 9,260
                // combinations are tested.
                if (!a && !b && !d)
                    continue;
                float z[3] = {float(a), float(b), float(d)};
                axis(z);
                n_mat();
                for (int i = 0; i < 3; i++)
                    for (int j = 0; j < 3; j++) {
                        double s = 0;
                        // Dot product of columns i and j, summed in double so the test adds little
                        // rounding of its own: 1 for a column with itself, 0 for two different
                        // ones.
                        for (int k = 0; k < 3; k++)
                            s += double(c[3 * k + i]) * c[3 * k + j];
                        ASSERT_NEAR(s, i == j ? 1.0 : 0.0, 5e-7) << a << " " << b << " " << d;
                        // Exact equality holds because transposing only moves values and does no
                        // arithmetic.
                        ASSERT_EQ(mc[3 * i + j], c[3 * j + i]);
                    }
                // Expansion along the first row. Orthonormal columns alone would also allow a
                // mirror image with determinant -1.
                double det = double(c[0]) * (double(c[4]) * c[8] - double(c[5]) * c[7]) -
                             double(c[1]) * (double(c[3]) * c[8] - double(c[5]) * c[6]) +
                             double(c[2]) * (double(c[3]) * c[7] - double(c[4]) * c[6]);
                ASSERT_NEAR(det, 1.0, 5e-7);
                // z is already the unit axis here. The copy is needed because prod overwrites u,
                // which is then compared with z.
                float u[3] = {z[0], z[1], z[2]};
                prod(u, matrix);
                for (int k = 0; k < 3; k++)
                    ASSERT_NEAR(u[k], z[k], 5e-7);
                float again[9];
                memcpy(again, matrix, sizeof again);
                // A second call with the same frame must give identical bytes, so n_mat may not
                // build on the matrix it left before.
                n_mat();
                ASSERT_EQ(memcmp(again, matrix, sizeof again), 0);
            }
}
