// sort.cpp -- qsrt: quicksort of the depth keys into descending order, iz carried along.
//
// The order it leaves equal keys in is what decides which of two faces at one depth is
// painted over the other, so the steps are kept exactly: the middle element's value as
// pivot, strict scans, an exchange also when lo = hi. The smaller side is sorted by a
// recursive call and the larger by looping, which bounds the depth at about log2 n and
// leaves the same result, since the two sides do not overlap.
//
// A long range is partitioned with bit masks: every scan of a partition reads only elements
// no exchange has touched yet (below hi for the upward scan, above lo for the downward one),
// so which elements stop each scan is known from the range as it was when the partition
// began. The masks of "key <= mid" and "key >= mid" are made once per partition, and each
// scan finds its next stop as the next set bit; the one element a scan may meet past the
// other's position is the one just exchanged there, which stops it, as it stops the steps.
// The same pairs are exchanged in the same order as by the steps.
//
// A short range that holds one key alone is finished at once: on equal keys every comparison
// has one outcome, so the steps move the face numbers by a permutation of the range's length
// alone, kept in a table made by the steps themselves. Whether a range holds one key follows
// from the bounds its partitions give it (mid and up on the left, mid and down on the right).
#include "flatspin.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int words = 65536 / 64 + 1;
uint64_t le[words], ge[words];  // bit k: position ilo + k holds a key <= mid (>= mid)

// Short ranges: the steps as they read.
void part_plain(int16_t *a, int ilo, int ihi, int *plo, int *phi) {
    int lo = ilo, hi = ihi;
    int16_t mid = a[(ilo + ihi) / 2];  // a copy: the element itself may move away
    do {
        while (a[lo] > mid)
            lo++;
        while (a[hi] < mid)
            hi--;
        if (lo <= hi) {
            int16_t t = a[lo];
            a[lo] = a[hi];
            a[hi] = t;
            t = iz[lo];
            iz[lo] = iz[hi];
            iz[hi] = t;
            lo++;
            hi--;
        }
    } while (lo <= hi);
    *plo = lo;
    *phi = hi;
}

// The masks of positions ilo ... ihi against mid.
void make_masks(const int16_t *a, int ilo, int ihi, int16_t mid) {
    int n = ihi - ilo + 1, k = 0;
    const int16_t *b = a + ilo;
    memset(le, 0, sizeof(uint64_t) * size_t((n + 63) / 64));
    memset(ge, 0, sizeof(uint64_t) * size_t((n + 63) / 64));
#if defined(__SSE2__)
    __m128i m = _mm_set1_epi16(mid);
    for (; k + 16 <= n; k += 16) {
        __m128i x0 = _mm_loadu_si128((const __m128i *)(b + k));
        __m128i x1 = _mm_loadu_si128((const __m128i *)(b + k + 8));
        unsigned gt = unsigned(_mm_movemask_epi8(_mm_packs_epi16(_mm_cmpgt_epi16(x0, m), _mm_cmpgt_epi16(x1, m))));
        unsigned lt = unsigned(_mm_movemask_epi8(_mm_packs_epi16(_mm_cmplt_epi16(x0, m), _mm_cmplt_epi16(x1, m))));
        le[k >> 6] |= uint64_t(~gt & 0xffffu) << (k & 63);
        ge[k >> 6] |= uint64_t(~lt & 0xffffu) << (k & 63);
    }
#endif
    for (; k < n; k++) {
        le[k >> 6] |= uint64_t(b[k] <= mid) << (k & 63);
        ge[k >> 6] |= uint64_t(b[k] >= mid) << (k & 63);
    }
}

// First position at or after lo (offsets from ilo) whose le bit is set, if it is at most hi;
// otherwise hi + 1.
inline int next_le(int lo, int hi) {
    int w = lo >> 6;
    uint64_t m = le[w] & (~uint64_t(0) << (lo & 63));
    while (!m) {
        if (++w > (hi >> 6))
            return hi + 1;
        m = le[w];
    }
    int p = (w << 6) + __builtin_ctzll(m);
    return p <= hi ? p : hi + 1;
}

