// sort.cpp -- qsrt: quicksort of the depth keys into descending order, iz carried along.
//
// The order it leaves equal keys in is what decides which of two faces at one depth is
// painted over the other, so the steps are kept exactly: the middle element's value as
// pivot, strict scans, an exchange also when lo = hi. The smaller side is sorted by a
// recursive call and the larger by looping, which bounds the depth at about log2 n and
// leaves the same result, since the two sides do not overlap.
//
// Every partition is done with bit masks. A scan of a partition reads only elements no
// exchange has touched yet (below hi for the upward scan, above lo for the downward one),
// except the one just exchanged, which stops it. So the k-th exchange pairs the k-th position
// from the left whose key is <= mid with the k-th position from the right whose key is
// >= mid, for as long as the first lies at or before the second; these pairs are disjoint.
// The masks of "key <= mid" and "key >= mid" are made once per partition, and the exchanges
// walk them with one cursor from each end, taking the next set bit in each.
//
// A short range that holds one key alone is finished at once: on equal keys every comparison
// has one outcome, so the steps move the face numbers by a permutation of the range's length
// alone, kept in a table made by the steps themselves. The masks show such a range: no key
// differs from mid.
#include "flatspin.h"

#include <cstddef>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The "greater than" and "less than" bits of the 16 keys b[0] ... b[15] against mid.
inline void cmp16(const int16_t *b, int16_t mid, unsigned *gt, unsigned *lt) {
#if defined(__SSE2__)
    __m128i m = _mm_set1_epi16(mid);
    __m128i x0 = _mm_loadu_si128((const __m128i *)b);
    __m128i x1 = _mm_loadu_si128((const __m128i *)(b + 8));
    *gt = unsigned(_mm_movemask_epi8(_mm_packs_epi16(_mm_cmpgt_epi16(x0, m), _mm_cmpgt_epi16(x1, m))));
    *lt = unsigned(_mm_movemask_epi8(_mm_packs_epi16(_mm_cmplt_epi16(x0, m), _mm_cmplt_epi16(x1, m))));
#else
    unsigned g = 0, l = 0;
    for (int k = 0; k < 16; k++) {
        g |= unsigned(b[k] > mid) << k;
        l |= unsigned(b[k] < mid) << k;
    }
    *gt = g;
    *lt = l;
#endif
}

// The same for 8 keys: the "greater than" bits in bits 0 ... 7, "less than" in 8 ... 15.
inline unsigned cmp8(const int16_t *b, int16_t mid) {
#if defined(__SSE2__)
    __m128i m = _mm_set1_epi16(mid);
    __m128i x = _mm_loadu_si128((const __m128i *)b);
    return unsigned(_mm_movemask_epi8(_mm_packs_epi16(_mm_cmpgt_epi16(x, m), _mm_cmplt_epi16(x, m))));
#else
    unsigned r = 0;
    for (int k = 0; k < 8; k++)
        r |= unsigned(b[k] > mid) << k | unsigned(b[k] < mid) << (k + 8);
    return r;
#endif
}

inline uint64_t reverse(uint64_t x) {
    x = __builtin_bswap64(x);
    x = (x >> 4 & 0x0f0f0f0f0f0f0f0full) | (x & 0x0f0f0f0f0f0f0f0full) << 4;
    x = (x >> 2 & 0x3333333333333333ull) | (x & 0x3333333333333333ull) << 2;
    return (x >> 1 & 0x5555555555555555ull) | (x & 0x5555555555555555ull) << 1;
}

inline void swap2(int16_t *k, int16_t *o, ptrdiff_t l, ptrdiff_t h) {
    int16_t t = k[l];
    k[l] = k[h];
    k[h] = t;
    t = o[l];
    o[l] = o[h];
    o[h] = t;
}

// The scans' final places from the last exchanged pair pl, ph and the next candidate pair
// l, h (l > h): either the last exchange crossed them, or the scans ran on until each met
// the element just exchanged at the other's place or a candidate of its own.
inline void finish(int pl, int ph, int l, int h, int *plo, int *phi) {
    if (ph - pl < 2) {
        *plo = pl + 1;
        *phi = ph - 1;
    } else {
        *plo = l < ph ? l : ph;
        *phi = h > pl ? h : pl;
    }
}

// Short ranges, 2 ... 63 elements: one word per mask. The "key >= mid" mask is reversed
// (bit j for position n - 1 - j) so that both cursors take the lowest set bit; a bit at n in
// each marks "none left". Returns false, doing nothing, when every key equals mid.
__attribute__((noinline)) bool part_word(int16_t *k, int16_t *o, int n, int16_t mid, int *plo, int *phi) {
    uint64_t gt = 0, lt = 0;
    if (n >= 8) {
        int j = 0;
        for (; j + 8 <= n; j += 8) {
            uint64_t r = cmp8(k + j, mid);
            gt |= (r & 0xff) << j;
            lt |= (r >> 8) << j;
        }
        if (j < n) {
            uint64_t r = cmp8(k + n - 8, mid);  // overlaps the chunk before: same bits again
            gt |= (r & 0xff) << (n - 8);
            lt |= (r >> 8) << (n - 8);
        }
    } else {
        for (int j = 0; j < n; j++) {
            gt |= uint64_t(k[j] > mid) << j;
            lt |= uint64_t(k[j] < mid) << j;
        }
    }
    if (!(gt | lt))
        return false;
    uint64_t all = (uint64_t(1) << n) - 1;
    uint64_t le = (~gt & all) | uint64_t(1) << n;
    uint64_t ge = reverse(~lt & all) >> (64 - n) | uint64_t(1) << n;
    int l = __builtin_ctzll(le), h = n - 1 - __builtin_ctzll(ge), pl, ph;
    do {  // the first pair always exchanges: mid's own element is in both masks
        swap2(k, o, l, h);
        pl = l;
        ph = h;
        le &= le - 1;
        ge &= ge - 1;
        l = __builtin_ctzll(le);
        h = n - 1 - __builtin_ctzll(ge);
    } while (l <= h);
    finish(pl, ph, l, h, plo, phi);
    return true;
}

