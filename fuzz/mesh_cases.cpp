// mesh_cases.cpp -- the table of mesh files in every format both mesh readers read.
#include "mesh_cases.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <algorithm>

namespace {

// A mesh of polygons: positions, and each polygon's corners in its turning order.
struct shape {
    std::string name;
    std::vector<double> v;
    std::vector<std::vector<int>> f;
};

const double tau = 6.283185307179586;

// A cube of six quads, wound outward.
shape cube() {
    shape s{"quads", {}, {}};
    for (int k = 0; k < 8; k++)
        s.v.insert(s.v.end(), {k & 1 ? 1.0 : -1.0, k & 2 ? 1.0 : -1.0, k & 4 ? 1.0 : -1.0});
    s.f = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    return s;
}

// A 64-cornered star: a concave polygon.
shape star() {
    shape s{"concave-star", {}, {{}}};
    for (int k = 0; k < 64; k++) {
        double r = k % 2 ? 0.37 : 1.3, a = tau * k / 64;
        s.v.insert(s.v.end(), {r * std::cos(a), r * std::sin(a), 0.0});
        s.f[0].push_back(k);
    }
    return s;
}

// A ring drawn as one polygon: around the outside, along a bridge, back around the hole the
// other way and out along the bridge again (corners met twice).
shape ring() {
    shape s{"ring-winding", {}, {{}}};
    int n = 24;
    for (int k = 0; k < n; k++)
        s.v.insert(s.v.end(), {2 * std::cos(tau * k / n), 2 * std::sin(tau * k / n), 0.125});
    for (int k = 0; k < n; k++)
        s.v.insert(s.v.end(), {std::cos(tau * k / n), std::sin(tau * k / n), 0.125});
    for (int k = 0; k < n; k++)
        s.f[0].push_back(k);
    s.f[0].push_back(0);
    s.f[0].push_back(n);
    for (int k = n - 1; k >= 1; k--)
        s.f[0].push_back(n + k);
    s.f[0].push_back(n);
    return s;
}

// Polygons off their plane: a crown of 10 corners, up and down in turn, and a concave one.
shape crown() {
    shape s{"non-planar", {}, {{}, {}}};
    for (int k = 0; k < 10; k++) {
        double a = tau * k / 10;
        s.v.insert(s.v.end(), {std::cos(a), std::sin(a), k % 2 ? 0.3 : -0.3});
        s.f[0].push_back(k);
    }
    double l[][3] = {{3, 0, 0}, {5, 0, 0.5}, {5, 2, 0}, {4, 0.5, -0.25}, {3, 2, 0.5}};
    for (auto &p : l)
        s.v.insert(s.v.end(), {p[0], p[1], p[2]});
    s.f[1] = {10, 11, 12, 13, 14};
    return s;
}

// A pentagonal prism: two 5-gons and five quads, with decimals of many digits, and a vertex
// far away that no face uses.
shape prism() {
    shape s{"prism-unused-vertex", {}, {{}, {}}};
    for (int k = 0; k < 10; k++) {
        double a = tau * (k % 5) / 5 + 0.1234567891;
        s.v.insert(s.v.end(), {1.000123456789 * std::cos(a), k < 5 ? -0.7654321 : 0.7654321,
                               0.99999999 * std::sin(a)});
    }
    s.v.insert(s.v.end(), {90, -80, 70});
    for (int k = 0; k < 5; k++) {
        s.f[0].push_back(k);
        s.f[1].push_back(9 - k);
        s.f.push_back({k, 5 + k, 5 + (k + 1) % 5, (k + 1) % 5});
    }
    return s;
}

std::string num(double x) {
    char b[40];
    snprintf(b, sizeof b, "%.10g", x);
    return b;
}

// ---- OBJ ----

struct obj_style {
    std::string name;
    std::string nl = "\n", sep = " ";
    bool refs = false;      // texture coordinates and normals, on some corners
    bool negative = false;  // corners numbered back from the last vertex
    bool noise = false;     // comments, blank lines and other statements everywhere
    bool long_line = false; // a comment line longer than any buffer of a line
};

std::string obj_text(const shape &s, const obj_style &st) {
    std::string o, nl = st.nl, sep = st.sep;
    auto noise = [&](const char *what) {
        if (st.noise)
            o += std::string("# ") + what + nl + nl + "  " + nl + "o part" + nl + "s 1" + nl + "usemtl m" + nl;
    };
    if (st.long_line)
        o += "#" + std::string(100000, 'x') + nl;
    noise("head");
    if (st.refs)
        o += "vt 0.5 0.5" + nl + "vn 0 0 1" + nl;
    size_t nv = s.v.size() / 3;
    for (size_t k = 0; k < nv; k++) {
        o += "v" + sep + num(s.v[3 * k]) + sep + num(s.v[3 * k + 1]) + sep + num(s.v[3 * k + 2]);
        o += (st.noise && k % 3 == 0 ? "  # a vertex" : "") + nl;
        if (k == nv / 2)
            noise("middle");
    }
    for (size_t j = 0; j < s.f.size(); j++) {
        o += "f";
        for (size_t c = 0; c < s.f[j].size(); c++) {
            int i = s.f[j][c];
            o += sep + std::to_string(st.negative && (j + c) % 2 ? i - int(nv) : i + 1);
            if (st.refs)
                o += c % 3 == 0 ? "/1/1" : c % 3 == 1 ? "//1" : "/1";
        }
        o += nl;
        noise("face");
    }
    if (st.long_line)
        o += "v" + sep + "7" + sep + "7" + sep + "7" + std::string(70000, ' ') + nl;
    return o;
}

// ---- STL ----

// The triangles of a shape: each polygon as the fan from its first corner (an STL holds
// triangles; which split matters not, the same triangles go to both readers).
std::vector<int> fan(const shape &s) {
    std::vector<int> t;
    for (auto &p : s.f)
        for (size_t k = 2; k < p.size(); k++)
            t.insert(t.end(), {p[0], p[k - 1], p[k]});
    return t;
}

std::string stl_text(const shape &s, const std::string &nl, const std::string &sep, bool noise) {
    std::string o = "solid " + s.name + nl;
    std::vector<int> t = fan(s);
    for (size_t k = 0; k < t.size(); k += 3) {
        o += (noise ? sep + sep : "") + "facet normal 0 0 1" + nl + (noise ? nl : "") + "outer loop" + nl;
        for (int j = 0; j < 3; j++)
            o += sep + "vertex" + sep + num(s.v[3 * t[k + j]]) + sep + num(s.v[3 * t[k + j] + 1]) + sep +
                 num(s.v[3 * t[k + j] + 2]) + nl;
        o += "endloop" + nl + "endfacet" + nl;
    }
    return o + "endsolid " + s.name + nl;
}

std::string stl_binary(const shape &s) {
    std::vector<int> t = fan(s);
    std::string o(80, ' ');
    uint32_t n = uint32_t(t.size() / 3);
    o.append((const char *)&n, 4);
    for (size_t k = 0; k < t.size(); k += 3) {
        float r[12] = {0, 0, 1};
        for (int j = 0; j < 3; j++)
            for (int d = 0; d < 3; d++)
                r[3 + 3 * j + d] = float(s.v[3 * t[k + j] + d]);
        o.append((const char *)r, 48);
        o.append(2, '\0');
    }
    return o;
}

// ---- PLY ----

struct ply_style {
    std::string name, format = "ascii", nl = "\n";
    bool extra = false;  // normals and a colour on each vertex, a flag after each face's list
};

void put(std::string &o, const void *p, size_t n, bool big) {
    const char *c = (const char *)p;
    for (size_t k = 0; k < n; k++)
        o += c[big ? n - 1 - k : k];
}

std::string ply_file(const shape &s, const ply_style &st, size_t faces_said = 0) {
    std::string nl = st.nl;
    size_t nv = s.v.size() / 3, nf = faces_said ? faces_said : s.f.size();
    std::string o = "ply" + nl + "format " + st.format + " 1.0" + nl + "comment made by code" + nl +
                    "element vertex " + std::to_string(nv) + nl;
    o += st.extra ? "property float nx" + nl : "";
    o += "property float x" + nl + "property float y" + nl + "property float z" + nl;
    o += st.extra ? "property uchar red" + nl : "";
    o += "element face " + std::to_string(nf) + nl + "property list uchar int vertex_indices" + nl;
    o += st.extra ? "property uchar flags" + nl : "";
    o += "end_header" + nl;
    bool ascii = st.format == "ascii", big = st.format == "binary_big_endian";
    for (size_t k = 0; k < nv; k++) {
        if (ascii) {
            o += (st.extra ? "0.5 " : "") + num(s.v[3 * k]) + " " + num(s.v[3 * k + 1]) + "\t" + num(s.v[3 * k + 2]) +
                 (st.extra ? " 200" : "") + nl;
            continue;
        }
        float n = 0.5f;
        if (st.extra)
            put(o, &n, 4, big);
        for (int d = 0; d < 3; d++) {
            float x = float(s.v[3 * k + d]);
            put(o, &x, 4, big);
        }
        if (st.extra)
            o += char(200);
    }
    for (auto &p : s.f) {
        if (ascii) {
            o += std::to_string(p.size());
            for (int i : p)
                o += " " + std::to_string(i);
            o += (st.extra ? " 7" : "") + nl;
            continue;
        }
        o += char(p.size());
        for (int i : p) {
            int32_t v = i;
            put(o, &v, 4, big);
        }
        if (st.extra)
            o += char(7);
    }
    return o;
}

// ---- OFF ----

struct off_style {
    std::string name, head = "OFF", nl = "\n", sep = " ";
    std::string after = "";  // on each vertex line after its position: a normal, a colour
    bool noise = false;  // comments and blank lines wherever they may stand
    bool w = false;      // coordinates times 2, with 2 after them to divide by
};

std::string off_file(const shape &s, const off_style &st) {
    std::string nl = st.nl, sep = st.sep, o;
    size_t nv = s.v.size() / 3;
    if (st.noise)
        o += "# made by code" + nl + nl + "  # indented" + nl;
    if (st.head == "nOFF")
        o += "nOFF" + nl + "3" + nl;
    else if (!st.head.empty())
        o += st.head + (st.noise ? sep + "# its counts follow" : "") + nl;
    o += std::to_string(nv) + sep + std::to_string(s.f.size()) + sep + "0" + (st.noise ? "  # counts" + nl + "# vertices" : "") + nl;
    for (size_t k = 0; k < nv; k++) {
        for (int d = 0; d < 3; d++)
            o += (d ? sep : "") + num(st.w ? 2 * s.v[3 * k + size_t(d)] : s.v[3 * k + size_t(d)]);
        o += (st.w ? sep + "2" : "") + st.after + (st.noise && k % 3 == 0 ? " # a vertex" + nl + nl : "") + nl;
    }
    for (const auto &f : s.f) {
        o += std::to_string(f.size());
        for (int i : f)
            o += sep + std::to_string(i);
        o += (st.noise ? sep + "0.5 0.5 0.5 # a face" + nl : "") + nl;
    }
    return o;
}

// ---- glTF ----

// A glTF scene made by code: its binary data, and the JSON of its views, accessors, meshes
// and nodes, written as a .gltf (the data as a data: URI or a file beside it) or a .glb.
struct gltf_scene {
    std::string bin, views, accessors, meshes, nodes, scenes = "[{\"nodes\":[0]}]", extra;
    int scene = 0, nviews = 0, naccessors = 0;

