// vec_fast.cpp -- prod_all: prod on every vertex of the table, eight at a time where the
// processor has AVX2, four otherwise.
//
// Exact: every lane sums its row's three terms in column order from zero, rounded to float
// at every step, as prod does; floats stay floats and nothing is fused.
//
// Measured (bench_frame, torus at the format's limit, 1,820 vertices): 1.4 us a frame in eight
// lanes and 3.2 in four, against 5.3 for prod on each vertex.
#include "flatspin.h"
#include "lanes.h"

namespace {

// prod on each of n vertices, as many at a time as V has lanes: every lane sums its row's
// three terms in column order from zero, rounded to float at every step, as prod does.
template <class V> LANES_BODY void turn_body(float *v, int32_t n, const float *A) {
    const int w = sizeof(V) / 4;
    V a[9];
    for (int m = 0; m < 9; m++)
        a[m] = V{} + A[m];  // read once: A may not be written through v
    int32_t k = 0;
    for (; k + w <= n; k += w) {
        V x[3];
        load3(v + 3 * k, x[0], x[1], x[2]);
        V y[3];
        for (int i = 0; i < 3; i++) {
            y[i] = V{};
            for (int j = 0; j < 3; j++)
                y[i] = a[3 * i + j] * x[j] + y[i];
        }
        store3(v + 3 * k, y[0], y[1], y[2]);
    }
    for (; k < n; k++)
        prod(v + 3 * k, A);
}

void turn_base(float *v, int32_t n, const float *A) { turn_body<f4>(v, n, A); }
#if LANES_WIDE
LANES_AVX2 void turn_wide(float *v, int32_t n, const float *A) { turn_body<f8>(v, n, A); }
#endif

}  // namespace

void prod_all(float *v, int32_t n, const float *A) {
#if LANES_WIDE
    if (lanes_avx2())
        return turn_wide(v, n, A);
#endif
    turn_base(v, n, A);
}