constexpr int words = 65536 / 64 + 2;
uint64_t le[words], gr[words];  // le[w]: positions 64 w ... 64 w + 63; gr[w]: n - 1 - 64 w down

// The mask word of the 64 keys k[b] ... k[b + 63] (of n, those at n and above left 0): bit i
// for k[b + i] > mid in *g, < mid in *s. The keys past the last whole 16 are taken as the 16
// ending at n or, below 0 ... 15, starting at 0, so that no key outside the range is read.
inline void word_bits(const int16_t *k, int n, int b, int16_t mid, uint64_t *g, uint64_t *s) {
    uint64_t x = 0, y = 0;
    unsigned cg, cl;
    int j = b < 0 ? 0 : b;
    for (; j < b + 64 && j + 16 <= n; j += 16) {
        cmp16(k + j, mid, &cg, &cl);
        x |= uint64_t(cg) << (j - b);
        y |= uint64_t(cl) << (j - b);
    }
    if (j < b + 64 && j < n) {
        int at = n - 16;
        cmp16(k + at, mid, &cg, &cl);
        int sh = at - b;
        x |= sh >= 0 ? uint64_t(cg) << sh : uint64_t(cg) >> -sh;
        y |= sh >= 0 ? uint64_t(cl) << sh : uint64_t(cl) >> -sh;
    }
    *g = x;
    *s = y;
}

// Long ranges, 64 elements or more. The "key >= mid" words run from the range's end down,
// each reversed, so that both cursors take the lowest set bit of their word; a bit past the
// last word of each marks "none left". Returns false, doing nothing, when every key equals
// mid and the range is short enough for the tables below.
__attribute__((noinline)) bool part_long(int16_t *k, int16_t *o, int n, int16_t mid, int *plo, int *phi, int short_max) {
    int nw = (n + 63) >> 6;
    uint64_t any = 0, g, s;
    for (int w = 0; w < nw; w++) {
        int b = w << 6;
        word_bits(k, n, b, mid, &g, &s);
        uint64_t all = n - b >= 64 ? ~uint64_t(0) : (uint64_t(1) << (n - b)) - 1;
        any |= g | s;
        le[w] = ~g & all;
    }
    if (!any && n <= short_max)
        return false;
    for (int w = 0; w < nw; w++) {
        int b = n - 64 - (w << 6);  // bit i: position b + i
        word_bits(k, n, b, mid, &g, &s);
        uint64_t all = b >= 0 ? ~uint64_t(0) : ~uint64_t(0) << -b;
        gr[w] = reverse(~s & all);
    }
    le[nw] = 1;
    gr[nw] = 1;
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
        swap2(k, o, l, h);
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
    finish(int(pl), int(ph), int(l), int(h), plo, phi);
    return true;
}

// One partition by the steps as they read, for the tables below.
void part_plain(int16_t *a, int ilo, int ihi, int *plo, int *phi) {
    int lo = ilo, hi = ihi;
    int16_t mid = a[(ilo + ihi) / 2];
    do {
        while (a[lo] > mid)
            lo++;
        while (a[hi] < mid)
            hi--;
        if (lo <= hi) {
            swap2(a, iz, lo, hi);
            lo++;
            hi--;
        }
    } while (lo <= hi);
    *plo = lo;
    *phi = hi;
}

void qsrt_plain(int16_t *a, int ilo, int ihi) {
    int lo, hi;
    part_plain(a, ilo, ihi, &lo, &hi);
    if (ilo < hi)
        qsrt_plain(a, ilo, hi);
    if (lo < ihi)
        qsrt_plain(a, lo, ihi);
}

// Keys all equal: the steps then move the face numbers by a fixed permutation of the range's
// length alone (no comparison has more than one outcome). perm[n] lists, for each position,
// the position whose face number the steps leave there; made once, by the steps themselves.
constexpr int short_max = 128;
int16_t perm_store[(short_max + 1) * (short_max + 2) / 2];
int16_t *perm[short_max + 1];

void make_perms() {
    int16_t keys[short_max], *held = iz;
    int16_t *at = perm_store;
    for (int n = 1; n <= short_max; n++) {
        perm[n] = at;
        for (int k = 0; k < n; k++) {
            keys[k] = 0;
            at[k] = int16_t(k);
        }
        iz = at;
        qsrt_plain(keys, 0, n - 1);
        at += n;
    }
    iz = held;
}

void apply_perm(int16_t *o, int n) {
    int16_t t[short_max];
    const int16_t *q = perm[n];
    for (int k = 0; k < n; k++)
        t[k] = o[q[k]];
    memcpy(o, t, size_t(n) * 2);
}

void sort_range(int16_t *a, int ilo, int ihi) {
    while (ilo < ihi) {
        int n = ihi - ilo + 1, lo, hi;
        int16_t mid = a[(ilo + ihi) / 2];  // a copy: the element itself may move away
        bool split = n < 64 ? part_word(a + ilo, iz + ilo, n, mid, &lo, &hi)
                            : part_long(a + ilo, iz + ilo, n, mid, &lo, &hi, short_max);
        if (!split) {
            apply_perm(iz + ilo, n);
            return;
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

}  // namespace

void qsrt(int16_t *a, int16_t ilo, int16_t ihi) {
    if (!perm[1])
        make_perms();
    sort_range(a, ilo, ihi);
}
