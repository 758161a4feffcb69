// norm.cpp -- create_norm: the unit normal of every face from the current vertices.
#include "flatspin.h"

void create_norm() {
    for (int16_t i = 0; i < int16_t(3 * num_f); i += 3) {
        int16_t n1 = to_int(fac[i]), n2 = to_int(fac[i + 1]), n3 = to_int(fac[i + 2]);
        float x1 = ver[3 * n1], y1 = ver[3 * n1 + 1], z1 = ver[3 * n1 + 2];
        float x2 = ver[3 * n2], y2 = ver[3 * n2 + 1], z2 = ver[3 * n2 + 2];
        float x3 = ver[3 * n3], y3 = ver[3 * n3 + 1], z3 = ver[3 * n3 + 2];
        float a[3] = {x2 - x1, y2 - y1, z2 - z1};
        float b[3] = {x3 - x1, y3 - y1, z3 - z1};
        float n_f[3];
        n_f[0] = a[1] * b[2] - a[2] * b[1];
        n_f[1] = -a[0] * b[2] + a[2] * b[0];
        n_f[2] = a[0] * b[1] - a[1] * b[0];
        float m_c = lnt(n_f);
        if (m_c == 0.0f) {
            // A face of zero area has no normal: (0, 0, 0) is never drawn, and no 0 / 0
            // ever becomes a NaN.
            n_f[0] = n_f[1] = n_f[2] = 0.0f;
        } else {
            for (int16_t j = 0; j < 3; j++)
                n_f[j] = n_f[j] / m_c;  // three divisions, not a reciprocal
        }
        for (int16_t j = 0; j < 3; j++)
            nrm[i + j] = n_f[j];
    }
}
