// tri_literal.cpp -- the triangle fill rules transcribed step by step: every row from the top
// vertex to the bottom one, both run ends by the edge formulas (64-bit, so exact for every
// 16-bit corner), every pixel of the half-open run tested against the window on its own.
//
// Rows and columns are stepped in full, so a triangle far larger than the window costs its
// whole extent: a reference for correctness and the baseline of the benchmarks, not a filler.
#include "tri_literal.h"

#include "flatspin.h"

void tri_literal(int16_t x1, int16_t y1, int16_t x2, int16_t y2, int16_t x3, int16_t y3,
                 unsigned char col) {
    int16_t sl;
    if (y2 < y1) {
        if (y2 < y3) {
            sl = x1; x1 = x2; x2 = sl;
            sl = y1; y1 = y2; y2 = sl;
        } else {
            sl = x1; x1 = x3; x3 = sl;
            sl = y1; y1 = y3; y3 = sl;
        }
    } else {
        if (y1 > y3) {
            sl = x1; x1 = x3; x3 = sl;
            sl = y1; y1 = y3; y3 = sl;
        }
    }
    if (y3 < y2) {
        sl = x2; x2 = x3; x3 = sl;
        sl = y2; y2 = y3; y3 = sl;
    }
    int64_t xa = x1, ya = y1, xb = x2, yb = y2, xc = x3, yc = y3;
    if (ya == yc) {
        // The single row: the half-open run from the smallest column to the largest.
        int64_t lo = xa, hi = xa;
        if (xb < lo) lo = xb;
        if (xc < lo) lo = xc;
        if (xb > hi) hi = xb;
        if (xc > hi) hi = xc;
        for (int64_t j = lo; j < hi; j++)
            if (ya > 0 && j > 0 && ya < 200 && j < 320)
                vb[ya * 320 + j] = col;
        return;
    }
    for (int64_t i = ya; i <= yc; i++) {
        int64_t xs1 = (xa * (yc - ya) + (i - ya) * (xc - xa)) / (yc - ya);
        int64_t xs2;
        if (i < yb)
            xs2 = (xa * (yb - ya) + (i - ya) * (xb - xa)) / (yb - ya);
        else if (yb == yc)
            xs2 = xb;
        else
            xs2 = (xb * (yc - yb) + (i - yb) * (xc - xb)) / (yc - yb);
        int64_t from, to;
        if (xs2 > xs1) {
            from = xs1;
            to = xs2;
        } else {
            from = xs2;
            to = xs1;
        }
        for (int64_t j = from; j < to; j++)
            if (i > 0 && j > 0 && i < 200 && j < 320)
                vb[i * 320 + j] = col;
    }
}