    static std::string sep(const std::string &list) { return list.empty() ? "" : ","; }
    // A view of bytes (padded to 4), its stride if given; returns its number.
    int view(const std::string &bytes, int stride = 0) {
        int n = nviews++;
        views += sep(views) + "{\"buffer\":0,\"byteOffset\":" + std::to_string(bin.size()) + ",\"byteLength\":" +
                 std::to_string(bytes.size()) + (stride ? ",\"byteStride\":" + std::to_string(stride) : "") + "}";
        bin += bytes;
        bin.append((4 - bin.size() % 4) % 4, '\0');
        return n;
    }
    int accessor(int view, int comp, int count, const char *type, int offset = 0) {
        int n = naccessors++;
        accessors += sep(accessors) + "{\"bufferView\":" + std::to_string(view) + ",\"byteOffset\":" + std::to_string(offset) +
                     ",\"componentType\":" + std::to_string(comp) + ",\"count\":" + std::to_string(count) +
                     ",\"type\":\"" + type + "\"}";
        return n;
    }
    // The positions of a shape as floats; its triangles' corners as indices of comp's size.
    int positions(const shape &s) {
        std::string b;
        for (double x : s.v) {
            float f = float(x);
            b.append((const char *)&f, 4);
        }
        return accessor(view(b), 5126, int(s.v.size() / 3), "VEC3");
    }
    int indices(const std::vector<int> &t, int comp) {
        std::string b;
        for (int i : t) {
            uint32_t v = uint32_t(i);
            b.append((const char *)&v, comp == 5121 ? 1 : comp == 5123 ? 2 : 4);
        }
        return accessor(view(b), comp, int(t.size()), "SCALAR");
    }
    void mesh(const std::string &primitives) { meshes += sep(meshes) + "{\"primitives\":[" + primitives + "]}"; }
    void node(const std::string &json) { nodes += sep(nodes) + json; }

