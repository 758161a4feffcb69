// draw.cpp -- the face pass: depth keys, the sort, and far to near every face that looks at
// the viewer filled with the gray of its normal. Parallel projection, one model unit per
// pixel, origin at column 160, row 100, y up.
//
// The pass runs in four steps over whole tables: the keys; the sort; the list of faces to
// fill in painting order, each with its corners and shade; then the fills. The keys, corners
// and shades of the faces come from create_norm, which gathers each face's corners anyway,
// when it ran on these tables for this frame; else the pass makes them itself. Every value
// is the one the steps compute for the face on its own.
#include "../geom/lanes.h"
#include "flatspin.h"

#include <cstring>

namespace {

fillrec todo[32768];    // faces to fill, in painting order
int32_t todo_n, keyed;  // entries of todo; faces keyed by the key pass

}  // namespace

void face_prep(int32_t f) {
    const int16_t *v = fvn + 3 * f;
    face_key[f] = key_of(ver[3 * v[0] + 2], ver[3 * v[1] + 2], ver[3 * v[2] + 2]);
    fillrec &o = face_fill[f];
    // The corners keep the face table's order: first, second, third vertex.
    for (int k = 0; k < 3; k++) {
        o.c[2 * k] = column(ver[3 * v[k]]);
        o.c[2 * k + 1] = row(ver[3 * v[k] + 1]);
    }
    float t = nrm[3 * f + 2];
    // Edge-on or turned away (a NaN too) is not drawn and needs no shade.
    o.front = t < 0.0f;
    o.col = o.front ? to_byte(double(t) * -255.0) : 0;
    o.pad = 0;
}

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

void draw() {
    key_pass();
    qsrt(p_z, 0, int16_t(num_f - 1));
    corner_pass();
    fill_pass();
    norm_stale();  // a face pass without create_norm before it makes its own keys and fills
}
