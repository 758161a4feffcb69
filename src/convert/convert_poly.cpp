// convert_poly.cpp -- polygons into triangles by cutting off ears, in the plane the polygon
// faces most, the same for every reader of mesh files.
#include "convert_poly.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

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
    if (n == 3 || n > poly_max_ears) {
        for (uint32_t k = 2; k < n; k++)
            tri.insert(tri.end(), {0, k - 1, k});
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
    thread_local std::vector<uint32_t> prev, next, bent;  // bent: reflex corners not yet in the grid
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
    // The reflex corners by place, in a grid of about one cell for each: an ear's test looks
    // only in the cells its box meets. A corner that turns reflex later joins its cell then.
    double lo[2] = {p[0], p[1]}, hi[2] = {p[0], p[1]};
    for (size_t k = 0; k < 2 * n; k++)
        lo[k % 2] = std::min(lo[k % 2], p[k]), hi[k % 2] = std::max(hi[k % 2], p[k]);
    bool finite = std::isfinite(lo[0]) && std::isfinite(lo[1]) && std::isfinite(hi[0]) && std::isfinite(hi[1]);
    int g = int(std::clamp(std::ceil(std::sqrt(double(bent.size()))), 1.0, 1024.0));
    double scale[2] = {0, 0};
    for (int d = 0; d < 2; d++)
        if (finite && hi[d] > lo[d] && std::isfinite(double(g) / (hi[d] - lo[d])))
            scale[d] = double(g) / (hi[d] - lo[d]);
    auto cell = [&](double x, int d) {
        double c = (x - lo[d]) * scale[d];
        return c >= g ? g - 1 : c > 0 ? int(c) : 0;  // also for a corner not a number
    };
    thread_local std::vector<uint32_t> head, link;
    thread_local std::vector<char> listed;
    head.assign(size_t(g) * size_t(g), UINT32_MAX);
    link.resize(n);
    listed.assign(n, 0);
    auto list = [&](uint32_t k) {
        if (listed[k])
            return;
        listed[k] = 1;
        uint32_t &h = head[size_t(cell(at(k)[1], 1)) * size_t(g) + size_t(cell(at(k)[0], 0))];
        link[k] = h;
        h = k;
    };
    for (uint32_t k : bent)
        list(k);
    bent.clear();
    // Steps allowed: enough for every polygon of up to some 64 corners, and a few dozen a
    // corner beyond. A polygon of no area in any plane has every split as good: none are taken.
    bool flat = nrm[axis] == 0 || !std::isfinite(nrm[axis]) || !finite;
    uint64_t work = 0, limit = flat ? 0 : 64 * uint64_t(n) + 4096;
    size_t left = n;
    // tried: tips looked at since the last cut; back: the corner before the last cut, tried
    // second (a polygon of only a few ears at a time, such as a long thin band, has the next
    // one there or after the cut).
    uint32_t tip = 1, tried = 0, back = UINT32_MAX;
    while (left > 3 && work < limit) {
        uint32_t a = prev[tip], c = next[tip];
        work++;
        // A whole round without an ear (a polygon that crosses itself): cut here anyway.
        bool ear = !reflex[tip] || tried >= left;
        if (ear && tried < left) {
            for (uint32_t k : bent)
                list(k);
            bent.clear();
            const double *pa = at(a), *pt = at(tip), *pc = at(c);
            int u0 = cell(std::min({pa[0], pt[0], pc[0]}), 0), u1 = cell(std::max({pa[0], pt[0], pc[0]}), 0);
            int v0 = cell(std::min({pa[1], pt[1], pc[1]}), 1), v1 = cell(std::max({pa[1], pt[1], pc[1]}), 1);
            for (int cv = v0; cv <= v1 && ear; cv++)
                for (int cu = u0; cu <= u1 && ear; cu++) {
                    work++;
                    for (uint32_t k = head[size_t(cv) * size_t(g) + size_t(cu)]; k != UINT32_MAX && ear; k = link[k]) {
                        work++;
                        // Gone and no longer reflex corners are passed over.
                        if (reflex[k] && k != a && k != c && inside(at(k), pa, pt, pc))
                            ear = false;
                    }
                }
        }
        if (!ear) {
            tip = back != UINT32_MAX ? back : c;
            back = UINT32_MAX;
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
        back = a;
        tried = 0;
    }
    // What is left: a triangle, or the fan of a polygon past its allowance.
    uint32_t a = prev[tip];
    for (uint32_t k = tip; next[k] != a; k = next[k])
        tri.insert(tri.end(), {a, k, next[k]});
}
