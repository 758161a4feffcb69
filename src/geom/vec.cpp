// vec.cpp -- length, cross product and matrix-times-vector of 3-vectors, in float.
#include "flatspin.h"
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
