// draw_fast.cpp -- the face pass's steps over whole tables: the keys copied from those
// create_norm made, the draw order reset, then the paint pass as one list of the faces to fill,
// far to near, and the fills read from it in order.
//
// Exact: every key, corner and shade is face_prep's for that face, made either by create_norm
// from the corners it gathered or here from the same tables; the list keeps the sort's order
// and drops just the faces whose normal's z is not below 0, as the paint pass does.
//
// Measured (bench_frame, torus at the format's limit, 3,640 faces): the copy of the keys and
// the reset took 0.4 us a frame and the list 3.3 us, against 25 for the literal keys and 51 for
// the literal paint pass; the fills themselves are triangle.cpp's.
#include "fast.h"
#include "flatspin.h"
#include "lanes.h"

#include <cstring>

alignas(16) int16_t face_key[fast_max];
alignas(32) fillrec face_fill[fast_max];

namespace {

fillrec todo[fast_max];  // faces to fill, in painting order
int32_t todo_n, keyed;   // entries of todo; faces keyed by the key pass

// The tables create_norm last ran on; its by-products stand for them while fresh holds.
bool fresh;
const float *fresh_ver, *fresh_fac, *fresh_nrm;
int16_t fresh_num, fresh_num_f;

}  // namespace

bool norm_fresh() {
    return fresh && fresh_ver == ver && fresh_fac == fac && fresh_nrm == nrm && fresh_num == num &&
           fresh_num_f == num_f;
}

void norm_made() {
    fresh = true;
    fresh_ver = ver;
    fresh_fac = fac;
    fresh_nrm = nrm;
    fresh_num = num;
    fresh_num_f = num_f;
}

void norm_stale() { fresh = false; }

void key_pass() {
    keyed = loop_faces();
    if (norm_fresh()) {
        memcpy(p_z, face_key, size_t(keyed) * sizeof *p_z);
    } else {
        convert_faces(keyed);
        for (int32_t f = 0; f < keyed; f++)
            p_z[f] = key_of(ver[3 * fvn[3 * f] + 2], ver[3 * fvn[3 * f + 1] + 2], ver[3 * fvn[3 * f + 2] + 2]);
    }
    int32_t f = 0;
    h8 k = {0, 1, 2, 3, 4, 5, 6, 7};
    for (; f + 8 <= keyed; f += 8, k += 8)
        memcpy(iz + f, &k, sizeof k);
    for (; f < keyed; f++)
        iz[f] = int16_t(f);
}

void corner_pass() {
    if (!norm_fresh())
        for (int32_t f = 0; f < keyed; f++)
            face_prep(f);
    // The faces to fill, far to near, so that the fills read one list in order: each face's
    // fill is copied, and the list grows by the facing ones.
    fillrec *out = todo;
    const int16_t *o = iz, *end = iz + (num_f > 0 ? num_f : 0);
#pragma GCC unroll 4
    for (; o < end; o++) {
        uint32_t f = uint16_t(*o);
        if (f >= uint32_t(keyed))
            continue;  // only a face the key pass reached has a place in the order
        const fillrec &t = face_fill[f];
        *out = t;
        out += t.front;
    }
    todo_n = int32_t(out - todo);
}

void fill_pass() {
    for (int32_t k = 0; k < todo_n; k++) {
        const fillrec &t = todo[k];
        triangle(t.c[0], t.c[1], t.c[2], t.c[3], t.c[4], t.c[5], t.col);
    }
}
