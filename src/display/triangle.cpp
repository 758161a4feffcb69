// triangle.cpp -- fills one triangle in screen coordinates with one palette index into vb.
//
// Rows are stepped from the top vertex to the bottom one; each row's run runs from the long
// edge (a to c) to the short edges (a to b above row yb, b to c from row yb on), each end
// being (x_p (y_q - y_p) + (i - y_p)(x_q - x_p)) / (y_q - y_p) truncated toward zero. Runs are
// half-open: the column of the larger end is never filled. Only rows 1 to 199 and columns 1
// to 319 are ever written.
//
// The filler cuts rows and runs to that window beforehand, fills each run with one store,
// and steps each edge's quotient and remainder from row to row instead of dividing: the same
// pixels as testing every pixel of every row on its own, in 64-bit arithmetic that is exact
// for every 16-bit corner.
#include "flatspin.h"

#include <cstring>

namespace {

// One edge's run end, row by row: n = q d + r with 0 <= r < d (floor division).
struct edge {
    int64_t q, r, d, bq, br;
};

// n / d rounded down, d > 0, in the width T; the remainder into *r.
template <class T>
inline T floor_div(T n, T d, int64_t *r) {
    T q = n / d, m = n % d;
    if (m < 0) {
        q--;
        m += d;
    }
    *r = m;
    return q;
}

// The edge from (xp, yp) to (xq, yq), yp < yq, at row i. At the edge's own first row the end
// is xp with nothing left over; the step (xq - xp) / (yq - yp) always fits 32 bits, whose
// division is much cheaper than a 64-bit one.
inline edge edge_at(int64_t xp, int64_t yp, int64_t xq, int64_t yq, int64_t i) {
    edge e;
    e.d = yq - yp;
    if (i == yp) {
        e.q = xp;
        e.r = 0;
    } else {
        e.q = floor_div<int64_t>(xp * e.d + (i - yp) * (xq - xp), e.d, &e.r);
    }
    e.bq = floor_div<int32_t>(int32_t(xq - xp), int32_t(e.d), &e.br);
    return e;
}

// The quotient truncated toward zero, as the division would give it.
inline int64_t end_of(const edge &e) { return e.q + (e.r != 0 && e.q < 0); }

inline void next(edge &e) {
    e.q += e.bq;
    e.r += e.br;
    if (e.r >= e.d) {
        e.r -= e.d;
        e.q++;
    }
}

inline void run(int64_t i, int64_t e1, int64_t e2, unsigned char col) {
    int64_t lo = e1 < e2 ? e1 : e2, hi = e1 < e2 ? e2 : e1;
    if (lo < 1)
        lo = 1;
    if (hi > 320)
        hi = 320;
    if (lo < hi)
        memset(vb + i * 320 + lo, col, size_t(hi - lo));
}

}  // namespace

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
    int64_t top = ya > 1 ? ya : 1, bot = yc < 199 ? yc : 199;
    if (top > bot)
        return;
    edge lng = edge_at(xa, ya, xc, yc, top);
    int64_t i = top;
    if (i < yb) {
        // Above the middle row: the short edge a to b.
        edge sh = edge_at(xa, ya, xb, yb, i);
        for (; i < yb && i <= bot; i++, next(lng), next(sh))
            run(i, end_of(lng), end_of(sh), col);
    }
    if (i > bot)
        return;
    if (yb == yc) {
        run(i, end_of(lng), xb, col);  // flat bottom: only its last row is left
        return;
    }
    edge sh = edge_at(xb, yb, xc, yc, i);
    for (; i <= bot; i++, next(lng), next(sh))
        run(i, end_of(lng), end_of(sh), col);
}
