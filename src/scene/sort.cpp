// sort.cpp -- qsrt: quicksort of the depth keys into descending order, iz carried along.
//
// The order it leaves equal keys in is what decides which of two faces at one depth is
// painted over the other, so every partition is kept exactly: the middle element's value as
// pivot, strict scans, an exchange also when lo = hi. The smaller side is sorted by a
// recursive call and the larger by looping, which bounds the depth at about log2 n and
// leaves the same result, since the two sides do not overlap.
//
// Every partition is done with bit masks. A scan of a partition reads only elements no
// exchange has touched yet (below hi for the upward scan, above lo for the downward one),
// except the one just exchanged, which stops it. So the k-th exchange pairs the k-th position
// from the left whose key is <= mid with the k-th position from the right whose key is
// >= mid, for as long as the first lies at or before the second; these pairs are disjoint.
// The masks of "key <= mid" and "key >= mid" are made once per partition, the second one
// reversed (bit j for the j-th position from the right), and the exchanges walk the two with
// a cursor each, taking the lowest set bit.
//
// The sort runs on a working copy that holds each key and its face number together in one
// 32-bit word (key above, face number below), so an exchange moves one word on each side;
// the two tables are written back from it at the end.
//
// A range that holds one key alone is finished at once: on equal keys every comparison has
// one outcome, so the steps move the face numbers by a permutation of the range's length
// alone, kept in a table. The masks show such a range (no key differs from mid), and they
// show it for a side before it is looked at: with no key above mid the left side holds mid
// alone, with none below it the right side does.
//
// Measured (bench_frame, the keys of 16 frames of each model at the format's limit): 46 us a
// sort for the torus's 3,640 faces, 44 for the knot's 3,600, 50 for the sphere's 3,480,
// against 119, 112 and 117 for the steps as they read (2.3 to 2.6 times).
#include "flatspin.h"

#include <cstddef>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The range being sorted, key << 16 | face number, and 64 words more: a short range's masks
// are made from the 64 words from its start, read on past its end and then cut off.
int32_t work[32768 + 64];

constexpr int short_max = 128;  // the longest range of one key finished by its table

// The keys of the 8 words b[0] ... b[7].
#if defined(__SSE2__)
inline __m128i keys8(const int32_t *b) {
    return _mm_packs_epi32(_mm_srai_epi32(_mm_loadu_si128((const __m128i *)b), 16),
                           _mm_srai_epi32(_mm_loadu_si128((const __m128i *)(b + 4)), 16));
}
#endif

inline int16_t key(int32_t w) {
    return int16_t(w >> 16);
}

// The "greater than" and "less than" bits of the keys of the 16 words b[0] ... b[15]
// against mid, bit k for b[k].
inline void cmp16(const int32_t *b, int16_t mid, uint64_t *gt, uint64_t *lt) {
#if defined(__SSE2__)
    __m128i m = _mm_set1_epi16(mid), x0 = keys8(b), x1 = keys8(b + 8);
    *gt = unsigned(_mm_movemask_epi8(_mm_packs_epi16(_mm_cmpgt_epi16(x0, m), _mm_cmpgt_epi16(x1, m))));
    *lt = unsigned(_mm_movemask_epi8(_mm_packs_epi16(_mm_cmplt_epi16(x0, m), _mm_cmplt_epi16(x1, m))));
#else
    uint64_t g = 0, l = 0;
    for (int k = 0; k < 16; k++) {
        g |= uint64_t(key(b[k]) > mid) << k;
        l |= uint64_t(key(b[k]) < mid) << k;
    }
    *gt = g;
    *lt = l;
#endif
}

inline uint64_t reverse(uint64_t x) {
    x = __builtin_bswap64(x);
    x = (x >> 4 & 0x0f0f0f0f0f0f0f0full) | (x & 0x0f0f0f0f0f0f0f0full) << 4;
    x = (x >> 2 & 0x3333333333333333ull) | (x & 0x3333333333333333ull) << 2;
    return (x >> 1 & 0x5555555555555555ull) | (x & 0x5555555555555555ull) << 1;
}

