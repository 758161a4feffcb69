// triangle.cpp -- fills one triangle in screen coordinates with one palette index into vb.
//
// Rows are stepped from the top vertex to the bottom one; each row's run runs from the
// long edge (a to c) to the short edges (a to b above row yb, b to c from row yb on), each
// end found by one division that truncates toward zero. Runs are half-open: the column of
// the larger end is never filled. Only rows 1 to 199 and columns 1 to 319 are ever
// written. Rows and runs are cut to that window before filling, and each run is one store:
// the pixels are those of testing every pixel of every row on its own.
#include "flatspin.h"

#include <cstring>

// Run end on the edge from (xp, yp) to (xq, yq) at row i, yp < yq; the quotient lies between
// xp and xq. 32-bit arithmetic is exact while every corner lies within +-16,384; beyond that
// the filler works in 64 bits (T), which is exact for every 16-bit corner.
template <class T>
static inline int64_t edge(T xp, T yp, T xq, T yq, T i) {
    return (xp * (yq - yp) + (i - yp) * (xq - xp)) / (yq - yp);
}

static inline void run(int64_t i, int64_t e1, int64_t e2, unsigned char col) {
    int64_t lo = e1 < e2 ? e1 : e2, hi = e1 < e2 ? e2 : e1;
    if (lo < 1)
        lo = 1;
    if (hi > 320)
        hi = 320;
    if (lo < hi)
        memset(vb + i * 320 + lo, col, size_t(hi - lo));
}

template <class T>
static void rows(T xa, T ya, T xb, T yb, T xc, T yc, unsigned char col) {
    T top = ya > 1 ? ya : 1, bot = yc < 199 ? yc : 199;
    for (T i = top; i <= bot; i++) {
        int64_t xs1 = edge<T>(xa, ya, xc, yc, i), xs2;
        if (i < yb)
            xs2 = edge<T>(xa, ya, xb, yb, i);
        else if (yb == yc)
            xs2 = xb;  // flat bottom, last row
        else
            xs2 = edge<T>(xb, yb, xc, yc, i);
        run(i, xs1, xs2, col);
    }
}

static inline bool small(int16_t v) { return v >= -16384 && v <= 16383; }

void triangle(int16_t x1, int16_t y1, int16_t x2, int16_t y2, int16_t x3, int16_t y3,
              unsigned char col) {
    int16_t sl;
    // Order by row with exactly these comparisons; an exchange swaps column and row.
    if (y2 < y1) {
        if (y2 < y3) {
            sl = x1, x1 = x2, x2 = sl;
            sl = y1, y1 = y2, y2 = sl;
        } else {
            sl = x1, x1 = x3, x3 = sl;
            sl = y1, y1 = y3, y3 = sl;
        }
    } else if (y1 > y3) {
        sl = x1, x1 = x3, x3 = sl;
        sl = y1, y1 = y3, y3 = sl;
    }
    if (y3 < y2) {
        sl = x2, x2 = x3, x3 = sl;
        sl = y2, y2 = y3, y3 = sl;
    }
    int64_t xa = x1, ya = y1, xb = x2, yb = y2, xc = x3, yc = y3;
    if (ya == yc) {
        // All three on one row: the half-open run from the smallest column to the largest,
        // as every other row is filled.
        if (ya >= 1 && ya < 200) {
            int64_t lo = xa < xb ? xa : xb, hi = xa < xb ? xb : xa;
            lo = xc < lo ? xc : lo;
            hi = xc > hi ? xc : hi;
            run(ya, lo, hi, col);
        }
        return;
    }
    if (small(x1) && small(y1) && small(x2) && small(y2) && small(x3) && small(y3))
        rows<int32_t>(x1, y1, x2, y2, x3, y3, col);
    else
        rows<int64_t>(xa, ya, xb, yb, xc, yc, col);
}
