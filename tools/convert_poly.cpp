// convert_poly.cpp -- polygons into triangles by cutting off ears, in the plane the polygon
// faces most, the same for every reader of mesh files.
#include "convert_poly.h"

#include <cmath>

namespace {

// Twice the signed area of (a, b, c) in the plane: above 0 when they turn counter-clockwise.
inline double turn(const double *a, const double *b, const double *c) {
    return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
}

inline bool same(const double *a, const double *b) { return a[0] == b[0] && a[1] == b[1]; }

// p inside (a, b, c), which turns counter-clockwise, or on its edges; a point at one of its
// corners is not (a polygon's bridge to a hole meets itself there).
inline bool inside(const double *p, const double *a, const double *b, const double *c) {
    if (same(p, a) || same(p, b) || same(p, c))
        return false;
    return turn(a, b, p) >= 0 && turn(b, c, p) >= 0 && turn(c, a, p) >= 0;
}

}  // namespace

void triangulate(const float *xyz, size_t n, std::vector<uint32_t> &tri) {
    if (n < 3)
        return;
    if (n == 3) {
        tri.insert(tri.end(), {0, 1, 2});
        return;
    }
    // The normal by Newell's sums; the polygon is seen along its largest component, from the
    // side it faces, so that it turns counter-clockwise in (u, v).
    double nrm[3] = {0, 0, 0};
    for (size_t k = 0; k < n; k++) {
        const float *a = xyz + 3 * k, *b = xyz + 3 * ((k + 1) % n);
        for (int d = 0; d < 3; d++) {
            int e = (d + 1) % 3, f = (d + 2) % 3;
            nrm[d] += (double(a[e]) - double(b[e])) * (double(a[f]) + double(b[f]));
        }
    }
    int axis = 2;
    if (std::fabs(nrm[0]) > std::fabs(nrm[axis]))
        axis = 0;
    if (std::fabs(nrm[1]) > std::fabs(nrm[axis]))
        axis = 1;
    int u = (axis + 1) % 3, v = (axis + 2) % 3;
    if (nrm[axis] < 0)
        std::swap(u, v);
    thread_local std::vector<double> p;
    thread_local std::vector<uint32_t> prev, next, bent;  // bent: reflex corners, some gone since
    thread_local std::vector<char> reflex;
    p.resize(2 * n);
    prev.resize(n);
    next.resize(n);
    reflex.assign(n, 0);
    bent.clear();
    for (size_t k = 0; k < n; k++) {
        p[2 * k] = xyz[3 * k + size_t(u)];
        p[2 * k + 1] = xyz[3 * k + size_t(v)];
        prev[k] = uint32_t((k + n - 1) % n);
        next[k] = uint32_t((k + 1) % n);
    }
    auto at = [&](uint32_t k) { return &p[2 * size_t(k)]; };
    // A corner where the polygon does not turn counter-clockwise (or goes straight on) is no
    // ear's tip; only such corners can lie inside an ear.
    auto set_reflex = [&](uint32_t k) {
        bool r = turn(at(prev[k]), at(k), at(next[k])) <= 0;
        if (r && !reflex[k])
            bent.push_back(k);
        reflex[k] = r;
    };
    for (uint32_t k = 0; k < n; k++)
        set_reflex(k);
    // Steps allowed: enough for every polygon of up to some 64 corners, and a few dozen a
    // corner beyond. A polygon of no area in any plane has every split as good: none are taken.
    bool flat = nrm[axis] == 0 || !std::isfinite(nrm[axis]);
    uint64_t work = 0, limit = flat ? 0 : 64 * uint64_t(n) + 4096;
    size_t left = n;
    uint32_t tip = 1, tried = 0;  // tried: tips looked at since the last cut
    while (left > 3 && work < limit) {
        uint32_t a = prev[tip], c = next[tip];
        work++;
        // A whole round without an ear (a polygon that crosses itself): cut here anyway.
        bool ear = !reflex[tip] || tried >= left;
        if (ear && tried < left) {
            size_t w = 0;
            for (uint32_t k : bent) {
                if (!reflex[k])
                    continue;  // gone, or no longer reflex
                bent[w++] = k;
                work++;
                if (ear && k != a && k != c && inside(at(k), at(a), at(tip), at(c)))
                    ear = false;
            }
            bent.resize(w);
        }
        if (!ear) {
            tip = c;
            tried++;
            continue;
        }
        tri.insert(tri.end(), {a, tip, c});
        reflex[tip] = 0;
        next[a] = c, prev[c] = a;
        left--;
        set_reflex(a);
        set_reflex(c);
        tip = c;
        tried = 0;
    }
    // What is left: a triangle, or the fan of a polygon past its allowance.
    uint32_t a = prev[tip];
    for (uint32_t k = tip; next[k] != a; k = next[k])
        tri.insert(tri.end(), {a, k, next[k]});
}