inline void swap2(int32_t *k, ptrdiff_t l, ptrdiff_t h) {
    int32_t t = k[l], u = k[h];
    k[l] = u;
    k[h] = t;
}

// The scans' final places from the last exchanged pair pl, ph and the next candidate pair
// l, h (l > h): either the last exchange crossed them, or the scans ran on until each met
// the element just exchanged at the other's place or a candidate of its own.
inline void finish(ptrdiff_t pl, ptrdiff_t ph, ptrdiff_t l, ptrdiff_t h, int *plo, int *phi) {
    bool crossed = ph - pl < 2;
    ptrdiff_t lo = l < ph ? l : ph, hi = h > pl ? h : pl;
    *plo = int(crossed ? pl + 1 : lo);
    *phi = int(crossed ? ph - 1 : hi);
}

// What a partition leaves: 0 when every key equals mid and it did nothing; done when it
// finished the range itself; else split, and one_left / one_right when that side holds mid
// alone (no key above, or below, mid).
constexpr int split = 1, one_left = 2, one_right = 4, done = 8;

// Keys all equal: every scan stops at once, so a partition exchanges the two ends and then
// each next pair inward (reversing the range; its middle element with itself when the length
// is odd), and leaves two sides of n / 2 each to sort the same way. The face numbers are so
// moved by a fixed permutation of the range's length alone: perm[n] lists, for each position,
// the position whose face number the steps leave there.
int16_t perm_store[(short_max + 1) * (short_max + 2) / 2];
int16_t *perm[short_max + 1];

void equal_keys(int16_t *o, int n) {
    for (int l = 0, h = n - 1; l < h; l++, h--) {
        int16_t t = o[l];
        o[l] = o[h];
        o[h] = t;
    }
    if (n / 2 > 1) {
        equal_keys(o, n / 2);
        equal_keys(o + n - n / 2, n / 2);
    }
}

void make_perms() {
    int16_t *at = perm_store;
    for (int n = 1; n <= short_max; n++) {
        perm[n] = at;
        for (int k = 0; k < n; k++)
            at[k] = int16_t(k);
        equal_keys(at, n);
        at += n;
    }
}

void apply_perm(int32_t *o, int n) {
    if (n <= 3) {  // the steps exchange the two ends once
        int32_t t = o[0];
        o[0] = o[n - 1];
        o[n - 1] = t;
        return;
    }
    int32_t t[short_max];
    const int16_t *q = perm[n];
    for (int k = 0; k < n; k++)
        t[k] = o[q[k]];
    memcpy(o, t, size_t(n) * 4);
}

// The "greater than" and "less than" bits of the keys of k[0] ... k[n - 1] against v, for
// n of 2 ... 63: with SSE2 from the 64 words from k, read on past the range and cut off.
inline void short_masks(const int32_t *k, int n, int16_t v, uint64_t *pgt, uint64_t *plt) {
    uint64_t gt = 0, lt = 0;
#if defined(__SSE2__)
    uint64_t g1, l1, g2, l2, g3, l3, all = (uint64_t(1) << n) - 1;
    cmp16(k, v, &gt, &lt);
    cmp16(k + 16, v, &g1, &l1);
    cmp16(k + 32, v, &g2, &l2);
    cmp16(k + 48, v, &g3, &l3);
    gt = (gt | g1 << 16 | g2 << 32 | g3 << 48) & all;
    lt = (lt | l1 << 16 | l2 << 32 | l3 << 48) & all;
#else
    for (int j = 0; j < n; j++) {
        gt |= uint64_t(key(k[j]) > v) << j;
        lt |= uint64_t(key(k[j]) < v) << j;
    }
#endif
    *pgt = gt;
    *plt = lt;
}

