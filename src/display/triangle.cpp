// triangle.cpp -- fills one triangle in screen coordinates with one palette index into vb.
//
// Rows are stepped from the top vertex to the bottom one; each row's run runs from the long
// edge (a to c) to the short edges (a to b above row yb, b to c from row yb on), each end
// being (x_p (y_q - y_p) + (i - y_p)(x_q - x_p)) / (y_q - y_p) truncated toward zero. Runs are
// half-open: the column of the larger end is never filled. Only rows 1 to 199 and columns 1
// to 319 are ever written.
//
// The filler cuts rows and runs to that window beforehand (the same pixels as testing every
// pixel of every row on its own) and finds each end without an integer division: the
// numerator n is exact in double (below 2^34 for 16-bit corners), and n x (1 / d) + 2^-24
// truncated is n / d truncated. Its rounding errors are below 2^-35 (the quotient is below
// 2^15 in size), so an exact quotient k comes out in (k, k + 2^-23) and any other stays
// at least 1 / d - 2^-23 > 0 short of the next whole number; a negative quotient may come
// out one lower, but any end below column 1 fills the same pixels.
#include "flatspin.h"

#include <cstring>

namespace {

// One edge from (xp, yp) to (xq, yq), yp < yq: the end at row i is (base + i dx) / d.
struct edge {
    double base, dx, inv;
};

inline edge edge_of(int32_t xp, int32_t yp, int32_t xq, int32_t yq) {
    int32_t d = yq - yp, dx = xq - xp;
    return {double(xp) * d - double(yp) * dx, double(dx), 1.0 / d};
}

inline int32_t end_at(const edge &e, int32_t i) {
    return int32_t((e.base + double(i) * e.dx) * e.inv + 0x1p-24);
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

// Columns lo ... hi - 1 of row i (1 ... 199), cut to columns 1 ... 319. Most runs of small
// triangles are a few pixels long: the 8 bytes that end at the run's end are merged with the
// colour under a mask and stored back, without a branch on the length. Those bytes lie in
// the buffer (row i >= 1 starts 320 bytes in), and the bytes outside the run keep their value.
inline void run(int32_t i, int32_t e1, int32_t e2, unsigned char col) {
    int32_t lo = e1 < e2 ? e1 : e2, hi = e1 < e2 ? e2 : e1;
    lo = lo < 1 ? 1 : lo;
    hi = hi > 320 ? 320 : hi;
    int32_t n = hi - lo;
    uint64_t pat = 0x0101010101010101ull * col;
    unsigned char *row = vb + i * 320;
    if (n > 8) {
        for (int32_t k = lo; k + 8 < hi; k += 8)
            memcpy(row + k, &pat, 8);
    }
    int32_t end = n > 0 ? hi : 8;
    uint64_t m = tail[n < 0 ? 0 : n > 8 ? 8 : n], w;
    memcpy(&w, row + end - 8, 8);
    w = (w & ~m) | (pat & m);
    memcpy(row + end - 8, &w, 8);
}

}  // namespace

void triangle(int16_t x1, int16_t y1, int16_t x2, int16_t y2, int16_t x3, int16_t y3,
              unsigned char col) {
    // Ordered by row without branches: each corner as one number, row above column (so corners on one row come left to right), sorted
    // by three minimums and maximums. Corners on one row may take each other's roles here,
    // which never changes the pixels filled.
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
            run(ya, xa, xc, col);
        return;
    }
    int32_t top = ya > 1 ? ya : 1, bot = yc < 199 ? yc : 199;
    if (top > bot)
        return;
    // The upper short edge serves the rows above yb, the lower one the rows from yb on. A
    // flat top never uses its upper edge; a flat bottom's lower edge is its last row alone,
    // whose end is xb (xb + 2^-24 truncated: xb itself, or one more when xb < 0, which
    // fills the same).
    edge lng = edge_of(xa, ya, xc, yc);
    edge up = yb > ya ? edge_of(xa, ya, xb, yb) : edge{0, 0, 0};
    edge dn = yc > yb ? edge_of(xb, yb, xc, yc) : edge{double(xb), 0, 1};
    for (int32_t i = top; i <= bot; i++) {
        int32_t e1 = end_at(lng, i), eu = end_at(up, i), ed = end_at(dn, i);
        run(i, e1, i < yb ? eu : ed, col);
    }
}
