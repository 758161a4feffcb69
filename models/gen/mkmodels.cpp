// mkmodels.cpp -- makes the bundled models: flatspin-mkmodels OUTDIR NAME...
//
// Every model is centred on the origin, no vertex farther than 95 units from it (so it stays
// inside the 200 rows whichever way it turns), and every face wound so that its normal
// (second - first) x (third - first) points out of the solid: those are the faces drawn.
#include "objfile.h"

#include <algorithm>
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
                "usage: flatspin-mkmodels OUTDIR NAME...\nmakes OUTDIR/NAME.bin for each of: cube icosphere torus\n");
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
