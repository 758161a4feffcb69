// draw.cpp -- the face pass: depth keys, the sort, and far to near every face that looks at
// the viewer filled with the gray of its normal. Parallel projection, one model unit per
// pixel, origin at column 160, row 100, y up.
//
// The pass runs in four steps over whole tables: the keys of four faces at a time; the sort;
// the screen corners once per vertex (a face's corner depends on its vertex alone) with the
// shade of every face and the list of faces to fill in painting order; then the fills.
// Every value is the one the steps compute for the face on its own.
#include "../geom/lanes.h"
#include "flatspin.h"

#include <cstring>


namespace {

int16_t sx[32768], sy[32768];  // screen column and row of each vertex
unsigned char shade[32768];    // palette index of each face
struct fill {
    int16_t c[6];  // corners: column and row of the first, second and third vertex
    unsigned char col;
};
fill todo[32768];              // faces to fill, in painting order
int32_t todo_n, keyed;         // entries of todo; faces keyed by the key pass

// The key of a face from its corners' z: the sum in double, never rounded to float, then
// truncated to 16 bits before the division by 3.
inline int16_t key_of(double z0, double z1, double z2) {
    double s = (z0 + z1) + z2;
    return int16_t(to_int(s) / 3);
}

}  // namespace

void key_pass() {
    int16_t end = int16_t(3 * num_f);  // the loop bound is a 16-bit int, as in the steps
    keyed = end > 0 ? end / 3 + (end % 3 != 0) : 0;
    convert_faces(keyed);
    int32_t f = 0;
    const d4 lim = {2147483648.0, 2147483648.0, 2147483648.0, 2147483648.0};
    for (; f + 4 <= keyed; f += 4) {
        d4 z[3];
        const int16_t *fv = fvn + 3 * f;
        for (int k = 0; k < 3; k++)
            z[k] = __builtin_convertvector((f4{ver[3 * fv[k] + 2], ver[3 * fv[3 + k] + 2], ver[3 * fv[6 + k] + 2],
                                               ver[3 * fv[9 + k] + 2]}),
                                           d4);
        d4 s = (z[0] + z[1]) + z[2];
        l4 in = (s > -lim) & (s < lim);
        if (in[0] & in[1] & in[2] & in[3]) {
            i4 t = __builtin_convertvector(s, i4);  // truncated toward zero
            t = (t << 16) >> 16;                     // its low 16 bits, signed
            // t / 3 truncated, for every 16-bit t: the high half of t x 21846, plus one
            // for negative t.
            i4 q = ((t * 21846) >> 16) - (t >> 31);
            for (int l = 0; l < 4; l++)
                p_z[f + l] = int16_t(q[l]);
        } else {
            for (int l = 0; l < 4; l++)
                p_z[f + l] = key_of(z[0][l], z[1][l], z[2][l]);
        }
        for (int l = 0; l < 4; l++)
            iz[f + l] = int16_t(f + l);
    }
    for (; f < keyed; f++) {
        p_z[f] = key_of(ver[3 * fvn[3 * f] + 2], ver[3 * fvn[3 * f + 1] + 2], ver[3 * fvn[3 * f + 2] + 2]);
        iz[f] = int16_t(f);
    }
}

void corner_pass() {
    // Each screen value is rounded to float before it is truncated: x = -1e-6 gives
    // column 160, not 159.
    int32_t n = 0;
    const f4 lim = {2147483648.0f, 2147483648.0f, 2147483648.0f, 2147483648.0f};
    const d4 c160 = {160.0, 160.0, 160.0, 160.0}, c100 = {100.0, 100.0, 100.0, 100.0};
    for (; n + 4 <= int32_t(num); n += 4) {
        const float *v = ver + 3 * n;
        d4 x = __builtin_convertvector((f4{v[0], v[3], v[6], v[9]}), d4);
        d4 y = __builtin_convertvector((f4{v[1], v[4], v[7], v[10]}), d4);
        f4 cx = __builtin_convertvector(x + c160, f4), cy = __builtin_convertvector(c100 - y, f4);
        i4 in = (cx > -lim) & (cx < lim) & (cy > -lim) & (cy < lim);
        if (in[0] & in[1] & in[2] & in[3]) {
            // Truncated toward zero, then the low 16 bits, as to_int does in range.
            h4 hx = __builtin_convertvector(__builtin_convertvector(cx, i4), h4);
            h4 hy = __builtin_convertvector(__builtin_convertvector(cy, i4), h4);
            memcpy(sx + n, &hx, sizeof hx);
            memcpy(sy + n, &hy, sizeof hy);
        } else {
            for (int l = 0; l < 4; l++) {
                sx[n + l] = to_int(cx[l]);
                sy[n + l] = to_int(cy[l]);
            }
        }
    }
    for (; n < int32_t(num); n++) {
        sx[n] = to_int(float(double(ver[3 * n]) + 160.0));
        sy[n] = to_int(float(100.0 - double(ver[3 * n + 1])));
    }
    for (int32_t f = 0; f < keyed; f++) {
        float t = nrm[3 * f + 2];
        // Edge-on or turned away (a NaN too) is not drawn and needs no shade.
        shade[f] = t < 0.0f ? to_byte(double(t) * -255.0) : 0;
    }
    // The faces to fill, far to near, each with its corners and shade, so that the fills
    // read one list in order.
    n = 0;
    for (int32_t j1 = 0; j1 < int32_t(num_f); j1++) {
        int16_t f = iz[j1];
        if (f < 0 || f >= keyed)
            continue;  // only a face the key pass reached has a place in the order
        const int16_t *v = fvn + 3 * f;
        // The corners keep the face table's order: first, second, third vertex.
        todo[n] = {{sx[v[0]], sy[v[0]], sx[v[1]], sy[v[1]], sx[v[2]], sy[v[2]]}, shade[f]};
        n += nrm[3 * f + 2] < 0.0f;
    }
    todo_n = n;
}

void fill_pass() {
    for (int32_t k = 0; k < todo_n; k++) {
        const fill &t = todo[k];
        triangle(t.c[0], t.c[1], t.c[2], t.c[3], t.c[4], t.c[5], t.col);
    }
}

void draw() {
    key_pass();
    qsrt(p_z, 0, int16_t(num_f - 1));
    corner_pass();
    fill_pass();
    fvn_fresh = false;  // a face pass without create_norm before it converts afresh
}
