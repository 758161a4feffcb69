// triangle.cpp -- fills one triangle in screen coordinates with one palette index into vb.
//
// Rows are stepped from the top vertex to the bottom one; each row's run runs from the long
// edge (a to c) to the short edges (a to b above row yb, b to c from row yb on), each end
// being (x_p (y_q - y_p) + (i - y_p)(x_q - x_p)) / (y_q - y_p) truncated toward zero. Runs are
// half-open: the column of the larger end is never filled. Only rows 1 to 199 and columns 1
// to 319 are ever written.
//
// Small triangles, wholly inside the window and at most 16 columns wide (nearly every face of
// a detailed model), take a path of their own in integers, argued beside it. Any other
// triangle has its rows and runs cut to the window beforehand (the same pixels as testing
// every pixel of every row on its own) and each edge's end stepped in double instead of
// dividing: at its first row the end is x_p + 2^-24, and each row adds
// s = (x_q - x_p) (1 / d). The exact end x_p + t (x_q - x_p) / d never exceeds 2^16 in size,
// so after t <= 199 steps the rounding errors (below 2^-37 each, from s and from every
// addition) stay below 2^-28: an exact quotient k comes out in (k, k + 2^-23) and any other
// at least 1 / d - 2^-23 > 0 short of the next whole number, so truncation gives the quotient
// truncated. A negative quotient may come out one higher, but any end below column 1 fills
// the same pixels.
//
// The compiler is kept from branching on the data (the smaller of two columns, which edge
// ends a row): on these triangles a mispredicted branch costs more than a row.
//
// Measured (bench_frame): the faces of 16 frames of the torus at the format's limit filled in
// 65 us a frame, those of the sphere in 50, against 136 and 117 pixel by pixel; two large
// triangles in 2.9 us against 189.
#include "flatspin.h"

#include <cstring>

