// window_scale.cpp -- what the window's ways of scaling share: the rows of a picture that
// changed, the bands they are sent in, where each picture pixel lands, 32-bit rows.
#include "window_parts.h"

#include <algorithm>
#include <cstring>

namespace win {

// True when anything differs.
bool changed(const uint8_t *a, const uint8_t *b, row_span *rows) {
    bool any = false;
    for (int y = 0; y < scr_h; y++) {
        const uint8_t *p = a + y * scr_w, *q = b + y * scr_w;
        rows[y] = {0, 0};
        if (memcmp(p, q, scr_w) == 0)
            continue;
        int l = 0, r = scr_w;
        while (p[l] == q[l])
            l++;
        while (p[r - 1] == q[r - 1])
            r--;
        rows[y] = {l, r};
        any = true;
    }
    return any;
}

band_box band_of(const row_span *rows, int b0) {
    band_box b{scr_w, 0, -1, -1};
    for (int y = b0; y < b0 + band; y++)
        if (rows[y].x0 < rows[y].x1) {
            b.x0 = std::min(b.x0, rows[y].x0);
            b.x1 = std::max(b.x1, rows[y].x1);
            b.y1 = y + 1;
            if (b.y0 < 0)
                b.y0 = y;
        }
    return b;
}

// Where each picture column (row) begins in the area of n output pixels: start[i] is the
// first output pixel that samples picture pixel i or a later one, start[src] = n. Output
// pixels start[i] .. start[i + 1] - 1 all show picture pixel i (none when the area is
// smaller than the picture and sampling passes i by).
void starts(int n, int src, std::vector<int> &start) {
    start.assign(size_t(src) + 1, n);
    int k = 0;
    for (int o = 0; o < n; o++)
        for (int s = sample_at(o, n, src); k <= s; k++)
            start[size_t(k)] = o;
}

// The picture through lut into 32-bit pixel rows pitch bytes apart.
void put_32(void *px, int pitch, const uint8_t *mem, const uint32_t *lut) {
    for (int y = 0; y < scr_h; y++) {
        uint32_t *row = (uint32_t *)((uint8_t *)px + y * pitch);
        for (int x = 0; x < scr_w; x++)
            row[x] = lut[mem[y * scr_w + x]];
    }
}

}  // namespace win
