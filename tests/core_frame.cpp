// core_frame.cpp -- the program's frame against the literal steps: over many frames of several
// models and spins, the same normals, keys, painting order and pixels; in the lanes of AVX2
// and in the baseline's; for faces whose values leave every range, at every lane; and for a
// face pass run without create_norm before it.
#include "core_literal.h"
#include "fast.h"
#include "pc.h"
#include "flatspin.h"
#include "seeds.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <gtest/gtest.h>
#include <string>

namespace {

std::vector<float> floats(const bytes &b) {
    std::vector<float> f(b.size() / 4);
    memcpy(f.data(), b.data(), f.size() * 4);
    return f;
}

bytes bundled(const char *name) {
    std::ifstream in(std::string(MODELS_DIR) + "/" + name + ".bin", std::ios::binary);
    return bytes((std::istreambuf_iterator<char>(in)), {});
}

// One copy of the program's tables for a model.
struct tables {
    std::vector<float> img, n;
    std::vector<int16_t> keys, order;
    std::vector<unsigned char> back = std::vector<unsigned char>(scr_bytes, 0);
    explicit tables(const bytes &file) : img(floats(file)) {
        p = img.data();
        locate();
        n.assign(size_t(3 * num_f), 0);
        keys.assign(size_t(num_f), 0);
        order.assign(size_t(num_f), 0);
    }
    void use() {
        p = img.data();
        locate();
        nrm = n.data();
        p_z = keys.data();
        iz = order.data();
        vb = back.data();
    }
};

bool same_bits(const std::vector<float> &a, const std::vector<float> &b) {
    return a.size() == b.size() && memcmp(a.data(), b.data(), a.size() * 4) == 0;
}

// The first face whose normal differs in its bits, or -1. A NaN matches any NaN: the sign
// and payload of a NaN result are left open by IEEE arithmetic, and the compiler's order of
// the operands of a commutative operation picks them.
int first_odd_normal(const tables &a, const tables &b) {
    for (size_t k = 0; k < a.n.size(); k++)
        if (memcmp(&a.n[k], &b.n[k], 4) != 0 && !(std::isnan(a.n[k]) && std::isnan(b.n[k])))
            return int(k / 3);
    return -1;
}

// The same tables after a face pass of each kind.
void expect_same_pass(const tables &fast, const tables &lit, int frame) {
    EXPECT_EQ(fast.keys, lit.keys) << "keys differ in frame " << frame;
    EXPECT_EQ(fast.order, lit.order) << "painting order differs in frame " << frame;
    EXPECT_TRUE(fast.back == lit.back) << "pixels differ in frame " << frame;
}

// The normals and the face pass of each kind, each on its own tables.
void pass_both(tables &fast, tables &lit) {
    fast.use();
    create_norm();
    draw();
    lit.use();
    create_norm_literal();
    draw_literal();
}

// The end of a frame in both: the back buffer cleared, the vertices turned (the program's
// turn, and the literal one vertex at a time).
void turn_both(tables &fast, tables &lit) {
    for (tables *t : {&fast, &lit}) {
        t->use();
        clear_vb();
        if (t == &fast) {
            prod_all(ver, int32_t(num), matrix);
        } else {
            for (int32_t j = 0; j < int32_t(num); j++)
                prod(&ver[3 * j], matrix);
        }
    }
}

// One whole frame of each kind: normals, face pass, clear, turn.
void frame_each(tables &fast, tables &lit, int frame) {
    pass_both(fast, lit);
    EXPECT_EQ(first_odd_normal(fast, lit), -1) << "normals differ in frame " << frame;
    expect_same_pass(fast, lit, frame);
    turn_both(fast, lit);
    EXPECT_TRUE(same_bits(fast.img, lit.img)) << "vertices differ after frame " << frame;
}

// The eight lanes where the processor has them, else only the baseline's four.
struct lane_kind {
    const char *name;
    bool base;
};
const lane_kind lane_kinds[] = {{"lanes of the processor", false}, {"baseline lanes", true}};

}  // namespace