namespace {

// 1 / d, correctly rounded, for the edges of the triangles that are not small.
constexpr auto recips = [] {
    struct {
        double v[1024];
    } r{};
    for (int d = 1; d < 1024; d++)
        r.v[d] = 1.0 / d;
    return r;
}();

// 2^20 / d, correctly rounded, for the edges of triangles inside the window; 0 for d = 0.
constexpr auto scale = [] {
    struct {
        double v[256];
    } r{};
    for (int d = 1; d < 256; d++)
        r.v[d] = 1048576.0 / d;
    return r;
}();

// 16 bytes 0, then 16 bytes 0xff: the 16 bytes from byte 16 - r on mark bytes r ... 15, and
// the 16 from byte n on mark the last n.
alignas(32) constexpr unsigned char marks[32] = {0,    0,    0,    0,    0,    0,    0,    0,
                                                 0,    0,    0,    0,    0,    0,    0,    0,
                                                 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                                 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

// 16 bytes as one value (a vector register where the target has one).
typedef unsigned char b16 __attribute__((vector_size(16)));

inline b16 load16(const void *p) {
    b16 v;
    memcpy(&v, p, 16);
    return v;
}
inline void store16(void *p, b16 v) { memcpy(p, &v, 16); }
inline b16 spread(unsigned char col) { return b16{} + col; }

// The 16 bytes at p, set to the colour where the mask is set and kept elsewhere.
inline void merge16(unsigned char *p, b16 pat, b16 m) { store16(p, load16(p) ^ ((load16(p) ^ pat) & m)); }

// The smaller and the larger of two values below 2^30 in size, by arithmetic.
inline int32_t lo_of(int32_t a, int32_t b) {
    int32_t d = a - b;
    return b + (d & (d >> 31));
}
inline int32_t hi_of(int32_t a, int32_t b) {
    int32_t d = a - b;
    return a - (d & (d >> 31));
}

// The step of the end of the edge from (xp, yp) to (xq, yq), yp < yq, per row.
inline double step_of(int32_t xp, int32_t yp, int32_t xq, int32_t yq) {
    int32_t d = yq - yp;
    return double(xq - xp) * (d < 1024 ? recips.v[d] : 1.0 / d);
}

// Columns lo ... hi - 1 of row, lo <= hi, both in 1 ... 320, the row one of 1 ... 199. A run
// shorter than 16 merges the colour into the 16 bytes that end at its end, under a mask of its
// last n bytes (those bytes lie in the buffer: the row starts 320 bytes in); a longer one is
// stored whole, the last 16 bytes overlapping the ones before.
inline void span(unsigned char *row, int32_t lo, int32_t hi, b16 pat) {
    int32_t n = hi - lo;
    if (n >= 16) {
        for (int32_t k = lo; k < hi - 16; k += 16)
            store16(row + k, pat);
        store16(row + hi - 16, pat);
        return;
    }
    merge16(row + hi - 16, pat, load16(marks + n));
}

// Columns e1 ... e2 - 1 or e2 ... e1 - 1 of row (1 ... 199 of the buffer), cut to columns
// 1 ... 319; a run wholly outside them stores nothing.
inline void run(unsigned char *row, int32_t e1, int32_t e2, b16 pat) {
    int32_t lo = e1 < e2 ? e1 : e2, hi = e1 < e2 ? e2 : e1;
    lo = lo < 1 ? 1 : lo > 320 ? 320 : lo;
    hi = hi < lo ? lo : hi > 320 ? 320 : hi;
    span(row, lo, hi, pat);
}

// A triangle of two rows or more inside rows 1 ... 199 and columns 1 ... 320, its columns
// spanning at most 16, in integers: the end of an edge of d rows at its row t is X / 2^20
// rounded down, X stepped exactly from x_p 2^20 + d + 1 by S, the step (x_q - x_p) 2^20 / d
// computed in double and truncated (|S - exact| < 1 + 2^-23: 2^20 / d and the product are
// rounded once each, and |S| < 2^25). For 0 <= t <= d, X - 2^20 (exact end) then lies in
// (0, 2d + 2); an exact end that is not whole is at least 1 / d short of the next whole number,
// and d (2d + 2) < 2^20 for d <= 198, so X / 2^20 rounds down to the exact end rounded down:
// its truncation, as the exact end is at least 1.
//
// Every run then lies in the 16 columns from base on, and its mask marks the columns at or past
// exactly one of its ends, so the ends need no ordering. What is stepped is c 2^20 + 2^20 - 1 - X,
// c = 16 + base, which shifted down gives c minus the end: the offset of that end's mask in
// marks. The edge b to c is stepped from row ya on, continued backward from b (exact in
// integers, and far inside 64 bits); rows above yb take the edge a to b instead.
inline void narrow(int32_t xa, int32_t ya, int32_t xb, int32_t yb, int32_t xc, int32_t yc, int32_t xmin,
                   unsigned char col) {
    b16 pat = spread(col);
    int32_t dl = yc - ya, du = yb - ya, dd = yc - yb, base = xmin < 304 ? xmin : 304;
    int64_t sl = int64_t(double(xc - xa) * scale.v[dl]), su = int64_t(double(xb - xa) * scale.v[du]),
            sd = int64_t(double(xc - xb) * scale.v[dd]);
    int64_t k = int64_t(17 + base) * 1048576 - 1;
    int64_t vl = k - int64_t(xa) * 1048576 - (dl + 1), vu = k - int64_t(xa) * 1048576 - (du + 1),
            vd = k - int64_t(xb) * 1048576 - (dd + 1) + du * sd;
    unsigned char *row = vb + ya * 320 + base;
    for (int64_t t = -du; t <= dd; t++, row += 320) {
        int64_t vs = vd ^ ((vu ^ vd) & (t >> 63));  // a to b above row yb
        merge16(row, pat, load16(marks + (vl >> 20)) ^ load16(marks + (vs >> 20)));
        vl -= sl;
        vu -= su;
        vd -= sd;
    }
}

// The rows top ... bot of any other triangle, long edge and short edges stepped in double as
// described above. With inside set, every corner lies in columns 1 ... 320, and so do the run
// ends: they need ordering but no cutting.
template <bool inside>
void rows(int32_t xa, int32_t ya, int32_t xb, int32_t yb, int32_t xc, int32_t yc, int32_t top, int32_t bot,
          unsigned char col) {
    const double eps = 0x1p-24;
    b16 pat = spread(col);
    double sl = step_of(xa, ya, xc, yc), vl = (xa + eps) + double(top - ya) * sl;
    unsigned char *row = vb + top * 320;
    int32_t i = top;
    auto one = [&](double vs) {
        int32_t e1 = int32_t(vl), e2 = int32_t(vs);
        if (inside)
            span(row, lo_of(e1, e2), hi_of(e1, e2), pat);
        else
            run(row, e1, e2, pat);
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
    int32_t xmin = lo_of(lo_of(xa, xb), xc), xmax = hi_of(hi_of(xa, xb), xc);
    if (((ya - 1) | (199 - yc) | (yc - ya - 1) | (xmin - 1) | (320 - xmax) | (16 - (xmax - xmin))) >= 0) {
        narrow(xa, ya, xb, yb, xc, yc, xmin, col);
        return;
    }
    if (ya == yc) {
        // All three on one row: the half-open run from the smallest column to the largest,
        // as every other row is filled.
        if (ya >= 1 && ya < 200)
            run(vb + ya * 320, xa, xc, spread(col));
        return;
    }
    int32_t top = ya > 1 ? ya : 1, bot = yc < 199 ? yc : 199;
    if (top > bot)
        return;
    if (xmin >= 1 && xmax <= 320)
        rows<true>(xa, ya, xb, yb, xc, yc, top, bot, col);
    else
        rows<false>(xa, ya, xb, yb, xc, yc, top, bot, col);
}