// A range of 2 ... 63 that holds two keys alone; bit i of x set where o[i] holds the larger.
// The steps look at nothing but which of the two each position holds, so the partitions run
// on those bits, no mask read from the keys again. With mid the larger key the left side
// holds it alone, with mid the smaller one the right side does: that side is finished by its
// table, the other partitioned next.
void sort_two(int32_t *o, int n, uint64_t x) {
    int s = 0, e = n - 1;  // the part still holding both keys
    while (s < e) {
        int m = e - s + 1;
        uint64_t all = (uint64_t(1) << m) - 1, a = x >> s & all;
        if (!a || a == all) {
            apply_perm(o + s, m);
            break;
        }
        bool mid_big = a >> ((m - 1) / 2) & 1;
        uint64_t le = (mid_big ? all : all & ~a) | uint64_t(1) << m;
        uint64_t ge = reverse(mid_big ? a : all) >> (64 - m) | uint64_t(1) << m;
        int32_t *q = o + s;
        ptrdiff_t l = __builtin_ctzll(le), h = m - 1 - __builtin_ctzll(ge), pl, ph;
        uint64_t flip = 0;  // the pairs exchanged whose bits differ
        do {
            swap2(q, l, h);
            uint64_t d = (a >> l ^ a >> h) & 1;
            flip |= d << l | d << h;
            pl = l;
            ph = h;
            le &= le - 1;
            ge &= ge - 1;
            l = __builtin_ctzll(le);
            h = m - 1 - __builtin_ctzll(ge);
        } while (l <= h);
        int lo, hi;
        finish(pl, ph, l, h, &lo, &hi);
        x ^= flip << s;
        int at = mid_big ? 0 : lo, len = mid_big ? hi + 1 : m - lo;
        if (len > 1)
            apply_perm(q + at, len);
        e = mid_big ? e : s + hi;
        s = mid_big ? s + lo : s;
    }
}

// Short ranges, 2 ... 63 elements: one word per mask, a bit at n in each for "none left".
int part_word(int32_t *k, int n, int16_t mid, int *plo, int *phi) {
    uint64_t gt, lt, all = (uint64_t(1) << n) - 1;
    short_masks(k, n, mid, &gt, &lt);
    if (!(gt | lt))
        return 0;
    if (!gt || !lt) {  // mid is the largest or the smallest key: two keys if the rest are one
        uint64_t rest = gt | lt, g2, l2;
        short_masks(k, n, key(k[__builtin_ctzll(rest)]), &g2, &l2);
        if ((~(g2 | l2) & all) == rest) {
            sort_two(k, n, gt ? gt : ~lt & all);
            return done;
        }
    }
    uint64_t le = (~gt & all) | uint64_t(1) << n;
    uint64_t ge = reverse(~lt & all) >> (64 - n) | uint64_t(1) << n;
    ptrdiff_t l = __builtin_ctzll(le), h = n - 1 - __builtin_ctzll(ge), pl, ph;
    do {  // the first pair always exchanges: mid's own element is in both masks
        swap2(k, l, h);
        pl = l;
        ph = h;
        le &= le - 1;
        ge &= ge - 1;
        l = __builtin_ctzll(le);
        h = n - 1 - __builtin_ctzll(ge);
    } while (l <= h);
    finish(pl, ph, l, h, plo, phi);
    return split | (gt ? 0 : one_left) | (lt ? 0 : one_right);
}

constexpr int words = 32768 / 64 + 2;
uint64_t le[words], gr[words];  // le[w]: positions 64 w + i; gr[w]: positions n - 1 - 64 w - i
uint64_t gf[words + 1];         // gf[w + 1]: "key >= mid" of positions 64 w + i; gf[0] stays 0

