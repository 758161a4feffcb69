// vec.cpp -- length, cross product and matrix-times-vector of 3-vectors, in float.
#include "flatspin.h"
#include "lanes.h"
#include "pc.h"

float lnt(const float *X) {
    float s = X[0] * X[0] + X[1] * X[1];
    s = s + X[2] * X[2];
    return float(root(double(s)));
}

// X must be a vector of its own: X[0] is stored before Y and Z are read again.
void mltp(const float *Y, const float *Z, float *X) {
    X[0] = Y[1] * Z[2] - Y[2] * Z[1];
    X[1] = Y[2] * Z[0] - Y[0] * Z[2];
    X[2] = Y[0] * Z[1] - Y[1] * Z[0];
}

// Every row uses X as it was on entry; each sum runs over columns 0, 1, 2 from zero,
// rounded to float at every step.
void prod(float *X, const float *A) {
    float Y[3] = {0.0f, 0.0f, 0.0f};
    for (int16_t i = 0; i < 3; i++)
        for (int16_t j = 0; j < 3; j++)
            Y[i] = A[3 * i + j] * X[j] + Y[i];
    for (int16_t i = 0; i < 3; i++)
        X[i] = Y[i];
}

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
