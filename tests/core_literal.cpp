// core_literal.cpp -- the frame's steps written out as they read, face by face: vertex numbers
// converted at each use, the sort recursing into both sides, the filler pixel by pixel.
#include "core_literal.h"

#include "flatspin.h"
#include "tri_literal.h"

#include <cmath>
#include <cstring>

void create_norm_literal() {
    // i steps through fac and nrm three floats per face. The bound fits 16 bits up to 10,922
    // faces.
    for (int16_t i = 0; i < int16_t(3 * num_f); i += 3) {
        int16_t n1 = to_int(fac[i]), n2 = to_int(fac[i + 1]), n3 = to_int(fac[i + 2]);
        float x1 = ver[3 * n1], y1 = ver[3 * n1 + 1], z1 = ver[3 * n1 + 2];
        float x2 = ver[3 * n2], y2 = ver[3 * n2 + 1], z2 = ver[3 * n2 + 2];
        float x3 = ver[3 * n3], y3 = ver[3 * n3 + 1], z3 = ver[3 * n3 + 2];
        float a[3] = {x2 - x1, y2 - y1, z2 - z1};
        float b[3] = {x3 - x1, y3 - y1, z3 - z1};
        float n_f[3];
        // Cross product of the two edges from the first corner. Corners (0, 0, 0), (0, 1, 0), (1,
        // 0, 0) give (0, 0, -1); swapping the last two gives +1.
        n_f[0] = a[1] * b[2] - a[2] * b[1];
        n_f[1] = -a[0] * b[2] + a[2] * b[0];
        n_f[2] = a[0] * b[1] - a[1] * b[0];
        float m_c = lnt(n_f);
        // A zero length can mean no area or squares that underflowed, so dividing by it is not an
        // option and norm_rescaled settles n_f in place.
        if (m_c == 0.0f || norm_out_of_range(n_f, m_c)) {
            norm_rescaled(n_f);
        } else {
            for (int16_t j = 0; j < 3; j++)
                n_f[j] = n_f[j] / m_c;
        }
        for (int16_t j = 0; j < 3; j++)
            nrm[i + j] = n_f[j];
    }
}

void key_literal() {
    for (int16_t i1 = 0; i1 < int16_t(3 * num_f); i1 += 3) {
        int16_t f = int16_t(i1 / 3);
        double z0 = ver[3 * to_int(fac[i1]) + 2];
        double z1 = ver[3 * to_int(fac[i1 + 1]) + 2];
        double z2 = ver[3 * to_int(fac[i1 + 2]) + 2];
        double s = (z0 + z1) + z2;
        // The key is the depth sum cut to an integer, then divided by 3 with truncation: depths
        // 1.5, 2.5 and 4 sum to 8 and give 2.
        p_z[f] = int16_t(to_int(s) / 3);
        // Restarting from file order each time matters, because the order of equal keys after the
        // sort depends on where they began.
        iz[f] = f;
    }
}

// Sorts a from largest to smallest and moves iz along with it, so the greatest depths are painted
// first. Needs at least one element. Keys 1, 5, 3 have pivot 5: one swap gives 5, 1, 3, then the
// right part becomes 3, 1.
void qsrt_literal(int16_t *a, int16_t ilo, int16_t ihi) {
    int lo = ilo, hi = ihi;
    int16_t mid = a[(ilo + ihi) / 2];
    do {
        // Strict comparisons stop at keys equal to the pivot, which keeps the scans inside the
        // range.
        while (a[lo] > mid)
            lo++;
        while (a[hi] < mid)
            hi--;
        // When the two meet, the element swaps with itself, but both must still move on or the
        // loop would not end.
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
    if (ilo < hi)
        qsrt_literal(a, ilo, int16_t(hi));
    if (lo < ihi)
        qsrt_literal(a, int16_t(lo), ihi);
}

void paint_literal(fill_fn fill) {
    for (int16_t j1 = 0; j1 < num_f; j1++) {
        int16_t i1 = iz[j1];
        int16_t n0 = to_int(fac[3 * i1]), n1 = to_int(fac[3 * i1 + 1]), n2 = to_int(fac[3 * i1 + 2]);
        float x1 = ver[3 * n0], y1 = ver[3 * n0 + 1];
        float x2 = ver[3 * n1], y2 = ver[3 * n1 + 1];
        float x3 = ver[3 * n2], y3 = ver[3 * n2 + 1];
        float t = nrm[3 * i1 + 2];
        // Skips faces turned away or edge-on and those with a zero normal; written this way, it
        // also skips a NaN.
        if (!(t < 0.0f))
            continue;
        // A normal z of -1 gives 255, and -12/13 gives 235.
        unsigned char col = to_byte(double(t) * -255.0);
        // Moves the origin to the middle of the 320 x 200 picture and turns y downwards: (40, 40)
        // becomes (200, 60).
        x1 = float(double(x1) + 160.0);
        y1 = float(100.0 - double(y1));
        x2 = float(double(x2) + 160.0);
        y2 = float(100.0 - double(y2));
        x3 = float(double(x3) + 160.0);
        y3 = float(100.0 - double(y3));
        fill(to_int(x1), to_int(y1), to_int(x2), to_int(y2), to_int(x3), to_int(y3), col);
    }
}

void draw_literal() {
    key_literal();
    // With no faces the sort would read a key before testing its range.
    if (num_f > 0)
        qsrt_literal(p_z, 0, int16_t(num_f - 1));
    paint_literal(tri_literal);
}

std::vector<unsigned char> limit_sphere() {
    const int nu = 60, nv = 31;  // meridians; parallels from pole to pole, both poles included
    const double pi = std::acos(-1.0), r = 90;
    // Holds the place of the vertex count, filled in once it is known.
    std::vector<float> f = {0};
    auto vert = [&](double th, double ph) {
        f.insert(f.end(), {float(r * std::sin(th) * std::cos(ph)), float(r * std::cos(th)),
                           float(r * std::sin(th) * std::sin(ph))});
    };
    vert(0, 0);
    for (int j = 1; j < nv - 1; j++)
        for (int i = 0; i < nu; i++)
            vert(pi * j / (nv - 1), 2 * pi * i / nu);
    vert(pi, 0);
    int nvert = 2 + nu * (nv - 2), south = nvert - 1;
    f[0] = float(nvert);
    std::vector<float> faces;
    // Vertex number on ring j, after the north pole's 0. The remainder closes the seam: at(1, 60)
    // is vertex 1 again.
    auto at = [&](int j, int i) { return float(1 + (j - 1) * nu + (i % nu)); };
    for (int i = 0; i < nu; i++) {
        faces.insert(faces.end(), {0, at(1, i + 1), at(1, i)});
        // Two triangles per quad. Neighbours run their shared edge in opposite directions, so the
        // whole surface has one winding.
        for (int j = 1; j < nv - 2; j++)
            faces.insert(faces.end(), {at(j, i), at(j, i + 1), at(j + 1, i + 1), at(j, i), at(j + 1, i + 1),
                                       at(j + 1, i)});
        faces.insert(faces.end(), {at(nv - 2, i), at(nv - 2, i + 1), float(south)});
    }
    f.push_back(float(faces.size() / 3));
    f.insert(f.end(), faces.begin(), faces.end());
    std::vector<unsigned char> b(f.size() * 4);
    memcpy(b.data(), f.data(), b.size());
    return b;
}
