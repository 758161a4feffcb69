// draw.cpp -- the face pass: depth keys, the sort, and far to near every face that looks at
// the viewer filled with the gray of its normal. Parallel projection, one model unit per
// pixel, origin at column 160, row 100, y up.
#include "flatspin.h"

void draw() {
    for (int16_t i1 = 0; i1 < int16_t(3 * num_f); i1 += 3) {
        int16_t f = int16_t(i1 / 3);
        double z0 = ver[3 * to_int(fac[i1]) + 2];
        double z1 = ver[3 * to_int(fac[i1 + 1]) + 2];
        double z2 = ver[3 * to_int(fac[i1 + 2]) + 2];
        double s = (z0 + z1) + z2;  // in double, never rounded to float
        // The truncation to 16 bits comes before the division by 3.
        p_z[f] = int16_t(to_int(s) / 3);
        iz[f] = f;
    }
    qsrt(p_z, 0, int16_t(num_f - 1));
    for (int16_t j1 = 0; j1 < num_f; j1++) {
        int16_t i1 = iz[j1];
        int16_t n0 = to_int(fac[3 * i1]), n1 = to_int(fac[3 * i1 + 1]), n2 = to_int(fac[3 * i1 + 2]);
        float x1 = ver[3 * n0], y1 = ver[3 * n0 + 1];
        float x2 = ver[3 * n1], y2 = ver[3 * n1 + 1];
        float x3 = ver[3 * n2], y3 = ver[3 * n2 + 1];
        float t = nrm[3 * i1 + 2];
        if (!(t < 0.0f))
            continue;  // edge-on or turned away; a NaN is never drawn either
        unsigned char col = to_byte(double(t) * -255.0);
        // Each screen value is rounded to float before it is truncated: x = -1e-6 gives
        // column 160, not 159.
        x1 = float(double(x1) + 160.0);
        y1 = float(100.0 - double(y1));
        x2 = float(double(x2) + 160.0);
        y2 = float(100.0 - double(y2));
        x3 = float(double(x3) + 160.0);
        y3 = float(100.0 - double(y3));
        triangle(to_int(x1), to_int(y1), to_int(x2), to_int(y2), to_int(x3), to_int(y3), col);
    }
}
