// seeds.cpp -- model files made by code for the fuzzer's corpus, the tests and the soak.
#include "seeds.h"

#include <cmath>
#include <cstring>
#include <limits>

bytes raw_floats(const std::vector<float> &f) {
    bytes b(f.size() * 4);
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (!f.empty())
        memcpy(b.data(), f.data(), b.size());  // the machine is little-endian, like the format
    return b;
}

bytes obj_file(const std::vector<float> &verts, const std::vector<float> &faces) {
    // The division drops an incomplete triple from the count, but its floats are still written, so
    // tables should hold whole triples.
    std::vector<float> all{float(verts.size() / 3)};
    all.insert(all.end(), verts.begin(), verts.end());
    all.push_back(float(faces.size() / 3));
    all.insert(all.end(), faces.begin(), faces.end());
    return raw_floats(all);
}

// Vertex (i, j) gets number i * nv + j, so the face loop must number corners just as this loop
// appends them.
bytes torus_file(int nu, int nv, float R, float r) {
    std::vector<float> v, f;
    const double tau = 6.283185307179586;
    for (int i = 0; i < nu; i++)
        for (int j = 0; j < nv; j++) {
            double u = tau * i / nu, w = tau * j / nv;
            double ring = R + r * std::cos(w);
            v.insert(v.end(), {float(ring * std::cos(u)), float(ring * std::sin(u)), float(r * std::sin(w))});
        }
    // The modulo joins the last ring and the last column back to the first without duplicate
    // vertices: for 8 x 5, at(8, 5) is 0, not 45.
    auto at = [&](int i, int j) { return float((i % nu) * nv + j % nv); };
    // Corners in the order (u, w), (u + 1, w), (u + 1, w + 1): the normal is du x dw,
    // which points away from the tube's centre line.
    for (int i = 0; i < nu; i++)
        for (int j = 0; j < nv; j++) {
            // Both triangles share the diagonal from (i, j) to (i + 1, j + 1) and keep the same
            // turning sense; swapping two corners in one would turn its normal inward.
            f.insert(f.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            f.insert(f.end(), {at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    return obj_file(v, f);
}

// 1,820 vertices and 3,640 faces make 2 + 3 * 5,460 = 16,382 floats; one more vertex or face adds
// 12 bytes, giving 65,540, past obj_max_len.
bytes limit_model() { return torus_file(52, 35, 60.0f, 28.0f); }

bytes cube_file() {
    std::vector<float> v;
    // Bits 0, 1 and 2 of k pick the sign of x, y and z, so vertex 5 is (50, -50, 50); the face
    // list below relies on this numbering.
    for (int k = 0; k < 8; k++)
        v.insert(v.end(), {k & 1 ? 50.0f : -50.0f, k & 2 ? 50.0f : -50.0f, k & 4 ? 50.0f : -50.0f});
    // Two faces per side, wound so that the normal points out of the cube.
    std::vector<float> f = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                            2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
    return obj_file(v, f);
}

std::vector<seed> seed_models() {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // In the order 0, 1, 2 the normal's z is 0 * 0 - 50 * 50 = -2500, toward the viewer; back_face
    // swaps two corners and gets +2500.
    const std::vector<float> tri = {0, 0, 0, 0, 50, 0, 50, 0, 0};
    // Fractions test truncation: 4.7 counts four vertices, and -0.5, 1.9, 2.9 name vertices 0, 1,
    // 2. In past_end, 100 vertices need 1,200 bytes but only 12 follow the count.
    std::vector<seed> s = {
        {"cube", cube_file()},
        {"triangle", obj_file(tri, {0, 1, 2})},
        {"back_face", obj_file(tri, {0, 2, 1})},
        {"torus_small", torus_file(8, 5, 40, 15)},
        {"limit", limit_model()},
        {"count_4_7", raw_floats({4.7f, 0, 0, 0, 0, 50, 0, 50, 0, 0, 9, 9, 9, 1, 0, 1, 2})},
        {"numbers_2_9", obj_file(tri, {-0.5f, 1.9f, 2.9f})},
        {"huge", obj_file({1e30f, 0, 0, 0, -1e30f, 0, -1e30f, 0, 1e30f}, {0, 1, 2})},
        {"tiny", obj_file({-1e-38f, 0, 0, 0, 1e-45f, 0, 1e-45f, 0, 0}, {0, 1, 2})},
        {"zero_area", obj_file({0, 0, 0, 10, 10, 10, 20, 20, 20}, {0, 1, 2, 0, 0, 0})},
        {"off_screen", obj_file({5000, 0, 0, 5000, 50, 0, 5050, 0, 0}, {0, 1, 2})},
        {"nan_coord", obj_file({0, nan, 0, 0, 50, 0, 50, 0, 0}, {0, 1, 2})},
        {"inf_count", raw_floats({inf})},
        {"nan_face_count", raw_floats({0, nan})},
        {"negative_count", raw_floats({-3, 0, 0, 0})},
        {"past_end", raw_floats({100, 0, 0, 0})},
        {"vertex_out_of_range", obj_file(tri, {0, 1, 3})},
        {"no_faces", obj_file(tri, {})},
        {"three_bytes", bytes{0, 0, 0x40}},
    };
    // Five extra bytes make the length 61, not a multiple of 4; the format allows anything after
    // the faces.
    bytes trailing = obj_file(tri, {0, 1, 2});
    trailing.insert(trailing.end(), {1, 2, 3, 4, 5});
    s.push_back({"trailing", trailing});
    return s;
}
