// draw.cpp -- the face pass: depth keys, the sort, and far to near every face that looks at
// the viewer filled with the gray of its normal. Parallel projection, one model unit per
// pixel, origin at column 160, row 100, y up.
//
// The steps of one face are face_prep's; the passes over whole tables that carry them out for
// every face are draw_fast.cpp's. The keys, corners and shades come from create_norm when it
// ran on these tables for this frame (it gathers each face's corners anyway); else the pass
// makes them itself. Every value is the one the steps compute for the face on its own.
#include "fast.h"
#include "flatspin.h"

// A face's key, and what its fill needs: the key from its corners' z, the corners from their x
// and y, and, only where its normal's z is below 0 (it faces the viewer), the shade.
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

void draw() {
    key_pass();                        // p_z[f]: the key of face f; iz[f] = f
    qsrt(p_z, 0, int16_t(num_f - 1));  // far to near, iz carried along
    // The paint pass: in that order, each face whose normal's z is below 0 filled with its
    // shade; the list of those faces first, then their fills.
    corner_pass();
    fill_pass();
    norm_stale();  // a face pass without create_norm before it makes its own keys and fills
}
