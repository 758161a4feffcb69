// spin.cpp -- the axis frame c and the spin matrix c x matrix0 x transpose(c).
#include "flatspin.h"

void axis(float *Z) {
    float X[3], Y[3], A[9];
    // Y perpendicular to Z, by exact tests against zero.
    if (Z[2] != 0.0f) {
        Y[0] = 1.0f;
        Y[1] = 1.0f;
        Y[2] = -(Z[0] + Z[1]) / Z[2];
    } else if (Z[0] != 0.0f) {
        Y[0] = -Z[1] / Z[0];
        Y[1] = 1.0f;
        Y[2] = 0.0f;
    } else {
        Y[0] = 1.0f;
        Y[1] = 0.0f;
        Y[2] = 0.0f;
    }
    mltp(Y, Z, X);
    // All three lengths are taken before any vector is divided.
    float lx = lnt(X), ly = lnt(Y), lz = lnt(Z);
    for (int16_t i = 0; i < 3; i++) {
        X[i] = X[i] / lx;
        A[3 * i] = X[i];
    }
    for (int16_t i = 0; i < 3; i++) {
        Y[i] = Y[i] / ly;
        A[3 * i + 1] = Y[i];
    }
    for (int16_t i = 0; i < 3; i++) {
        Z[i] = Z[i] / lz;
        A[3 * i + 2] = Z[i];
    }
    for (int16_t m = 0; m < 9; m++)
        c[m] = A[m];
}

// t = L x R, each element summed over k in order from zero, rounded to float at each step.
static void mul(float *t, const float *L, const float *R) {
    for (int16_t m = 0; m < 9; m++)
        t[m] = 0.0f;
    for (int16_t j = 0; j < 3; j++)
        for (int16_t i = 0; i < 3; i++)
            for (int16_t k = 0; k < 3; k++)
                t[3 * j + i] = t[3 * j + i] + L[3 * j + k] * R[3 * k + i];
}

void n_mat() {
    float t[9];
    for (int16_t i = 0; i < 3; i++)
        for (int16_t j = 0; j < 3; j++)
            mc[3 * i + j] = c[3 * j + i];
    mul(t, c, matrix0);
    for (int16_t m = 0; m < 9; m++)
        matrix[m] = t[m];
    mul(t, matrix, mc);
    for (int16_t m = 0; m < 9; m++)
        matrix[m] = t[m];
}
