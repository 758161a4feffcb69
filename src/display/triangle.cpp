// triangle.cpp -- fills one triangle in screen coordinates with one palette index into vb.
//
// Rows are stepped from the top vertex to the bottom one; each row's run runs from the long
// edge (a to c) to the short edges (a to b above row yb, b to c from row yb on), each end
// being (x_p (y_q - y_p) + (i - y_p)(x_q - x_p)) / (y_q - y_p) truncated toward zero. Runs are
// half-open: the column of the larger end is never filled. Only rows 1 to 199 and columns 1
// to 319 are ever written.
//
// The filler cuts rows and runs to that window beforehand (the same pixels as testing every
// pixel of every row on its own) and steps each edge's end in double instead of dividing:
// at its first row the end is x_p + 2^-24, and each row adds s = (x_q - x_p) (1 / d). The
// exact end x_p + t (x_q - x_p) / d never exceeds 2^16 in size, so after t <= 199 steps the
// rounding errors (below 2^-37 each, from s and from every addition) stay below 2^-28:
// an exact quotient k comes out in (k, k + 2^-23) and any other at least 1 / d - 2^-23 > 0
// short of the next whole number, so truncation gives the quotient truncated. A negative
// quotient may come out one higher, but any end below column 1 fills the same pixels.
#include "flatspin.h"

#include <cstring>

namespace {

// 1 / d, correctly rounded, for the short edges of small triangles.
constexpr auto recips = [] {
    struct {
        double v[1024];
    } r{};
    for (int d = 1; d < 1024; d++)
        r.v[d] = 1.0 / d;
    return r;
}();

// The step of the end of the edge from (xp, yp) to (xq, yq), yp < yq, per row.
inline double step_of(int32_t xp, int32_t yp, int32_t xq, int32_t yq) {
    int32_t d = yq - yp;
    return double(xq - xp) * (d < 1024 ? recips.v[d] : 1.0 / d);
}

// The bytes of an 8-byte word, little end first, that a run of n <= 8 ending at the word's
// end covers.
constexpr uint64_t tail[9] = {0,
                              0xff00000000000000ull,
                              0xffff000000000000ull,
                              0xffffff0000000000ull,
                              0xffffffff00000000ull,
                              0xffffffffff000000ull,
                              0xffffffffffff0000ull,
                              0xffffffffffffff00ull,
                              0xffffffffffffffffull};

// Columns lo ... hi - 1 of row (1 ... 199 of the buffer), cut to columns 1 ... 319. Most runs
// of small triangles are a few pixels long: the 8 bytes that end at the run's end are merged
// with the colour under a mask and stored back, the length choosing the mask by arithmetic
// rather than by branches. Those bytes lie in the buffer (a row from 1 on starts 320 bytes
// in), and the bytes outside the run keep their value.
inline void run(unsigned char *row, int32_t e1, int32_t e2, unsigned char col) {
    int32_t lo = e1 < e2 ? e1 : e2, hi = e1 < e2 ? e2 : e1;
    lo = lo < 1 ? 1 : lo;
    hi = hi > 320 ? 320 : hi;
    int32_t n = hi - lo;
    uint64_t pat = 0x0101010101010101ull * col;
    if (n > 8) {
        for (int32_t k = lo; k + 8 < hi; k += 8)
            memcpy(row + k, &pat, 8);
    }
    int32_t m0 = n & ~(n >> 31);                   // max(n, 0)
    int32_t nn = 8 + ((m0 - 8) & ((m0 - 8) >> 31));  // min(that, 8)
    int32_t end = hi + ((8 - hi) & ((n - 1) >> 31));  // hi, or column 8 for an empty run
    uint64_t m = tail[nn], w;
    memcpy(&w, row + end - 8, 8);
    w = (w & ~m) | (pat & m);
    memcpy(row + end - 8, &w, 8);
}

// Columns lo ... hi - 1 of row for a triangle inside columns 1 ... 320, whose left end lo is
// never past its right end hi: the same stores as run, without cutting or ordering the ends.
inline void run_in(unsigned char *row, int32_t lo, int32_t hi, unsigned char col) {
    int32_t n = hi - lo;
    uint64_t pat = 0x0101010101010101ull * col;
    if (n > 8) {
        for (int32_t k = lo; k + 8 < hi; k += 8)
            memcpy(row + k, &pat, 8);
    }
    uint64_t m = tail[n > 8 ? 8 : n], w;
    memcpy(&w, row + hi - 8, 8);
    w = (w & ~m) | (pat & m);
    memcpy(row + hi - 8, &w, 8);
}

// The rows top ... bot of one triangle, long edge and short edges stepped as described
// above. With inside set, every corner lies in columns 1 ... 320 and left tells on which side
// the long edge runs: the edges of each half meet only at a corner, so their exact ends keep
// one order, and so do the truncated ones (a whole number between the computed ends would lie
// within 2^-23 of an exact end that is not whole, which is at least 2^-16 from any).
template <bool inside>
inline void rows(int32_t xa, int32_t ya, int32_t xb, int32_t yb, int32_t xc, int32_t yc, int32_t top,
                 int32_t bot, bool left, unsigned char col) {
    const double eps = 0x1p-24;
    double sl = step_of(xa, ya, xc, yc), vl = (xa + eps) + double(top - ya) * sl;
    unsigned char *row = vb + top * 320;
    int32_t i = top;
    auto one = [&](double vs) {
        int32_t e1 = int32_t(vl), e2 = int32_t(vs);
        if (inside)
            run_in(row, left ? e1 : e2, left ? e2 : e1, col);
        else
            run(row, e1, e2, col);
    };
    if (i < yb) {
        // Above the middle row: the short edge a to b.
        int32_t last = yb - 1 < bot ? yb - 1 : bot;
        double su = step_of(xa, ya, xb, yb), vu = (xa + eps) + double(i - ya) * su;
        for (; i <= last; i++, row += 320, vl += sl, vu += su)
            one(vu);
    }
    // From the middle row on: the short edge b to c; for a flat bottom, xb on its last row
    // (xb + 2^-24 truncated: xb, or xb + 1 below 0, which fills the same).
    double sd = yc > yb ? step_of(xb, yb, xc, yc) : 0.0, vd = (xb + eps) + double(i - yb) * sd;
    for (; i <= bot; i++, row += 320, vl += sl, vd += sd)
        one(vd);
}

}  // namespace