// The masks of a long range against mid: le[w] "key <= mid" of positions 64 w + i, gf[w + 1]
// "key >= mid" of the same; *pg and *ps: whether any key lies above mid, and any below.
inline void long_masks(const int32_t *k, int n, int16_t mid, uint64_t *pg, uint64_t *ps) {
    int nw = (n + 63) >> 6;
    uint64_t anyg = 0, anys = 0, g0, s0, g1, s1, g2, s2, g3, s3;
    for (int w = 0; w < nw - 1; w++) {
        const int32_t *b = k + (w << 6);
        cmp16(b, mid, &g0, &s0);
        cmp16(b + 16, mid, &g1, &s1);
        cmp16(b + 32, mid, &g2, &s2);
        cmp16(b + 48, mid, &g3, &s3);
        uint64_t g = g0 | g1 << 16 | g2 << 32 | g3 << 48, s = s0 | s1 << 16 | s2 << 32 | s3 << 48;
        anyg |= g;
        anys |= s;
        le[w] = ~g;
        gf[w + 1] = ~s;
    }
    {  // the last word: its sixteens end at n at the latest (reading on past n, into words
       // just exchanged, measured slower)
        int b = (nw - 1) << 6, r = n - b;
        uint64_t g = 0, s = 0;
        for (int c = 0; c < 64; c += 16) {
            int at = b + c < n - 16 ? b + c : n - 16, sh = at - b;
            cmp16(k + at, mid, &g0, &s0);
            g |= sh >= 0 ? g0 << sh : g0 >> -sh;
            s |= sh >= 0 ? s0 << sh : s0 >> -sh;
        }
        uint64_t all = r == 64 ? ~uint64_t(0) : (uint64_t(1) << r) - 1;
        g &= all;
        s &= all;
        anyg |= g;
        anys |= s;
        le[nw - 1] = ~g & all;
        gf[nw] = ~s & all;
    }
    *pg = anyg;
    *ps = anys;
}

// gr from gf, and a stop past the last word of le and of gr.
inline void reversed_masks(int n) {
    int nw = (n + 63) >> 6;
    // gr[j]: the 64 positions that end at n - 1 - 64 j, reversed; in gf they lie at the
    // shift n mod 64 from a word's start
    int sh = n & 63, q = (n - sh) >> 6;
    for (int j = 0; j < nw; j++) {
        int w = q - 1 - j + (sh ? 1 : 0);  // gf[w] holds the window's low part
        uint64_t x = sh ? gf[w] >> sh | gf[w + 1] << (64 - sh) : gf[w + 1];
        gr[j] = reverse(x);
    }
    le[nw] = 1;  // past every candidate from the right
    gr[nw] = 1;  // before every candidate from the left
}

// The exchanges of a long range, its masks made: the cursors walk le from the left and gr from
// the right, each taking the lowest set bit, until they cross.
inline void long_exchanges(int32_t *k, int n, int *plo, int *phi) {
    const uint64_t *wl = le, *wh = gr;
    ptrdiff_t bl = 0, bh = n - 1;
    uint64_t ml = *wl, mh = *wh;
    while (!ml) {
        ml = *++wl;
        bl += 64;
    }
    while (!mh) {
        mh = *++wh;
        bh -= 64;
    }
    ptrdiff_t l = bl + __builtin_ctzll(ml), h = bh - __builtin_ctzll(mh), pl, ph;
    do {
        swap2(k, l, h);
        pl = l;
        ph = h;
        ml &= ml - 1;
        mh &= mh - 1;
        while (!ml) {
            ml = *++wl;
            bl += 64;
        }
        while (!mh) {
            mh = *++wh;
            bh -= 64;
        }
        l = bl + __builtin_ctzll(ml);
        h = bh - __builtin_ctzll(mh);
    } while (l <= h);
    finish(pl, ph, l, h, plo, phi);
}

// Long ranges, 64 elements or more; a range of one key is split too when it is longer than
// short_max.
int part_long(int32_t *k, int n, int16_t mid, int *plo, int *phi) {
    uint64_t anyg, anys;
    long_masks(k, n, mid, &anyg, &anys);
    if (!(anyg | anys) && n <= short_max)
        return 0;
    reversed_masks(n);
    long_exchanges(k, n, plo, phi);
    return split | (anyg ? 0 : one_left) | (anys ? 0 : one_right);
}

