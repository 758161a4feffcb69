// convert_mesh.cpp -- welding, placing and simplifying a mesh until it fits a model file.
#include "convert_mesh.h"

#include "objfile.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <meshoptimizer.h>
#include <utility>

namespace {

// m's faces numbering the vertices of from (which may be m.pos), m.pos made of those they use.
void compact_from(mesh &m, const std::vector<float> &from) {
    const uint32_t none = UINT32_MAX;
    std::vector<uint32_t> to(from.size() / 3, none);
    uint32_t n = 0;
    bool same = &from == &m.pos;
    for (uint32_t k : m.idx)
        if (to[k] == none) {
            same = same && k == n;
            to[k] = n++;
        }
    if (same && n == to.size())
        return;  // every vertex used, in the order of first use already: no copy made
    std::vector<float> pos(3 * size_t(n));
    for (uint32_t &k : m.idx) {
        memcpy(&pos[3 * size_t(to[k])], &from[3 * size_t(k)], 12);
        k = to[k];
    }
    m.pos.swap(pos);
}

}  // namespace

void compact(mesh &m) {
    compact_from(m, m.pos);
}

void weld(mesh &m) {
    for (float &x : m.pos)
        x += 0.0f;  // -0 becomes 0, so the two compare equal byte for byte
    if (m.idx.empty()) {
        m.pos.clear();
        return;
    }
    {
        std::vector<uint32_t> remap(m.verts());
        size_t n = meshopt_generateVertexRemap(remap.data(), m.idx.data(), m.idx.size(), m.pos.data(), m.verts(), 12);
        std::vector<float> pos(3 * n);
        meshopt_remapVertexBuffer(pos.data(), m.pos.data(), m.verts(), 12, remap.data());
        meshopt_remapIndexBuffer(m.idx.data(), m.idx.data(), m.idx.size(), remap.data());
        m.pos.swap(pos);
    }  // the positions as they were and the remap given back before compact takes its own
    compact(m);
}

size_t drop_flat(mesh &m) {
    size_t kept = 0, n = m.faces();
    for (size_t f = 0; f < n; f++) {
        const uint32_t *t = &m.idx[3 * f];
        const float *q0 = &m.pos[3 * t[0]], *q1 = &m.pos[3 * t[1]], *q2 = &m.pos[3 * t[2]];
        // The viewer's own float arithmetic: edges from the first corner, then a x b.
        float a[3], b[3];
        for (int d = 0; d < 3; d++) {
            a[d] = q1[d] - q0[d];
            b[d] = q2[d] - q0[d];
        }
        float x = a[1] * b[2] - a[2] * b[1], y = -a[0] * b[2] + a[2] * b[0], z = a[0] * b[1] - a[1] * b[0];
        // Only a zero cross product has no normal: the viewer rescales one whose squares
        // underflow or overflow.
        bool flat = t[0] == t[1] || t[1] == t[2] || t[0] == t[2] || (x == 0 && y == 0 && z == 0);
        if (!flat) {
            memmove(&m.idx[3 * kept], t, 3 * sizeof(uint32_t));
            kept++;
        }
    }
    m.idx.resize(3 * kept);
    return n - kept;
}

double radius(const mesh &m) {
    double r2 = 0;
    for (size_t k = 0; k < m.pos.size(); k += 3) {
        double x = m.pos[k], y = m.pos[k + 1], z = m.pos[k + 2];
        r2 = std::max(r2, x * x + y * y + z * z);
    }
    return std::sqrt(r2);
}

double place(mesh &m, double fit) {
    if (m.pos.empty())
        return 1;
    double lo[3], hi[3];
    for (int d = 0; d < 3; d++)
        lo[d] = hi[d] = m.pos[size_t(d)];
    for (size_t k = 0; k < m.pos.size(); k += 3)
        for (int d = 0; d < 3; d++) {
            lo[d] = std::min(lo[d], double(m.pos[k + d]));
            hi[d] = std::max(hi[d], double(m.pos[k + d]));
        }
    double mid[3], r2 = 0;
    for (int d = 0; d < 3; d++)
        mid[d] = lo[d] / 2 + hi[d] / 2;  // halves first: no overflow near the float limit
    for (size_t k = 0; k < m.pos.size(); k += 3) {
        double s = 0;
        for (int d = 0; d < 3; d++)
            s += (m.pos[k + d] - mid[d]) * (m.pos[k + d] - mid[d]);
        r2 = std::max(r2, s);
    }
    double scale = r2 > 0 ? fit / std::sqrt(r2) : 1;
    std::vector<float> src = m.pos;
    // Each coordinate is rounded to float once; when that rounding carries a vertex past fit,
    // the scale is eased a little and the whole mesh placed again.
    for (int tries = 0;; tries++) {
        for (size_t k = 0; k < src.size(); k += 3)
            for (int d = 0; d < 3; d++)
                m.pos[k + d] = float((src[k + d] - mid[d]) * scale) + 0.0f;
        if (radius(m) <= fit || tries == 20)
            return scale;
        scale *= 1 - 1e-6;
    }
}

bool fits(const mesh &m, size_t max_faces) {
    return m.faces() <= max_faces && m.verts() + m.faces() <= size_t(obj_max_items);
}

double coarsen(mesh &m, size_t faces) {
    if (m.faces() <= 2 * faces || m.idx.empty())
        return 0;
    float e = 0, scale = 0;
    mesh c;
    c.idx = cluster(m, 3 * faces, &e, &scale);
    c.pos.swap(m.pos);
    drop_flat(c);
    // Clustering keeps too little of some meshes (scattered specks): those stay as they were.
    if (c.faces() < faces / 2) {
        m.pos.swap(c.pos);
        return 0;
    }
    m.pos.swap(c.pos);
    m.idx.swap(c.idx);
    compact(m);
    return double(e) * double(scale);
}