// Last position at or before hi whose ge bit is set, if it is at least lo; otherwise lo - 1.
inline int prev_ge(int lo, int hi) {
    int w = hi >> 6;
    uint64_t m = ge[w] & (~uint64_t(0) >> (63 - (hi & 63)));
    while (!m) {
        if (--w < (lo >> 6))
            return lo - 1;
        m = ge[w];
    }
    int p = (w << 6) + 63 - __builtin_clzll(m);
    return p >= lo ? p : lo - 1;
}

void part_masks(int16_t *a, int ilo, int ihi, int *plo, int *phi) {
    int16_t mid = a[(ilo + ihi) / 2];
    make_masks(a, ilo, ihi, mid);
    int16_t *k = a + ilo, *o = iz + ilo;
    int lo = 0, hi = ihi - ilo;
    do {
        int l = next_le(lo, hi);
        int h = prev_ge(lo, hi);
        lo = l;
        hi = h;
        if (lo <= hi) {
            int16_t t = k[lo];
            k[lo] = k[hi];
            k[hi] = t;
            t = o[lo];
            o[lo] = o[hi];
            o[hi] = t;
            lo++;
            hi--;
        }
    } while (lo <= hi);
    *plo = ilo + lo;
    *phi = ilo + hi;
}

// The steps with plain partitions only, for the tables below.
void qsrt_equal_free(int16_t *a, int ilo, int ihi) {
    while (ilo < ihi) {
        int lo, hi;
        part_plain(a, ilo, ihi, &lo, &hi);
        if (ilo < hi)
            qsrt_equal_free(a, ilo, hi);
        ilo = lo;
    }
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
        qsrt_equal_free(keys, 0, n - 1);
        at += n;
    }
    iz = held;
}

void apply_perm(int ilo, int n) {
    int16_t t[short_max];
    const int16_t *q = perm[n];
    for (int k = 0; k < n; k++)
        t[k] = iz[ilo + q[k]];
    memcpy(iz + ilo, t, size_t(n) * 2);
}

// The smallest and largest key of ilo ... ihi.
void bounds(const int16_t *a, int ilo, int ihi, int16_t *kmin, int16_t *kmax) {
    int16_t lo = a[ilo], hi = a[ilo];
    for (int k = ilo + 1; k <= ihi; k++) {
        lo = a[k] < lo ? a[k] : lo;
        hi = a[k] > hi ? a[k] : hi;
    }
    *kmin = lo;
    *kmax = hi;
}

// The steps on ilo ... ihi, whose keys all lie in kmin ... kmax. A partition leaves keys of
// mid or more on its left and of mid or less on its right, so those bounds follow without
// looking; a side whose bounds meet holds one key alone.
void sort_range(int16_t *a, int ilo, int ihi, int16_t kmin, int16_t kmax, bool exact) {
    while (ilo < ihi) {
        if (ihi - ilo < short_max) {
            if (kmin != kmax && !exact)
                bounds(a, ilo, ihi, &kmin, &kmax);  // made exact once, as the range gets short
            exact = true;
            if (kmin == kmax) {
                apply_perm(ilo, ihi - ilo + 1);
                return;
            }
        }
        int lo, hi;  // within ilo - 1 ... ihi + 1
        int16_t mid = a[(ilo + ihi) / 2];
        if (ihi - ilo >= 128)
            part_masks(a, ilo, ihi, &lo, &hi);
        else
            part_plain(a, ilo, ihi, &lo, &hi);
        if (hi - ilo < ihi - lo) {
            if (ilo < hi)
                sort_range(a, ilo, hi, mid, kmax, exact);
            ilo = lo;
            kmax = mid;
        } else {
            if (lo < ihi)
                sort_range(a, lo, ihi, kmin, mid, exact);
            ihi = hi;
            kmin = mid;
        }
    }
}

}  // namespace

void qsrt(int16_t *a, int16_t ilo, int16_t ihi) {
    if (!perm[1])
        make_perms();
    if (ilo >= ihi)
        return;
    int16_t kmin, kmax;
    bounds(a, ilo, ihi, &kmin, &kmax);
    sort_range(a, ilo, ihi, kmin, kmax, false);
}
