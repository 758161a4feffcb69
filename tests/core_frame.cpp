// core_frame.cpp -- the program's frame against the literal steps: over many frames of several
// models and spins, the same normals, keys, painting order and pixels.
#include "core_literal.h"
#include "flatspin.h"
#include "seeds.h"

#include <cstring>
#include <fstream>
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
    std::vector<unsigned char> back = std::vector<unsigned char>(64000, 0);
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
                fast.use();
                create_norm();
                draw();
                lit.use();
                create_norm_literal();
                draw_literal();
                ASSERT_TRUE(same_bits(fast.n, lit.n)) << "normals differ in frame " << k;
                ASSERT_EQ(fast.keys, lit.keys) << "keys differ in frame " << k;
                ASSERT_EQ(fast.order, lit.order) << "painting order differs in frame " << k;
                ASSERT_EQ(fast.back, lit.back) << "pixels differ in frame " << k;
                for (tables *t : {&fast, &lit}) {
                    t->use();
                    for (unsigned char &b : t->back)
                        drawn += b != 0;
                    clear_vb();
                    if (t == &fast) {
                        prod_all(ver, int32_t(num), matrix);
                    } else {
                        for (int32_t j = 0; j < int32_t(num); j++)
                            prod(&ver[3 * j], matrix);
                    }
                }
                ASSERT_TRUE(same_bits(fast.img, lit.img)) << "vertices differ after frame " << k;
                frames++;
            }
        }
    }
    EXPECT_EQ(frames, int(std::size(models) * std::size(spins) * 60));
    EXPECT_GT(drawn, frames * 1000) << "the frames show little: a weak comparison";
}
