// sort.cpp -- qsrt: quicksort of the depth keys into descending order, iz carried along.
//
// The order it leaves equal keys in is what decides which of two faces at one depth is
// painted over the other, so the steps are kept exactly: the middle element's value as
// pivot, strict scans, an exchange also when lo = hi. The smaller side is sorted by a
// recursive call and the larger by looping, which bounds the depth at about log2 n and
// leaves the same result, since the two sides do not overlap.
#include "flatspin.h"

void qsrt(int16_t *a, int16_t ilo, int16_t ihi) {
    while (ilo < ihi) {
        int lo = ilo, hi = ihi;  // within ilo - 1 ... ihi + 1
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
        if (hi - ilo < ihi - lo) {
            if (ilo < hi)
                qsrt(a, ilo, int16_t(hi));
            ilo = int16_t(lo);
        } else {
            if (lo < ihi)
                qsrt(a, int16_t(lo), ihi);
            ihi = int16_t(hi);
        }
    }
}
