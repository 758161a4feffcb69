// term_sixel.cpp -- the picture as a sixel image, encoded straight from its palette: each
// distinct colour of the palette is one colour register, so nothing is quantised.
#include "term_pixels.h"

#include <cstring>

namespace {

// n image columns of one sixel: repeated with ! where that is shorter. At most 7 bytes
// for n < 100000.
char *put_run(char *o, char c, int n) {
    if (n >= 4) {
        *o++ = '!';
        o = put_num(o, n);
        *o++ = c;
    } else {
        for (int i = 0; i < n; i++)
            *o++ = c;
    }
    return o;
}

void setup(sixel_enc &e, int w, int h) {
    e.w = w;
    e.h = h;
    e.ys.resize(size_t(h));
    for (int j = 0; j < h; j++)
        e.ys[size_t(j)] = int((2L * j + 1) * 200 / (2L * h));  // nearest, at pixel centres
    e.seg_x.clear();
    e.seg_at.clear();
    for (int i = 0; i < w; i++) {
        int x = int((2L * i + 1) * 320 / (2L * w));
        if (e.seg_x.empty() || e.seg_x.back() != x) {
            e.seg_x.push_back(x);
            e.seg_at.push_back(i);
        }
    }
    size_t nseg = e.seg_x.size();
    e.seg_at.push_back(w);
    e.row.assign(6 * nseg, 0);
    e.cut.assign(nseg + 1, 0);
    size_t most = 6 * nseg;  // a span per group and run at most
    e.span_from.assign(most, 0);
    e.span_to.assign(most, 0);
    e.span_code.assign(most, 0);
    e.span_next.assign(most, 0);
    for (int16_t &s : e.slot)
        s = -1;
}

}  // namespace

void sixel_picture(sixel_enc &e, const uint8_t *mem, const pix_palette &p, int w, int h, std::string &out) {
    if (w < 1 || h < 1 || w > 65535 || h > 65535)
        return;
    if (e.w != w || e.h != h)
        setup(e, w, h);
    const int nseg = int(e.seg_x.size());
    const bool every = nseg == 320;  // each source column shown: rows are read in place

    // P2=1: pixels not painted keep what was there (all are painted); 1:1 pixels of w x h.
    size_t len = out.size();
    out.resize(len + 40);
    char *o = &out[len];
    static const char head[] = "\x1bP0;1;0q\"1;1;";
    memcpy(o, head, sizeof head - 1);
    o = put_num(o + sizeof head - 1, w);
    *o++ = ';';
    o = put_num(o, h);
    len = size_t(o - out.data());
    bool defined[256] = {};

    int16_t order[256];  // the band's colours in the order they first appear
    for (int y0 = 0; y0 < h; y0 += 6) {
        int nrow = h - y0 < 6 ? h - y0 : 6;
        // The band's rows grouped by the source row they show: one look per group.
        const uint8_t *src[6];
        uint8_t bits[6];
        int ng = 0;
        for (int k = 0; k < nrow; k++) {
            const uint8_t *r = mem + 320 * e.ys[size_t(y0 + k)];
            if (ng && src[ng - 1] == r) {
                bits[ng - 1] |= uint8_t(1 << k);
            } else {
                src[ng] = r;
                bits[ng++] = uint8_t(1 << k);
            }
        }
        // Each group's colours at the runs of image columns, and where any of them changes.
        const uint8_t *at[6];
        for (int g = 0; g < ng; g++) {
            if (every) {
                at[g] = src[g];
            } else {
                uint8_t *d = &e.row[size_t(g) * size_t(nseg)];
                for (int s = 0; s < nseg; s++)
                    d[s] = src[g][e.seg_x[size_t(s)]];
                at[g] = d;
            }
        }
        uint8_t *cut = e.cut.data();
        memset(cut + 1, 0, size_t(nseg - 1));
        for (int g = 0; g < ng; g++) {
            const uint8_t *a = at[g];
            for (int s = 1; s < nseg; s++)
                cut[s] |= uint8_t(a[s] != a[s - 1]);
        }
        cut[nseg] = 1;

        // Stretches where no group's colour changes: each colour in a stretch gets one span
        // of one sixel, kept in the colour's list.
        int nused = 0, nspan = 0;
        for (int s = 0; s < nseg;) {
            int t = s + 1;
            while (!cut[t])
                t++;
            int from = e.seg_at[size_t(s)], to = e.seg_at[size_t(t)];
            for (int g = 0; g < ng; g++) {
                int c = p.num[at[g][s]];
                int sl = e.slot[c];
                if (sl >= 0 && e.span_to[size_t(e.tail[sl])] == to) {
                    e.span_code[size_t(e.tail[sl])] |= bits[g];  // two groups, one colour
                    continue;
                }
                int k = nspan++;
                e.span_from[size_t(k)] = from;
                e.span_to[size_t(k)] = to;
                e.span_code[size_t(k)] = bits[g];
                e.span_next[size_t(k)] = -1;
                if (sl < 0) {
                    sl = e.slot[c] = int16_t(nused);
                    order[nused++] = int16_t(c);
                    e.head[sl] = k;
                } else {
                    e.span_next[size_t(e.tail[sl])] = k;
                }
                e.tail[sl] = k;
            }
            s = t;
        }

        // Each colour's line: 14 bytes at most for each span (a gap and a run), 36 for its
        // selection, definition, selection again and last run.
        out.resize(len + size_t(nspan) * 14 + size_t(nused) * 36 + 4);
        o = &out[len];
        for (int u = 0; u < nused; u++) {
            int c = order[u];
            int sl = e.slot[c];
            e.slot[c] = -1;
            if (u)
                *o++ = '$';  // back to the band's first column for the next colour
            *o++ = '#';
            o = put_num(o, c);
            if (!defined[c]) {
                // Registers take percentages: the nearest of 0 to 100 for each 8-bit channel.
                defined[c] = true;
                uint32_t v = p.colour[c];
                *o++ = ';';
                *o++ = '2';
                for (int sh = 16; sh >= 0; sh -= 8) {
                    *o++ = ';';
                    o = put_num(o, int(((v >> sh & 255) * 100 + 127) / 255));
                }
                // Selected again: xterm defines a register here but keeps drawing in the
                // one selected before (the first band of a picture came out green).
                *o++ = '#';
                o = put_num(o, c);
            }
            int end = 0, n = 0;
            char run = '?';
            for (int k = e.head[sl]; k >= 0; k = e.span_next[size_t(k)]) {
                int from = e.span_from[size_t(k)], to = e.span_to[size_t(k)];
                char ch = char(63 + e.span_code[size_t(k)]);
                if (from > end) {  // columns this colour leaves alone
                    if (run != '?') {
                        o = put_run(o, run, n);
                        run = '?';
                        n = 0;
                    }
                    n += from - end;
                }
                if (ch != run) {
                    o = put_run(o, run, n);
                    run = ch;
                    n = 0;
                }
                n += to - from;
                end = to;
            }
            o = put_run(o, run, n);
        }
        if (y0 + 6 < h)
            *o++ = '-';
        len = size_t(o - out.data());
    }
    out.resize(len);
    out += "\x1b\\";
}

char *put_num(char *o, unsigned long v) {
    char b[24];
    int n = 0;
    do
        b[n++] = char('0' + v % 10);
    while ((v /= 10) > 0);
    while (n)
        *o++ = b[--n];
    return o;
}

void put_num(std::string &s, unsigned long v) {
    char b[24];
    s.append(b, size_t(put_num(b, v) - b));
}