void triangle(int16_t x1, int16_t y1, int16_t x2, int16_t y2, int16_t x3, int16_t y3,
              unsigned char col) {
    // Ordered by row without branches: each corner as one number, row above column (so corners
    // on one row come left to right), sorted by three minimums and maximums. Corners on one row
    // may take each other's roles here, which never changes the pixels filled.
    int32_t k1 = int32_t(y1) * 65536 + (x1 + 32768), k2 = int32_t(y2) * 65536 + (x2 + 32768),
            k3 = int32_t(y3) * 65536 + (x3 + 32768);
    int32_t lo = k1 < k2 ? k1 : k2, hi = k1 < k2 ? k2 : k1;
    int32_t kc = hi > k3 ? hi : k3, mid = hi > k3 ? k3 : hi;
    int32_t ka = lo < mid ? lo : mid, kb = lo < mid ? mid : lo;
    int32_t xa = (ka & 0xffff) - 32768, ya = ka >> 16, xb = (kb & 0xffff) - 32768, yb = kb >> 16,
            xc = (kc & 0xffff) - 32768, yc = kc >> 16;
    if (ya == yc) {
        // All three on one row: the half-open run from the smallest column to the largest,
        // as every other row is filled.
        if (ya >= 1 && ya < 200)
            run(vb + ya * 320, xa, xc, col);
        return;
    }
    int32_t top = ya > 1 ? ya : 1, bot = yc < 199 ? yc : 199;
    if (top > bot)
        return;
    int32_t xmin = xa < xb ? xa : xb, xmax = xa < xb ? xb : xa;
    xmin = xc < xmin ? xc : xmin;
    xmax = xc > xmax ? xc : xmax;
    if (xmin >= 1 && xmax <= 320) {
        // b right of the long edge a to c (or on it, where both ends agree): the long edge is
        // the left end of every run.
        int64_t cross = int64_t(xb - xa) * (yc - ya) - int64_t(xc - xa) * (yb - ya);
        rows<true>(xa, ya, xb, yb, xc, yc, top, bot, cross >= 0, col);
    } else {
        rows<false>(xa, ya, xb, yb, xc, yc, top, bot, false, col);
    }
}
