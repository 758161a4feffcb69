// norm.cpp -- create_norm: the unit normal of every face from the current vertices, and with
// it each face's depth key and fill for the face pass that follows.
//
// Eight faces at a time (four without AVX2): every lane does the steps of one face in their
// order and precision (float edges, float cross product and sum of squares, the root, three
// float divisions), so each normal is the one the face alone would get. Faces whose squares
// leave float's normal range, and the faces left over after the groups, take the per-face
// path. The key and the corners come from the coordinates already gathered for the normal.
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

// Vertex numbers of the faces, converted (to_int) once per frame: each equals the conversion
// at its use. Shared with the face pass.
int16_t fvn[3 * 32768];
alignas(16) int16_t face_key[32768];
alignas(32) fillrec face_fill[32768];
bool lanes_base;

namespace {

// Each vertex as x, y, z and its screen corner (column in the low 16 bits, row in the high),
// 16 bytes, so that one load brings all a face needs of a vertex.
alignas(32) float vq[4 * 32768];

int32_t fvo[3 * 32768];    // 16 fvn: the byte offset of each corner's record in vq
uint8_t redo[32768 / 4];   // lanes of each group of faces to take the per-face path
int16_t fvn_min, fvn_max;  // the range of the converted vertex numbers
float conv_fac[3 * 32768];  // the face table that fvn was converted from
int32_t conv_faces = -1;    // its faces

// The tables create_norm last ran on; its by-products stand for them while fresh holds.
bool fresh;
const float *fresh_ver, *fresh_fac, *fresh_nrm;
int16_t fresh_num, fresh_num_f;

// The steps for one face: from vertex numbers n1, n2, n3 to its normal in out.
void one_face(int16_t n1, int16_t n2, int16_t n3, float *out) {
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

inline uint32_t corner_of(float x, float y) {
    return uint16_t(column(x)) | uint32_t(uint16_t(row(y))) << 16;
}

#define LANES_FN static inline __attribute__((always_inline))
#define LANES_ENTRY static
namespace base {
#define LANES_AVX 0
#include "norm_lanes.h"
#undef LANES_AVX
}  // namespace base
#undef LANES_FN
#undef LANES_ENTRY
#if LANES_WIDE
#define LANES_FN LANES_AVX2 static inline __attribute__((always_inline))
#define LANES_ENTRY LANES_AVX2 static
namespace wide {
#define LANES_AVX 1
#include "norm_lanes.h"
#undef LANES_AVX
}  // namespace wide
#undef LANES_FN
#undef LANES_ENTRY
#endif

}  // namespace

void convert_faces(int32_t faces) {
    // The face table never changes while the program runs: the numbers converted last stand
    // while the table holds the same bits.
    size_t bytes = size_t(12 * faces);
    if (faces == conv_faces && memcmp(fac, conv_fac, bytes) == 0)
        return;
#if LANES_WIDE
    if (lanes_avx2())
        wide::convert(3 * faces);
    else
#endif
        base::convert(3 * faces);
    memcpy(conv_fac, fac, bytes);
    conv_faces = faces;
}

bool norm_fresh() {
    return fresh && fresh_ver == ver && fresh_fac == fac && fresh_nrm == nrm && fresh_num == num &&
           fresh_num_f == num_f;
}

void norm_stale() { fresh = false; }

void create_norm() {
    fresh = false;
    int32_t faces = loop_faces();  // the loop bound 3 num_f is a 16-bit int, as in the steps
    if (faces == 0)
        return;
    convert_faces(faces);
    int32_t f = 0;
    if (fvn_min >= 0 && fvn_max < num) {
#if LANES_WIDE
        if (lanes_avx2()) {
            wide::verts(num);
            f = wide::faces(faces);
        } else
#endif
        {
            base::verts(num);
            f = base::faces(faces);
        }
    }
    // The faces left over; or every face, where a vertex number lies outside the table and
    // each face reads where its numbers point, as the steps do.
    for (; f < faces; f++) {
        one_face(fvn[3 * f], fvn[3 * f + 1], fvn[3 * f + 2], nrm + 3 * f);
        face_prep(f);
    }
    fresh = true;
    fresh_ver = ver;
    fresh_fac = fac;
    fresh_nrm = nrm;
    fresh_num = num;
    fresh_num_f = num_f;
}