TEST(Frame, SameAsTheLiteralStepsOverManyFrames) {
    struct model {
        const char *name;
        bytes file;
    } models[] = {
        {"torus at the limit", limit_model()},
        {"knot", bundled("knot")},
        {"sphere at the limit", limit_sphere()},
        {"icosphere", bundled("icosphere")},
        {"jack", bundled("jack")},
        {"cube", cube_file()},
        // Vertices on a coarse grid: many faces share each depth key.
        {"grid torus", torus_file(40, 24, 70, 35)},
    };
    const float spins[][3] = {{3, -7, 2}, {0, 0, 5}, {1, 0, 0}, {-10, 10, 10}, {0, -4, 9}};
    const float shifts[] = {0, -100, 37};
    for (const lane_kind &kind : lane_kinds) {
        SCOPED_TRACE(kind.name);
        lanes_base = kind.base;
        int frames = 0, drawn = 0;
        for (const model &m : models) {
            ASSERT_GT(m.file.size(), 8u) << m.name;
            for (size_t s = 0; s < std::size(spins); s++) {
                SCOPED_TRACE(std::string(m.name) + ", spin " + std::to_string(s));
                tables fast(m.file), lit(m.file);
                for (tables *t : {&fast, &lit}) {
                    t->use();
                    for (int32_t i = 0; i < int32_t(num); i++)
                        ver[3 * i] += shifts[s % std::size(shifts)];
                }
                float z[3] = {spins[s][0], spins[s][1], spins[s][2]};
                axis(z);
                n_mat();
                for (int k = 0; k < 60; k++) {
                    pass_both(fast, lit);
                    ASSERT_TRUE(same_bits(fast.n, lit.n)) << "normals differ in frame " << k;
                    ASSERT_EQ(fast.keys, lit.keys) << "keys differ in frame " << k;
                    ASSERT_EQ(fast.order, lit.order) << "painting order differs in frame " << k;
                    ASSERT_EQ(fast.back, lit.back) << "pixels differ in frame " << k;
                    for (const tables *t : {&fast, &lit})
                        for (unsigned char b : t->back)
                            drawn += b != 0;
                    turn_both(fast, lit);
                    ASSERT_TRUE(same_bits(fast.img, lit.img)) << "vertices differ after frame " << k;
                    frames++;
                }
            }
        }
        EXPECT_EQ(frames, int(std::size(models) * std::size(spins) * 60));
        EXPECT_GT(drawn, frames * 1000) << "the frames show little: a weak comparison";
    }
    lanes_base = false;
}

namespace {

// A model of 45 small faces, each with three vertices of its own (135 vertices: groups of
// eight and of four and some left over, for both faces and vertices), facing the viewer at
// varied slants; the faces named in odd are replaced by the odd corners given.
struct odd_face {
    int at;
    float v[9];
};
bytes odd_model(const std::vector<odd_face> &odd) {
    std::vector<float> v, f;
    for (int k = 0; k < 45; k++) {
        float x = float(k % 9) * 30 - 140, y = float(k / 9) * 30 - 80, z = float(k % 7) * 3 - 9;
        float c[9] = {x, y, z, x, y + 20, z + float(k % 5), x + 20, y, z - float(k % 3)};
        for (const odd_face &o : odd)
            if (o.at == k)
                memcpy(c, o.v, sizeof c);
        v.insert(v.end(), c, c + 9);
        f.insert(f.end(), {float(3 * k), float(3 * k + 1), float(3 * k + 2)});
    }
    return obj_file(v, f);
}

}  // namespace

