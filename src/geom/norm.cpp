// norm.cpp -- create_norm: the unit normal of every face from the current vertices.
//
// Four faces at a time: every lane does the steps of one face in their order and precision
// (float edges, float cross product and sum of squares, a double square root, three float
// divisions), so each normal is the one the face alone would get. Faces whose squares leave
// float's normal range, and the faces left over after the groups of four, take the per-face
// path.
#include "flatspin.h"
#include "lanes.h"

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

// Vertex numbers of the faces, converted (to_int) once per frame: the face table never
// changes, so each equals the conversion at its use. Shared with the face pass.
int16_t fvn[3 * 32768];

bool fvn_fresh;
static const float *fvn_of;
static int32_t fvn_faces;

void convert_faces(int32_t faces) {
    if (fvn_fresh && fvn_of == fac && fvn_faces == faces)
        return;  // converted by create_norm for this frame's face pass
    fvn_of = fac;
    fvn_faces = faces;
    int32_t n = 3 * faces;
    int32_t k = 0;
    const f4 lim = {2147483648.0f, 2147483648.0f, 2147483648.0f, 2147483648.0f};
    for (; k + 4 <= n; k += 4) {
        f4 x;
        memcpy(&x, fac + k, sizeof x);
        // In range (and not NaN): the truncation's low 16 bits, as to_int.
        i4 in = (x > -lim) & (x < lim);
        if (in[0] & in[1] & in[2] & in[3]) {
            h4 t = __builtin_convertvector(__builtin_convertvector(x, i4), h4);  // low 16 bits
            memcpy(fvn + k, &t, sizeof t);
        } else {
            for (int l = 0; l < 4; l++)
                fvn[k + l] = to_int(fac[k + l]);
        }
    }
    for (; k < n; k++)
        fvn[k] = to_int(fac[k]);
}

// The steps for one face: from vertex numbers n1, n2, n3 to its normal in out.
static void one_face(int16_t n1, int16_t n2, int16_t n3, float *out) {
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
    // The loop bound 3 num_f is a 16-bit int, as in the steps.
    int16_t end = int16_t(3 * num_f);
    if (end <= 0)
        return;
    int32_t faces = end / 3 + (end % 3 != 0);
    fvn_fresh = false;
    convert_faces(faces);
    fvn_fresh = true;
    int32_t f = 0;
    const i4 tiny = {0x20000000, 0x20000000, 0x20000000, 0x20000000};  // bits of 2^-63
    const i4 absm = {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};
    for (; f + 4 <= faces; f += 4) {
        // Built from scalars in one expression each, which compiles to shuffles in registers.
        f4 x[3], y[3], z[3];
        const int16_t *fv = fvn + 3 * f;
        for (int k = 0; k < 3; k++) {
            const float *v0 = ver + 3 * fv[k], *v1 = ver + 3 * fv[3 + k], *v2 = ver + 3 * fv[6 + k],
                        *v3 = ver + 3 * fv[9 + k];
            x[k] = f4{v0[0], v1[0], v2[0], v3[0]};
            y[k] = f4{v0[1], v1[1], v2[1], v3[1]};
            z[k] = f4{v0[2], v1[2], v2[2], v3[2]};
        }
        f4 a0 = x[1] - x[0], a1 = y[1] - y[0], a2 = z[1] - z[0];
        f4 b0 = x[2] - x[0], b1 = y[2] - y[0], b2 = z[2] - z[0];
        f4 n0 = a1 * b2 - a2 * b1;
        f4 n1 = -a0 * b2 + a2 * b0;
        f4 n2 = a0 * b1 - a1 * b0;
        f4 s = n0 * n0 + n1 * n1;
        s = s + n2 * n2;
        // The root in double, as lnt takes it: the correctly rounded root, which root() is too.
        d4 r = __builtin_convertvector(s, d4);
        sqrt_lanes(r);
        f4 m = __builtin_convertvector(r, f4);
        // Lanes the per-face path must take: zero length, infinite length, or a component
        // whose square falls below the normal range.
        i4 b0i, b1i, b2i;
        memcpy(&b0i, &n0, 16);
        memcpy(&b1i, &n1, 16);
        memcpy(&b2i, &n2, 16);
        b0i &= absm;
        b1i &= absm;
        b2i &= absm;
        i4 odd = (m == 0.0f) | (m == __builtin_inff()) | ((b0i != 0) & (b0i < tiny)) |
                 ((b1i != 0) & (b1i < tiny)) | ((b2i != 0) & (b2i < tiny));
        i4 mb;
        memcpy(&mb, &m, 16);
        mb = (mb & ~odd) | (i4{0x3f800000, 0x3f800000, 0x3f800000, 0x3f800000} & odd);  // 1.0f
        memcpy(&m, &mb, 16);
        f4 q0 = n0 / m, q1 = n1 / m, q2 = n2 / m;
        // The four normals, x y z each, into nrm as three vectors.
        f4 w0 = __builtin_shufflevector(q0, q1, 0, 4, 0, 0);
        w0 = __builtin_shufflevector(w0, q2, 0, 1, 4, 0);
        w0 = __builtin_shufflevector(w0, q0, 0, 1, 2, 5);
        f4 w1 = __builtin_shufflevector(q1, q2, 1, 5, 0, 0);
        w1 = __builtin_shufflevector(w1, q0, 0, 1, 6, 0);
        w1 = __builtin_shufflevector(w1, q1, 0, 1, 2, 6);
        f4 w2 = __builtin_shufflevector(q2, q0, 2, 7, 0, 0);
        w2 = __builtin_shufflevector(w2, q1, 0, 1, 7, 0);
        w2 = __builtin_shufflevector(w2, q2, 0, 1, 2, 7);
        float *o = nrm + 3 * f;
        memcpy(o, &w0, 16);
        memcpy(o + 4, &w1, 16);
        memcpy(o + 8, &w2, 16);
        if (odd[0] | odd[1] | odd[2] | odd[3])
            for (int l = 0; l < 4; l++)
                if (odd[l])
                    one_face(fv[3 * l], fv[3 * l + 1], fv[3 * l + 2], o + 3 * l);
    }
    for (; f < faces; f++)
        one_face(fvn[3 * f], fvn[3 * f + 1], fvn[3 * f + 2], nrm + 3 * f);
}
