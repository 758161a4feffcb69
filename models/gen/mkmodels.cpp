// mkmodels.cpp -- makes the bundled models: flatspin-mkmodels OUTDIR NAME...
//
// Every model is centred on the origin, no vertex farther than 95 units from it (so it stays
// inside the 200 rows whichever way it turns), and every face wound so that its normal
// (second - first) x (third - first) points out of the solid: those are the faces drawn.
#include "objfile.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

struct v3 {
    double x, y, z;
};
v3 operator-(v3 a, v3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
v3 operator+(v3 a, v3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
v3 operator*(v3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(v3 a, v3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
v3 cross(v3 a, v3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
v3 unit(v3 a) { return a * (1.0 / std::sqrt(dot(a, a))); }

struct mesh {
    std::vector<v3> v;
    std::vector<int> f;
    int add(v3 p) {
        v.push_back(p);
        return int(v.size()) - 1;
    }
    // A face whose normal points along out (flipped to do so).
    void tri(int a, int b, int c, v3 out) {
        if (dot(cross(v[b] - v[a], v[c] - v[a]), out) < 0)
            std::swap(b, c);
        f.insert(f.end(), {a, b, c});
    }
    // A face of a convex solid around the origin.
    void tri(int a, int b, int c) { tri(a, b, c, v[a] + v[b] + v[c]); }
};

mesh cube() {
    mesh m;
    const double s = 50;
    for (int i = 0; i < 8; i++)
        m.add({i & 1 ? s : -s, i & 2 ? s : -s, i & 4 ? s : -s});
    const int q[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
    for (auto &k : q) {
        m.tri(k[0], k[1], k[2]);
        m.tri(k[0], k[2], k[3]);
    }
    return m;
}

mesh icosphere(int levels, double r) {
    mesh m;
    const double t = (1 + std::sqrt(5.0)) / 2;
    v3 p[12] = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
    for (auto &q : p)
        m.add(unit(q) * r);
    std::vector<int> f = {0, 11, 5, 0, 5, 1, 0, 1, 7, 0, 7, 10, 0, 10, 11, 1, 5, 9, 5, 11, 4,
                          11, 10, 2, 10, 7, 6, 7, 1, 8, 3, 9, 4, 3, 4, 2, 3, 2, 6, 3, 6, 8,
                          3, 8, 9, 4, 9, 5, 2, 4, 11, 6, 2, 10, 8, 6, 7, 9, 8, 1};
    for (int l = 0; l < levels; l++) {
        std::map<std::pair<int, int>, int> mids;
        auto mid = [&](int a, int b) {
            auto key = std::minmax(a, b);
            auto it = mids.find(key);
            if (it != mids.end())
                return it->second;
            int k = m.add(unit(m.v[a] + m.v[b]) * r);
            mids[key] = k;
            return k;
        };
        std::vector<int> g;
        for (size_t i = 0; i < f.size(); i += 3) {
            int a = f[i], b = f[i + 1], c = f[i + 2];
            int ab = mid(a, b), bc = mid(b, c), ca = mid(c, a);
            g.insert(g.end(), {a, ab, ca, b, bc, ab, c, ca, bc, ab, bc, ca});
        }
        f.swap(g);
    }
    for (size_t i = 0; i < f.size(); i += 3)
        m.tri(f[i], f[i + 1], f[i + 2]);
    return m;
}

mesh torus(int nu, int nv, double R, double r) {
    mesh m;
    const double pi = std::acos(-1.0);
    for (int i = 0; i < nu; i++)
        for (int j = 0; j < nv; j++) {
            double u = 2 * pi * i / nu, w = 2 * pi * j / nv;
            m.add({(R + r * std::cos(w)) * std::cos(u), (R + r * std::cos(w)) * std::sin(u), r * std::sin(w)});
        }
    auto at = [&](int i, int j) { return (i % nu) * nv + (j % nv); };
    for (int i = 0; i < nu; i++)
        for (int j = 0; j < nv; j++) {
            int a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
            // Out of the tube: away from the tube's centre line at this face.
            double u = 2 * pi * (i + 0.5) / nu;
            v3 centre = {R * std::cos(u), R * std::sin(u), 0};
            v3 mid = (m.v[a] + m.v[b] + m.v[c] + m.v[d]) * 0.25;
            m.tri(a, b, c, mid - centre);
            m.tri(a, c, d, mid - centre);
        }
    return m;
}

// Moves the centre of the bounding box to the origin and scales so that the farthest vertex is
// r from it. Winding is kept: a move and a uniform scale turn no face over.
void fit(mesh &m, double r) {
    v3 lo = m.v[0], hi = m.v[0];
    for (auto &q : m.v) {
        lo = {std::min(lo.x, q.x), std::min(lo.y, q.y), std::min(lo.z, q.z)};
        hi = {std::max(hi.x, q.x), std::max(hi.y, q.y), std::max(hi.z, q.z)};
    }
    v3 c = (lo + hi) * 0.5;
    double far = 0;
    for (auto &q : m.v)
        far = std::max(far, std::sqrt(dot(q - c, q - c)));
    for (auto &q : m.v)
        q = (q - c) * (r / far);
}

// A tube about a (p, q) torus knot on a torus of radii R and r: the curve winds p times about
// the torus's axis and q times through its hole. Each ring of the tube is set square to the
// curve, its first direction pointing away from the torus's core circle, so rings never twist.
mesh knot(int p, int q, double R, double r, double a, int nu, int nv) {
    mesh m;
    const double pi = std::acos(-1.0);
    auto curve = [&](double t) {
        return v3{(R + r * std::cos(q * t)) * std::cos(p * t), (R + r * std::cos(q * t)) * std::sin(p * t),
                  r * std::sin(q * t)};
    };
    std::vector<v3> mid(static_cast<size_t>(nu));
    for (int i = 0; i < nu; i++) {
        double t = 2 * pi * i / nu, h = 1e-4;
        v3 c = curve(t), T = unit(curve(t + h) - curve(t - h));
        v3 core = {R * std::cos(p * t), R * std::sin(p * t), 0};
        v3 u = c - core;
        v3 N = unit(u - T * dot(u, T)), B = cross(T, N);
        mid[size_t(i)] = c;
        for (int j = 0; j < nv; j++) {
            double w = 2 * pi * j / nv;
            m.add(c + N * (a * std::cos(w)) + B * (a * std::sin(w)));
        }
    }
    auto at = [&](int i, int j) { return (i % nu) * nv + (j % nv); };
    for (int i = 0; i < nu; i++)
        for (int j = 0; j < nv; j++) {
            int k0 = at(i, j), k1 = at(i + 1, j), k2 = at(i + 1, j + 1), k3 = at(i, j + 1);
            // Out of the tube: away from the curve between the two rings.
            v3 centre = (mid[size_t(i)] + mid[size_t((i + 1) % nu)]) * 0.5;
            v3 face = (m.v[k0] + m.v[k1] + m.v[k2] + m.v[k3]) * 0.25;
            m.tri(k0, k1, k2, face - centre);
            m.tri(k0, k2, k3, face - centre);
        }
    fit(m, 94);
    return m;
}

// A cut gem, y up: an octagonal table, a crown of 24 facets down to a 16-sided girdle band, and
// a pavilion of 16 facets meeting at the culet. Convex, so every face turns away from the origin.
mesh gem(double R) {
    mesh m;
    const double pi = std::acos(-1.0);
    const int n = 16;
    int top = m.add({0, 0.36 * R, 0}), culet = m.add({0, -0.80 * R, 0});
    int t0 = int(m.v.size());
    for (int i = 0; i < n / 2; i++) {
        double w = 2 * pi * i / (n / 2);
        m.add({0.56 * R * std::cos(w), 0.36 * R, 0.56 * R * std::sin(w)});
    }
    int g0 = int(m.v.size());
    for (int i = 0; i < n; i++) {
        double w = 2 * pi * i / n;
        m.add({R * std::cos(w), 0.04 * R, R * std::sin(w)});
    }
    int b0 = int(m.v.size());
    for (int i = 0; i < n; i++) {
        double w = 2 * pi * i / n;
        m.add({R * std::cos(w), -0.04 * R, R * std::sin(w)});
    }
    auto t = [&](int i) { return t0 + (i % (n / 2)); };
    auto g = [&](int i) { return g0 + (i % n); };
    auto b = [&](int i) { return b0 + (i % n); };
    for (int i = 0; i < n / 2; i++) {
        m.tri(top, t(i), t(i + 1));
        m.tri(t(i), g(2 * i), g(2 * i + 1));
        m.tri(t(i), g(2 * i + 1), t(i + 1));
        m.tri(t(i + 1), g(2 * i + 1), g(2 * i + 2));
    }
    for (int i = 0; i < n; i++) {
        m.tri(g(i), b(i), b(i + 1));
        m.tri(g(i), b(i + 1), g(i + 1));
        m.tri(culet, b(i), b(i + 1));
    }
    fit(m, 94);
    return m;
}

// An icosahedron with a pyramid raised on each face: 20 spikes with concave valleys between
// them, so the far spikes show between the near ones.
mesh star(double r_in, double r_out) {
    mesh ico = icosphere(0, r_in), m;
    m.v = ico.v;
    for (size_t i = 0; i < ico.f.size(); i += 3) {
        int a = ico.f[i], b = ico.f[i + 1], c = ico.f[i + 2];  // outward already
        v3 centre = (ico.v[size_t(a)] + ico.v[size_t(b)] + ico.v[size_t(c)]) * (1.0 / 3);
        int tip = m.add(unit(centre) * r_out);
        // The base's own turning sense carried to each side: outward as the base was.
        m.f.insert(m.f.end(), {a, b, tip, b, c, tip, c, a, tip});
    }
    return m;
}

// A jack: three square bars crossing at the centre, made of unit cubes on a grid, every square
// between a filled and an empty cell a face. Concave edges all round.
mesh jack(int arm, int half, double cell) {
    mesh m;
    int n = 2 * arm + 1;
    auto filled = [&](int x, int y, int z) {
        if (x < 0 || y < 0 || z < 0 || x >= n || y >= n || z >= n)
            return false;
        int inx = std::abs(x - arm) <= half, iny = std::abs(y - arm) <= half, inz = std::abs(z - arm) <= half;
        return inx + iny + inz >= 2;
    };
    std::map<std::array<int, 3>, int> corner;
    auto at = [&](int x, int y, int z) {
        std::array<int, 3> k = {x, y, z};
        auto it = corner.find(k);
        if (it != corner.end())
            return it->second;
        int id = m.add({(x - n / 2.0) * cell, (y - n / 2.0) * cell, (z - n / 2.0) * cell});
        corner[k] = id;
        return id;
    };
    for (int x = 0; x < n; x++)
        for (int y = 0; y < n; y++)
            for (int z = 0; z < n; z++) {
                if (!filled(x, y, z))
                    continue;
                for (int d = 0; d < 3; d++)
                    for (int s = -1; s <= 1; s += 2) {
                        int q[3] = {x, y, z};
                        q[d] += s;
                        if (filled(q[0], q[1], q[2]))
                            continue;
                        // The square on side s of axis d, its corners around it.
                        int e1 = (d + 1) % 3, e2 = (d + 2) % 3, c[4];
                        for (int k = 0; k < 4; k++) {
                            int g[3] = {x, y, z};
                            g[d] += s > 0;
                            g[e1] += k == 1 || k == 2;
                            g[e2] += k >= 2;
                            c[k] = at(g[0], g[1], g[2]);
                        }
                        v3 out = {0, 0, 0};
                        (d == 0 ? out.x : d == 1 ? out.y : out.z) = s;
                        m.tri(c[0], c[1], c[2], out);
                        m.tri(c[0], c[2], c[3], out);
                    }
            }
    return m;
}

bool write(const mesh &m, const std::string &path) {
    std::vector<float> out;
    out.push_back(float(m.v.size()));
    for (auto &p : m.v)
        out.insert(out.end(), {float(p.x), float(p.y), float(p.z)});
    out.push_back(float(m.f.size() / 3));
    for (int k : m.f)
        out.push_back(float(k));
    std::vector<unsigned char> img(out.size() * 4);
    memcpy(img.data(), out.data(), img.size());
    char why[160];
    if (!check_obj(img.data(), uint32_t(img.size()), why, sizeof why)) {
        fprintf(stderr, "mkmodels: %s: %s\n", path.c_str(), why);
        return false;
    }
    std::string tmp = path + ".tmp";
    FILE *fp = fopen(tmp.c_str(), "wb");
    if (!fp || fwrite(img.data(), 1, img.size(), fp) != img.size() || fclose(fp) != 0 ||
        rename(tmp.c_str(), path.c_str()) != 0) {
        perror(path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3 || !strcmp(argv[1], "--help")) {
        fprintf(argc < 3 ? stderr : stdout,
                "usage: flatspin-mkmodels OUTDIR NAME...\nmakes OUTDIR/NAME.bin for each of: cube icosphere torus knot gem star jack\n");
        return argc < 3 ? 2 : 0;
    }
    int bad = 0;
    for (int a = 2; a < argc; a++) {
        std::string n = argv[a];
        mesh m;
        if (n == "cube")
            m = cube();
        else if (n == "icosphere")
            m = icosphere(2, 90);
        else if (n == "torus")
            m = torus(32, 14, 62, 28);
        else if (n == "knot")
            m = knot(2, 3, 50, 24, 11, 180, 10);
        else if (n == "gem")
            m = gem(92);
        else if (n == "star")
            m = star(45, 94);
        else if (n == "jack")
            m = jack(3, 1, 94 / std::sqrt(3.5 * 3.5 + 1.5 * 1.5 + 1.5 * 1.5));
        else {
            fprintf(stderr, "mkmodels: no model called %s\n", n.c_str());
            bad = 1;
            continue;
        }
        if (!write(m, std::string(argv[1]) + "/" + n + ".bin"))
            bad = 1;
    }
    return bad;
}
