// norm.cpp -- create_norm: the unit normal of every face from the current vertices, and with
// it each face's depth key and fill for the face pass that follows.
//
// The faces go through the lanes (norm_fast.cpp) where they can; the steps one face at a
// time, below, take the rest and every face the lanes leave to them.
#include "fast.h"
#include "flatspin.h"

#include <cmath>
#include <cstring>

// A square that leaves float's normal range: a component below 2^-63 squares below 2^-126
// (rounded there, or lost), and a sum of squares may overflow. Only then can the float
// length differ from the one float would give with an unbounded exponent.
bool norm_out_of_range(const float *n_f, float m_c) {
    const float tiny = 0x1p-63f;
    for (int j = 0; j < 3; j++)
        if (n_f[j] != 0.0f && std::fabs(n_f[j]) < tiny)
            return true;
    return std::isinf(m_c);
}

// The unit normal of a cross product whose squares leave the normal range. Scaled by a
// power of two so that its largest component lies in [1, 2), the sum of squares is exactly
// the unscaled one times a power of four (squares that still underflow are far below its
// last bit), the length exactly the unscaled one times that power of two, and each quotient
// the same real number: one rounding to float of the unscaled x / |x|, the steps' result had
// the exponent no bounds. A zero cross product is the one face with no normal: (0, 0, 0).
void norm_rescaled(float *n_f) {
    float big = std::fmax(std::fmax(std::fabs(n_f[0]), std::fabs(n_f[1])), std::fabs(n_f[2]));
    if (!(big > 0.0f) || !std::isfinite(big)) {
        for (int j = 0; j < 3; j++)
            n_f[j] = big == 0.0f ? 0.0f : NAN;  // zero area; or no finite product at all
        return;
    }
    int e = std::ilogb(big);
    float s[3];
    for (int j = 0; j < 3; j++)
        s[j] = std::ldexp(n_f[j], -e);
    float m_c = lnt(s);
    // In double: the scaled components below 2^-126 are not exact in float, and a double
    // quotient rounded to float is the float quotient of the same exact values.
    for (int j = 0; j < 3; j++)
        n_f[j] = float(std::ldexp(double(n_f[j]), -e) / double(m_c));
}

// The steps for one face: from vertex numbers n1, n2, n3 to its normal in out.
void face_normal(int16_t n1, int16_t n2, int16_t n3, float *out) {
    float x1 = ver[3 * n1], y1 = ver[3 * n1 + 1], z1 = ver[3 * n1 + 2];
    float x2 = ver[3 * n2], y2 = ver[3 * n2 + 1], z2 = ver[3 * n2 + 2];
    float x3 = ver[3 * n3], y3 = ver[3 * n3 + 1], z3 = ver[3 * n3 + 2];
    float a[3] = {x2 - x1, y2 - y1, z2 - z1};
    float b[3] = {x3 - x1, y3 - y1, z3 - z1};
    float n_f[3];
    n_f[0] = a[1] * b[2] - a[2] * b[1];
    n_f[1] = -a[0] * b[2] + a[2] * b[0];
    n_f[2] = a[0] * b[1] - a[1] * b[0];
    float m_c = lnt(n_f);
    if (m_c == 0.0f || norm_out_of_range(n_f, m_c)) {
        norm_rescaled(n_f);
    } else {
        for (int16_t j = 0; j < 3; j++)
            n_f[j] = n_f[j] / m_c;  // three divisions, not a reciprocal
    }
    for (int16_t j = 0; j < 3; j++)
        out[j] = n_f[j];
}

void create_norm() {
    norm_stale();
    int32_t faces = loop_faces();  // the loop bound 3 num_f is a 16-bit int, as in the steps
    if (faces == 0)
        return;
    convert_faces(faces);
    // The faces the lanes leave; or every face, where a vertex number lies outside the table
    // and each face reads where its numbers point, as the steps do.
    for (int32_t f = norm_lanes(faces); f < faces; f++) {
        face_normal(fvn[3 * f], fvn[3 * f + 1], fvn[3 * f + 2], nrm + 3 * f);
        face_prep(f);
    }
    norm_made();
}