    std::string json(const std::string &uri) const {
        return "{\"asset\":{\"version\":\"2.0\"},\"scene\":" + std::to_string(scene) + ",\"scenes\":" + scenes + ",\"nodes\":[" + nodes +
               "],\"meshes\":[" + meshes + "],\"accessors\":[" + accessors + "]" + extra + ",\"bufferViews\":[" + views +
               "],\"buffers\":[{" + uri + "\"byteLength\":" + std::to_string(bin.size()) + "}]}";
    }
    std::string embedded() const {
        static const char *abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string b64;
        for (size_t k = 0; k < bin.size(); k += 3) {
            uint32_t w = uint32_t((unsigned char)bin[k]) << 16;
            if (k + 1 < bin.size())
                w |= uint32_t((unsigned char)bin[k + 1]) << 8;
            if (k + 2 < bin.size())
                w |= uint32_t((unsigned char)bin[k + 2]);
            size_t n = std::min<size_t>(3, bin.size() - k);  // bytes in this group: n + 1 characters
            for (size_t j = 0; j < 4; j++)
                b64 += j <= n ? abc[(w >> (18 - 6 * j)) & 63] : '=';
        }
        return json("\"uri\":\"data:application/octet-stream;base64," + b64 + "\",");
    }
    std::string glb() const {
        std::string j = json("");
        j.append((4 - j.size() % 4) % 4, ' ');
        std::string o = "glTF";
        auto u32 = [&](size_t v) {
            uint32_t w = uint32_t(v);
            o.append((const char *)&w, 4);
        };
        u32(2);
        u32(12 + 8 + j.size() + 8 + bin.size());
        u32(j.size());
        o += "JSON" + j;
        u32(bin.size());
        o += std::string("BIN\0", 4) + bin;
        return o;
    }
};

std::string prim(int pos, int idx = -1, int mode = 4) {
    return "{\"attributes\":{\"POSITION\":" + std::to_string(pos) + "}" + (idx >= 0 ? ",\"indices\":" + std::to_string(idx) : "") +
           (mode != 4 ? ",\"mode\":" + std::to_string(mode) : "") + "}";
}

// Scenes of several meshes and primitives under nodes with transforms (matrices and
// translation, rotation and scale; one that mirrors), indices of every size, none.
std::vector<mesh_case> gltf_cases() {
    std::vector<mesh_case> out;
    shape c = cube(), p = prism(), w = crown();
    auto add = [&](const std::string &name, const gltf_scene &g) {
        out.push_back({name + "-embedded", "gltf", g.embedded(), "", {}});
        out.push_back({name + "-bin-beside", "gltf", g.json("\"uri\":\"" + name + ".bin\","), "", {{name + ".bin", g.bin}}});
        out.push_back({name, "glb", g.glb(), "", {}});
    };
    {
        // One mesh, 16-bit indices, no transform.
        gltf_scene g;
        int pos = g.positions(c);
        g.mesh(prim(pos, g.indices(fan(c), 5123)));
        g.node("{\"mesh\":0}");
        add("cube-u16", g);
    }
    {
        // Two meshes, 8- and 32-bit indices, a parent placed by translation, rotation and
        // scale, its child by a matrix, a grandchild by a translation alone.
        gltf_scene g;
        int a = g.positions(c), ai = g.indices(fan(c), 5121), b = g.positions(p), bi = g.indices(fan(p), 5125);
        g.mesh(prim(a, ai));
        g.mesh(prim(b, bi));
        g.node("{\"mesh\":0,\"children\":[1],\"translation\":[1.5,-2,0.25],\"rotation\":[0.1825742,0.3651484,0.5477226,0.7302967],"
               "\"scale\":[1,2.5,0.75]}");
        g.node("{\"mesh\":1,\"children\":[2],\"matrix\":[0.8,0.6,0,0,-0.6,0.8,0,0,0,0,1.25,0,3,0.5,-1,1]}");
        g.node("{\"mesh\":0,\"translation\":[0,0,-4]}");
        add("two-meshes-hierarchy", g);
    }
    {
        // One mesh of six primitives: triangles without indices, a strip and a fan; a loop of
        // lines (one naming a vertex it lacks), points, and lines.
        gltf_scene g;
        std::vector<int> t = fan(w);
        shape flat{"flat", {}, {}};
        for (int i : t)
            flat.v.insert(flat.v.end(), {w.v[3 * size_t(i)], w.v[3 * size_t(i) + 1], w.v[3 * size_t(i) + 2]});
        int a = g.positions(flat), b = g.positions(c), f = g.positions(p);
        std::vector<int> strip = {0, 1, 2, 3, 6, 7, 4, 5, 0, 1}, ring;
        for (int k = 0; k < 5; k++)
            ring.push_back(k);
        // Lines and points, which make no surface but count as meshes.
        std::vector<int> loop = {0, 1, 2, 99, 3};
        g.mesh(prim(a) + "," + prim(b, g.indices(strip, 5123), 5) + "," + prim(f, g.indices(ring, 5121), 6) + "," +
               prim(b, g.indices(loop, 5121), 2) + "," + prim(f, -1, 0) + "," + prim(f, g.indices(ring, 5123), 1));
        g.node("{\"mesh\":0,\"rotation\":[0,0.7071068,0,0.7071068]}");
        add("primitives-strip-fan", g);
    }
    {
        // The same mesh under two roots, one mirrored by a negative scale, positions
        // interleaved with normals, and a face naming a vertex the mesh does not have.
        gltf_scene g;
        std::string b;
        for (size_t k = 0; k < c.v.size(); k += 3) {
            float q[6] = {float(c.v[k]), float(c.v[k + 1]), float(c.v[k + 2]), 0, 0, 1};
            b.append((const char *)q, 24);
        }
        int v = g.view(b, 24);
        int pos = g.accessor(v, 5126, 8, "VEC3"), nrm = g.accessor(v, 5126, 8, "VEC3", 12);
        std::vector<int> t = fan(c);
        t.insert(t.end(), {0, 1, 99});
        g.mesh("{\"attributes\":{\"NORMAL\":" + std::to_string(nrm) + ",\"POSITION\":" + std::to_string(pos) +
               "},\"indices\":" + std::to_string(g.indices(t, 5123)) + "}");
        g.node("{\"mesh\":0,\"scale\":[-1,1,1],\"translation\":[2.5,0,0]}");
        g.node("{\"mesh\":0}");
        g.scenes = "[{\"nodes\":[1]},{\"nodes\":[0,1]}]";
        g.scene = 1;
        add("mirrored-twice-placed", g);
    }
    {
        // Sparse positions: the cube with two corners moved, and with none beneath (zeros)
        // and all eight given.
        gltf_scene g;
        int pos = g.positions(c);
        std::string moved, all, i8, i16;
        float mv[6] = {2, 2, 2, -1.5f, 0.5f, 3};
        moved.append((const char *)mv, 24);
        i8 += char(7), i8 += char(2);
        for (size_t k = 0; k < c.v.size(); k++) {
            float f = float(c.v[k]) * 0.5f + 3;
            all.append((const char *)&f, 4);
        }
        for (uint16_t k = 0; k < 8; k++)
            i16.append((const char *)&k, 2);
        int mvv = g.view(moved), i8v = g.view(i8), allv = g.view(all), i16v = g.view(i16);
        std::string base = "{\"bufferView\":" + std::to_string(pos) + ",\"componentType\":5126,\"count\":8,\"type\":\"VEC3\","
                           "\"sparse\":{\"count\":2,\"indices\":{\"bufferView\":" + std::to_string(i8v) +
                           ",\"componentType\":5121},\"values\":{\"bufferView\":" + std::to_string(mvv) + "}}}";
        std::string none = "{\"componentType\":5126,\"count\":8,\"type\":\"VEC3\",\"sparse\":{\"count\":8,\"indices\":"
                           "{\"bufferView\":" + std::to_string(i16v) + ",\"componentType\":5123},\"values\":{\"bufferView\":" +
                           std::to_string(allv) + "}}}";
        g.accessors += "," + base + "," + none;
        g.naccessors += 2;
        int idx = g.indices(fan(c), 5123);
        g.mesh(prim(1, idx) + "," + prim(2, idx));
        g.node("{\"mesh\":0}");
        add("sparse-positions", g);
    }
    {
        // A skinned mesh with a morph target, and an animation of its joint: the nodes'
        // own transforms place it, whatever the skin and the animation would do.
        gltf_scene g;
        int pos = g.positions(p), n = int(p.v.size() / 3);
        std::string joints, weights, deltas, ibm, times, moves;
        for (int k = 0; k < n; k++) {
            joints.append(4, '\0');
            float w[4] = {1, 0, 0, 0}, dv[3] = {0, 0.25f, 0};
            weights.append((const char *)w, 16);
            deltas.append((const char *)dv, 12);
        }
        float id[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, t[2] = {0, 1}, mv[6] = {0, 0, 0, 0, 2, 0};
        ibm.append((const char *)id, 64);
        times.append((const char *)t, 8);
        moves.append((const char *)mv, 24);
        int ja = g.accessor(g.view(joints), 5121, n, "VEC4"), wa = g.accessor(g.view(weights), 5126, n, "VEC4");
        int da = g.accessor(g.view(deltas), 5126, n, "VEC3"), ia = g.accessor(g.view(ibm), 5126, 1, "MAT4");
        int ta = g.accessor(g.view(times), 5126, 2, "SCALAR"), ma = g.accessor(g.view(moves), 5126, 2, "VEC3");
        g.mesh("{\"attributes\":{\"POSITION\":" + std::to_string(pos) + ",\"JOINTS_0\":" + std::to_string(ja) +
               ",\"WEIGHTS_0\":" + std::to_string(wa) + "},\"indices\":" + std::to_string(g.indices(fan(p), 5123)) +
               ",\"targets\":[{\"POSITION\":" + std::to_string(da) + "}]}");
        g.node("{\"mesh\":0,\"skin\":0,\"translation\":[0,1,0]}");
        g.node("{\"translation\":[0.5,0,0]}");
        g.scenes = "[{\"nodes\":[0,1]}]";
        g.extra = ",\"skins\":[{\"joints\":[1],\"inverseBindMatrices\":" + std::to_string(ia) +
                  "}],\"animations\":[{\"samplers\":[{\"input\":" + std::to_string(ta) + ",\"output\":" +
                  std::to_string(ma) + "}],\"channels\":[{\"sampler\":0,\"target\":{\"node\":1,\"path\":\"translation\"}}]}]";
        add("skinned-animated", g);
    }
    return out;
}

}  // namespace

std::vector<mesh_case> mesh_cases() {
    std::vector<mesh_case> out;
    std::vector<shape> shapes = {cube(), star(), ring(), crown(), prism()};
    std::vector<obj_style> objs = {{"plain"}, {"crlf-tabs", "\r\n", "\t"}, {"refs", "\n", " ", true},
                                   {"negative", "\n", " ", false, true}, {"noise", "\n", " ", false, false, true},
                                   {"long-lines", "\n", " ", true, false, false, true}};
    std::vector<ply_style> plys = {{"ascii"}, {"ascii-crlf-extra", "ascii", "\r\n", true},
                                   {"le", "binary_little_endian"}, {"be-extra", "binary_big_endian", "\n", true}};
    for (const shape &s : shapes) {
        for (const obj_style &st : objs)
            out.push_back({s.name + "-" + st.name, "obj", obj_text(s, st), ""});
        out.push_back({s.name + "-plain", "stl", stl_text(s, "\n", " ", false), ""});
        out.push_back({s.name + "-crlf-tabs-blank", "stl", stl_text(s, "\r\n", "\t", true), ""});
        out.push_back({s.name + "-binary", "stl", stl_binary(s), ""});
        for (const ply_style &st : plys)
            out.push_back({s.name + "-" + st.name, "ply", ply_file(s, st), ""});
    }
    // OFF: faces of any number of corners are kept. The general reader leaves out faces of more
    // than nine corners (the crown's ten-cornered one) and as many at the end: the crown's
    // files are held to their OBJ twins instead.
    std::vector<off_style> offs = {{"plain"},
                                   {"crlf-tabs", "OFF", "\r\n", "\t"},
                                   {"noise", "OFF", "\n", " ", "", true},
                                   {"colours", "COFF", "\n", " ", " 255 128 0 255"},
                                   {"normals-colours", "CNOFF", "\n", " ", " 0 0 1 0.5 0.5 0.5 1"},
                                   {"homogeneous", "4OFF", "\n", " ", "", false, true},
                                   {"dimension", "nOFF"},
                                   {"no-header-word", ""}};
    for (const shape &s : {cube(), crown(), prism()})
        for (const off_style &st : offs)
            out.push_back({s.name + "-" + st.name, "off", off_file(s, st), "", {}, s.name == crown().name});
    // The general reader takes nothing of it, so the own reader's model stands for both.
    out.push_back({"star-of-64-corners", "off", off_file(star(), {"plain"}), ""});
    // A face line of no corners counts against the faces: the cube's last face is left out.
    std::string skip = off_file(cube(), {"plain"});
    size_t faces_at = skip.find("\n4 ");
    out.push_back({"face-line-of-no-corners", "off", skip.substr(0, faces_at + 1) + "0\n" + skip.substr(faces_at + 1), ""});
    // Files cut short, in each format, and a PLY that says it has more faces than it holds.
    shape p = prism();
    std::string obj = obj_text(p, {"plain"});
    out.push_back({"cut-in-a-vertex", "obj", obj.substr(0, obj.find("\nv ", obj.find("\nv ") + 1) + 6),
                   "a vertex line of it is damaged"});
    std::string stl = stl_binary(p);
    out.push_back({"cut-binary", "stl", stl.substr(0, stl.size() - 30), "it ends after 15 of its 16 faces"});
    std::string ascii = stl_text(p, "\n", " ", false);
    size_t last = ascii.rfind("facet normal");
    out.push_back({"cut-ascii-in-a-vertex", "stl", ascii.substr(0, ascii.find("vertex", last) + 12),
                   "it ends inside its facet 16"});
    out.push_back({"cut-ascii-after-a-vertex", "stl", ascii.substr(0, ascii.find("outer loop", last)),
                   "it ends inside its facet 16"});
    for (const ply_style &st : plys) {
        std::string ply = ply_file(p, st), more = ply_file(p, st, p.f.size() + 40);
        bool ascii = st.format == "ascii";
        size_t body = ply.find("end_header") + 10 + st.nl.size();
        // Cut in its last face: a line begun, or a record short of its last bytes.
        std::string cut = ascii ? ply.substr(0, ply.rfind('\n', ply.size() - 2) + 1) + "4 4" : ply.substr(0, ply.size() - 9);
        out.push_back({"cut-" + st.name, "ply", cut, "it ends after 6 of its 7 faces"});
        out.push_back({"faces-missing-" + st.name, "ply", more, "it ends after 7 of its 47 faces"});
        // Cut after two vertices, and (binary) in the third.
        size_t two = ascii ? ply.find('\n', ply.find('\n', body) + 1) + 1 : body + 2 * (st.extra ? 17 : 12) + 5;
        out.push_back({"cut-in-vertices-" + st.name, "ply", ply.substr(0, two), "it ends after 2 of its 11 vertices"});
    }
    std::string off = off_file(p, {"plain"});
    size_t body = off.find('\n', off.find('\n') + 1) + 1;
    out.push_back({"cut-in-vertices", "off", off.substr(0, off.find('\n', off.find('\n', body) + 1) + 1),
                   "it ends after 2 of its 11 vertices"});
    out.push_back({"cut-in-faces", "off", off.substr(0, off.rfind('\n', off.size() - 2) + 1), "it ends after 6 of its 7 faces"});
    size_t third = off.find('\n', off.find('\n', body) + 1) + 1;
    out.push_back({"damaged-vertex", "off", off.substr(0, third) + "1 x 2" + off.substr(off.find('\n', third)),
                   "its vertex 3 (of 11) is damaged"});
    std::vector<mesh_case> g = gltf_cases();
    out.insert(out.end(), g.begin(), g.end());
    // A .gltf whose buffer is not beside it.
    out.push_back({"bin-missing", "gltf", g[1].bytes, "it refers to cube-u16.bin, which cannot be found", {}});
    // A buffer named in JSON escapes is the file they spell.
    mesh_case escaped = g[1];
    escaped.name = "bin-named-in-escapes";
    escaped.bytes.replace(escaped.bytes.find("cube-u16.bin"), 5, "cub\\u0065\\u002d");
    out.push_back(escaped);
    // A vertex row with a word that is no number.
    std::string ply = ply_file(p, {"ascii"});
    third = ply.find('\n', ply.find('\n', ply.find("end_header")) + 1);
    third = ply.find('\n', third + 1) + 1;
    out.push_back({"damaged-vertex-ascii", "ply", ply.substr(0, third) + "1 x 2" + ply.substr(ply.find('\n', third)),
                   "its vertex 3 (of 11) is damaged"});
    return out;
}