// Each value that takes a face or vertex off the lanes' common path (squares that underflow
// or overflow, zero area, NaN and infinite corners, key sums past 32 bits, edge-on faces,
// screen corners past 32 bits), at the first and last lane of a group, in both halves of
// the wide lanes and among the faces left over: the same bits as the literal steps.
TEST(Frame, OddFacesAtEveryLane) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float t = std::ldexp(1.0f, -70);  // edges whose cross product falls among denormals
    const std::vector<odd_face> odd = {
        {0, {0, 0, 0, 0, 0, 0, 0, 0, 0}},                           // zero area
        {3, {t, 0, 0, t, 2 * t, 0, 3 * t, 0, t}},                   // squares below float's range
        {4, {0, 0, 0, 0, 1e10f, 0, 1e10f, 0, 5e9f}},                // squares past it
        {7, {1, 2, 3, 4, 5, 6, 7, 8, 9}},                           // collinear
        {9, {nan, 0, 0, 0, 20, 0, 20, 0, 0}},                       // a NaN corner
        {12, {0, 0, inf, 0, 20, 0, 20, 0, 0}},                      // an infinite one
        {19, {0, 0, 1e9f, 0, 20, 1e9f, 20, 0, 1e9f}},               // a key sum past 32 bits
        {22, {0, 0, -7e8f, 0, 20, -7e8f, 20, 0, -7e8f}},            // near it
        {29, {0, 0, 0, 0, 20, 0, 0, 0, 20}},                        // edge-on: normal z 0
        {31, {10, 10, 5, 10, 30, 5, 30, 10, 5}},                    // plain, a lane's last
        {40, {0, 0, 0, 0, 0, 0, 1e-30f, 0, 0}},                     // among those left over
        {43, {-1e-38f, 1e-45f, 0, 0, -1e-45f, 1e-38f, 1e-45f, 0, -1e-45f}},  // denormal corners
    };
    std::vector<odd_face> far = odd;
    // Screen columns past 32 bits: 2^31 + 160 rounds to 2^31 + 256, shown at column 256.
    const float c = 2147483648.0f;
    far.push_back({37, {c, 40, 0, c, -40, 0, 0, 0, 0}});
    struct fixture {
        const char *name;
        bytes file;
    } fixtures[] = {{"odd faces", odd_model(odd)}, {"odd faces and a far corner", odd_model(far)}};
    for (const lane_kind &kind : lane_kinds) {
        lanes_base = kind.base;
        for (const fixture &fx : fixtures) {
            SCOPED_TRACE(std::string(fx.name) + ", " + kind.name);
            tables fast(fx.file), lit(fx.file);
            float z[3] = {2, -3, 5};
            axis(z);
            n_mat();
            for (int k = 0; k < 4; k++)
                frame_each(fast, lit, k);
            fast.use();
            int shown = 0;
            create_norm();
            for (size_t f = 0; f < fast.keys.size(); f++)
                shown += fast.n[3 * f + 2] < 0;
            EXPECT_GT(shown, 20) << "few faces drawn: a weak comparison";
        }
    }
    lanes_base = false;
}

// draw with no create_norm before it on these tables makes its own keys and corners from the
// vertices as they are, and its shades from the normal table as it is.
TEST(Frame, FacePassAloneMakesItsOwn) {
    for (const lane_kind &kind : lane_kinds) {
        SCOPED_TRACE(kind.name);
        lanes_base = kind.base;
        tables fast(limit_sphere()), lit(limit_sphere());
        float z[3] = {1, 2, 3};
        axis(z);
        n_mat();
        frame_each(fast, lit, 0);  // the vertices turned since these normals
        for (tables *t : {&fast, &lit}) {
            t->use();
            t == &fast ? draw() : draw_literal();
        }
        expect_same_pass(fast, lit, 1);

        // create_norm on other tables, then draw on these: nothing of the other's is used.
        tables other(cube_file());
        other.use();
        create_norm();
        for (tables *t : {&fast, &lit}) {
            t->use();
            clear_vb();
            for (int32_t j = 0; j < int32_t(num); j++)
                prod(&ver[3 * j], matrix);
            t == &fast ? draw() : draw_literal();
        }
        expect_same_pass(fast, lit, 2);
    }
    lanes_base = false;
}

// A vertex number past the vertex table reads what lies there in the model image (here the
// face count and the first face's numbers), as the steps do.
TEST(Frame, VertexNumberPastTheTable) {
    bytes file = odd_model({});
    std::vector<float> f = floats(file);
    int nv = int(f[0]);
    f[size_t(3 * nv + 2 + 3 * 20 + 1)] = float(nv);  // face 20's second vertex
    bytes b(f.size() * 4);
    memcpy(b.data(), f.data(), b.size());
    for (const lane_kind &kind : lane_kinds) {
        SCOPED_TRACE(kind.name);
        lanes_base = kind.base;
        tables fast(b), lit(b);
        float z[3] = {0, 1, 1};
        axis(z);
        n_mat();
        for (int k = 0; k < 3; k++)
            frame_each(fast, lit, k);
    }
    lanes_base = false;
}