// Ranges of 2 ... 63, and all their parts.
void sort_short(int32_t *a, int ilo, int ihi) {
    while (ilo < ihi) {
        int n = ihi - ilo + 1, lo, hi;  // lo, hi: from ilo
        int16_t mid = key(a[(ilo + ihi) / 2]);  // a copy: the element itself may move away
        int r = part_word(a + ilo, n, mid, &lo, &hi);
        if (r == done)
            return;
        if (!r) {
            apply_perm(a + ilo, n);
            return;
        }
        if (r & one_left) {
            if (hi > 0)
                apply_perm(a + ilo, hi + 1);
            hi = 0;
        }
        if (r & one_right) {
            if (lo < n - 1)
                apply_perm(a + ilo + lo, n - lo);
            lo = n - 1;
        }
        lo += ilo;
        hi += ilo;
        if (hi - ilo < ihi - lo) {
            if (ilo < hi)
                sort_short(a, ilo, hi);
            ilo = lo;
        } else {
            if (lo < ihi)
                sort_short(a, lo, ihi);
            ihi = hi;
        }
    }
}

void sort_range(int32_t *a, int ilo, int ihi) {
    while (ilo < ihi) {
        int n = ihi - ilo + 1, lo, hi;  // lo, hi: from ilo
        if (n < 64) {
            sort_short(a, ilo, ihi);
            return;
        }
        int16_t mid = key(a[(ilo + ihi) / 2]);  // a copy: the element itself may move away
        int r = part_long(a + ilo, n, mid, &lo, &hi);
        if (!r) {
            apply_perm(a + ilo, n);
            return;
        }
        if ((r & one_left) && hi < short_max) {
            if (hi > 0)
                apply_perm(a + ilo, hi + 1);
            hi = 0;
        }
        if ((r & one_right) && n - lo <= short_max) {
            if (lo < n - 1)
                apply_perm(a + ilo + lo, n - lo);
            lo = n - 1;
        }
        lo += ilo;
        hi += ilo;
        if (hi - ilo < ihi - lo) {
            if (ilo < hi)
                sort_range(a, ilo, hi);
            ilo = lo;
        } else {
            if (lo < ihi)
                sort_range(a, lo, ihi);
            ihi = hi;
        }
    }
}

// The keys and face numbers of n positions into the working copy, and back.
void pack(const int16_t *a, const int16_t *o, int n) {
    int j = 0;
#if defined(__SSE2__)
    for (; j + 8 <= n; j += 8) {
        __m128i x = _mm_loadu_si128((const __m128i *)(a + j)), y = _mm_loadu_si128((const __m128i *)(o + j));
        _mm_storeu_si128((__m128i *)(work + j), _mm_unpacklo_epi16(y, x));
        _mm_storeu_si128((__m128i *)(work + j + 4), _mm_unpackhi_epi16(y, x));
    }
#endif
    for (; j < n; j++)
        work[j] = int32_t(uint32_t(uint16_t(a[j])) << 16 | uint16_t(o[j]));
}

void unpack(int16_t *a, int16_t *o, int n) {
    int j = 0;
#if defined(__SSE2__)
    for (; j + 8 <= n; j += 8) {
        __m128i x = _mm_loadu_si128((const __m128i *)(work + j));
        __m128i y = _mm_loadu_si128((const __m128i *)(work + j + 4));
        _mm_storeu_si128((__m128i *)(a + j), _mm_packs_epi32(_mm_srai_epi32(x, 16), _mm_srai_epi32(y, 16)));
        _mm_storeu_si128((__m128i *)(o + j), _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(x, 16), 16),
                                                             _mm_srai_epi32(_mm_slli_epi32(y, 16), 16)));
    }
#endif
    for (; j < n; j++) {
        a[j] = key(work[j]);
        o[j] = int16_t(work[j]);
    }
}

}  // namespace

void qsrt(int16_t *a, int16_t ilo, int16_t ihi) {
    if (!perm[1])
        make_perms();
    if (ilo >= ihi)
        return;
    int n = ihi - ilo + 1;
    pack(a + ilo, iz + ilo, n);
    sort_range(work, 0, n - 1);
    unpack(a + ilo, iz + ilo, n);
}