shrink_out shrink(mesh &m, size_t max_faces, const std::function<void(int, int)> &step, double base_error) {
    shrink_out res;
    const size_t budget = size_t(obj_max_items);
    // Every face needs at least its three corners, so no result has more than budget - 3 faces.
    size_t cap = std::min({max_faces, budget - 3, m.faces()});
    mesh src = std::move(m);  // given back when nothing fits
    float scale = meshopt_simplifyScale(src.pos.data(), src.verts(), 12);
    // A trial by edge collapse takes time growing with the faces and with the sum, over the
    // vertices, of the square of their face counts: on a fan or a book of a hundred thousand
    // faces around one vertex or edge that is a minute, on millions of specks the clustering
    // could not bring down some seconds. Such a mesh is brought down by vertex clustering alone,
    // whose time follows its size. The weights are measured: a face costs about what a
    // vertex of 32 faces does; an ordinary mesh's sum is some 18 for each face.
    double work = 1024.0 * double(src.faces());
    {
        std::vector<uint32_t> uses(src.verts());
        for (uint32_t k : src.idx)
            uses[k]++;
        for (uint32_t u : uses)
            work += double(u) * double(u);
    }
    const bool collapse = work <= collapse_work;

    // One trial: target t faces, by edge collapse; where that cannot get there (open or
    // tangled meshes), by vertex clustering.
    auto trial = [&](size_t t, mesh &out, std::string &method, double &err) {
        float e = 0;
        size_t n = SIZE_MAX;
        if (collapse) {
            out.idx.assign(src.idx.size(), 0);
            n = meshopt_simplify(out.idx.data(), src.idx.data(), src.idx.size(), src.pos.data(), src.verts(), 12,
                                 3 * t, FLT_MAX, 0, &e);
            out.idx.resize(std::min(n, out.idx.size()));
        }
        method = "edge collapse";
        if (n > 3 * t) {
            float extent = 0;
            out.idx = cluster(src, 3 * t, &e, &extent);
            method = "vertex clustering";
        }
        compact_from(out, src.pos);  // only the vertices it uses copied
        drop_flat(out);
        compact(out);
        err = double(e) * scale + base_error;
        // Fewer than four faces enclose nothing: that is no shape of a solid any more.
        return out.faces() >= std::min<size_t>(4, src.faces()) && fits(out, max_faces);
    };

    // The largest target whose result fits. The vertices and faces of a result by edge collapse
    // grow about in proportion to its target, so each next target is the last one scaled to
    // where they meet the budget (or the faces --max-faces allows), and at least one past it:
    // some four trials instead of the fourteen of halving all the way. A guess outside the
    // targets known to fit and not to fit, or a seventh, gives way to halving, and so does a
    // mesh left to the clustering alone, whose results jump (and whose trials are the long
    // ones). Results grow with the target, but not strictly, so the best fitting result seen is
    // kept; the search ends between a target that fits and the next one up, which does not (or
    // at cap, when it fits).
    // For the progress bar, about as many trials as it takes: the first, then the guesses and
    // a few halvings, or the halvings.
    const int guesses = 6, total = collapse ? guesses + 4 : 1 + int(std::bit_width(cap + 1));
    int steps = 0;
    mesh best, cur;
    std::string how;
    double err = 0;
    size_t lo = 0, hi = cap + 1;  // a target of lo is taken to fit, hi not to
    size_t t = cap;
    for (int k = 0;; k++) {
        bool ok = trial(t, cur, how, err);
        size_t faces = cur.faces(), sum = cur.verts() + cur.faces();
        if (ok && (!res.ok || faces > best.faces())) {
            best.pos.swap(cur.pos);
            best.idx.swap(cur.idx);
            res.ok = true;
            res.method = how;
            res.error = err;
        }
        if (ok)
            lo = t;
        else
            hi = t;
        if (step)
            step(std::min(++steps, total - 1), total);
        if (hi - lo <= 1)
            break;
        double scale_to = sum > 0 ? double(budget) / double(sum) : 0;
        if (faces > 0)
            scale_to = std::min(scale_to, double(max_faces) / double(faces));
        size_t g = size_t(double(t) * scale_to);
        if (ok && g <= t)
            g = t + 1;
        if (!ok && g >= t)
            g = t - 1;
        if (!collapse || k >= guesses || g <= lo || g >= hi)
            g = lo + (hi - lo) / 2;
        t = g;
    }
    if (step)
        step(total, total);
    if (!res.ok) {
        res.why = "no simplification of it within the budget keeps a shape, which takes 4 faces or more";
        m = std::move(src);
        return res;
    }
    m.pos.swap(best.pos);
    m.idx.swap(best.idx);
    return res;
}

std::vector<unsigned char> model_image(const mesh &m) {
    std::vector<float> f;
    f.reserve(2 + m.pos.size() + m.idx.size());
    f.push_back(float(m.verts()));
    f.insert(f.end(), m.pos.begin(), m.pos.end());
    f.push_back(float(m.faces()));
    for (uint32_t k : m.idx)
        f.push_back(float(k));
    std::vector<unsigned char> img(f.size() * 4);
    static_assert(std::endian::native == std::endian::little, "the model file is little-endian");
    memcpy(img.data(), f.data(), img.size());
    return img;
}
