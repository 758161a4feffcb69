// norm_fast.cpp -- create_norm's faces in lanes: eight at a time where the processor has AVX2,
// four otherwise, with each face's depth key, screen corners and shade made from the corners
// gathered for its normal, so that the face pass only copies them.
//
// Exact: every lane does the steps of one face in their order and precision (float edges,
// float cross product and sum of squares, the correctly rounded root, three float divisions),
// so each normal is the one the face alone would get. Faces whose squares leave float's normal
// range, key sums outside 32 bits and corners outside them are left to the steps one by one.
//
// Measured (bench_frame, torus at the format's limit, 3,640 faces): the normals with the keys,
// corners and shades took 16 us a frame in eight lanes and 35 in four, against 67 for the
// literal normals, 25 for their keys and 51 for their corners and the list of faces to fill.
#include "fast.h"
#include "flatspin.h"
#include "lanes.h"

#include <cmath>
#include <cstring>

// Vertex numbers of the faces, converted (to_int) once per frame: each equals the conversion
// at its use. Shared with the face pass.
int16_t fvn[3 * fast_max];
bool lanes_base;

namespace {

// Each vertex as x, y, z and its screen corner (column in the low 16 bits, row in the high),
// 16 bytes, so that one load brings all a face needs of a vertex.
alignas(32) float vq[4 * fast_max];

int32_t fvo[3 * fast_max];          // 16 fvn: the byte offset of each corner's record in vq
uint8_t redo[(fast_max + 3) / 4];   // lanes of each group of faces to take the per-face path
int16_t fvn_min, fvn_max;           // the range of the converted vertex numbers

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
    // Converting anew costs no more than checking whether the table changed.
#if LANES_WIDE
    if (lanes_avx2())
        wide::convert(3 * faces);
    else
#endif
        base::convert(3 * faces);
}

int32_t norm_lanes(int32_t faces) {
    if (fvn_min < 0 || fvn_max >= num)
        return 0;
#if LANES_WIDE
    if (lanes_avx2()) {
        wide::verts(num);
        return wide::faces(faces);
    }
#endif
    base::verts(num);
    return base::faces(faces);
}
