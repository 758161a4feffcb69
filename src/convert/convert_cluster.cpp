// convert_cluster.cpp -- vertex clustering in memory that follows the cells, not the vertices.
//
// The result is byte for byte meshoptimizer 0.18's meshopt_simplifySloppy with no error bound
// (the library the converter links, and the one the web page compiles): the same search for
// the grid size, the same vertex kept in each cell, the same faces in the same order with the
// same repeats dropped, and the same error. It stays exact by doing the same float operations
// in the same order (this tree builds without contraction into fused multiply-adds), by
// converting floats to integers as the processor does, NaN included, and by numbering cells
// and dropping repeated faces in order of first appearance, which is all the library's hash
// tables decide. What it saves: the library keeps a rescaled copy of the positions (12 bytes a
// vertex), a cell number for each vertex beside its grid position (4 + 4) and a table sized by
// the vertices (4 to 8 more). Here each position is rescaled again where it is used, one
// array of 4 bytes a vertex holds the grid positions and then, in their place, the cell
// numbers, the table of cells is sized by the cells, which the target mostly keeps few, and
// the cells' quadrics are summed a million cells at a time, so that a mesh of scattered specks,
// each a cell of its own, stays bounded too: on a mesh of 13.7 million vertices, 52 MiB
// instead of 389.
#include "convert_mesh.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

namespace {

// The box the grid spans: its low corner, and 1 over its longest side (0 for a point).
struct grid_box {
    float lo[3];
    float scale;
    float extent;
};

grid_box box_of(const std::vector<float> &pos) {
    float lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    for (size_t k = 0; k < pos.size(); k += 3)
        for (int d = 0; d < 3; d++) {
            float v = pos[k + size_t(d)];
            lo[d] = lo[d] > v ? v : lo[d];
            hi[d] = hi[d] < v ? v : hi[d];
        }
    grid_box b{{lo[0], lo[1], lo[2]}, 0, 0};
    for (int d = 0; d < 3; d++)
        b.extent = (hi[d] - lo[d]) < b.extent ? b.extent : (hi[d] - lo[d]);
    b.scale = b.extent == 0 ? 0.f : 1.f / b.extent;
    return b;
}

// Vertex v's position in the box, each coordinate 0 to 1 (NaN when the box is wider than the
// largest float: inf - x times 0).
struct unit_pos {
    float x, y, z;
};

unit_pos at(const grid_box &b, const std::vector<float> &pos, uint32_t v) {
    const float *p = &pos[3 * size_t(v)];
    return {(p[0] - b.lo[0]) * b.scale, (p[1] - b.lo[1]) * b.scale, (p[2] - b.lo[2]) * b.scale};
}

// int(f) as x86's truncating conversion gives it for every float (and WebAssembly's
// non-trapping one): out of range or NaN is INT_MIN.
int trunc_int(float f) {
    return f >= -2147483648.f && f < 2147483648.f ? int(f) : INT_MIN;
}

// Each vertex's cell on a grid of g cells a side: 10 bits an axis, as x << 20 | y << 10 | z.
void grid_ids(std::vector<uint32_t> &ids, const grid_box &b, const std::vector<float> &pos, int g) {
    float cells = float(g - 1);
    for (uint32_t v = 0; v < ids.size(); v++) {
        unit_pos p = at(b, pos, v);
        uint32_t x = uint32_t(trunc_int(p.x * cells + 0.5f)), y = uint32_t(trunc_int(p.y * cells + 0.5f)),
                 z = uint32_t(trunc_int(p.z * cells + 0.5f));
        ids[v] = (x << 20) | (y << 10) | z;
    }
}

// The faces whose three corners lie in three cells.
size_t spanning(const std::vector<uint32_t> &ids, const std::vector<uint32_t> &idx) {
    size_t n = 0;
    for (size_t k = 0; k < idx.size(); k += 3) {
        uint32_t a = ids[idx[k]], b = ids[idx[k + 1]], c = ids[idx[k + 2]];
        n += a != b && a != c && b != c;
    }
    return n;
}

uint32_t mix(uint32_t h) {
    h ^= h >> 13;
    h *= 0x5bd1e995;
    return h ^ (h >> 15);
}

// Replaces each grid position in ids with its cell's number, cells numbered in the order their
// first vertex comes. Returns the number of cells. The table holds cell numbers, at most half
// full, and doubles as cells are found.
size_t number_cells(std::vector<uint32_t> &ids) {
    const uint32_t empty = UINT32_MAX;
    std::vector<uint32_t> key, table(64, empty);  // key: each cell's grid position
    auto slot = [&](uint32_t id) {
        size_t mask = table.size() - 1, k = mix(id) & mask;
        while (table[k] != empty && key[table[k]] != id)
            k = (k + 1) & mask;
        return k;
    };
    for (uint32_t &id : ids) {
        size_t k = slot(id);
        uint32_t c = table[k];
        if (c == empty) {
            c = table[k] = uint32_t(key.size());
            key.push_back(id);
            if (2 * key.size() > table.size()) {
                table.assign(2 * table.size(), empty);
                for (uint32_t j = 0; j < key.size(); j++)
                    table[slot(key[j])] = j;
            }
        }
        id = c;
    }
    return key.size();
}

// A quadric: the squared distance from planes, weighted, with its total weight.
struct quadric {
    float a00, a11, a22, a10, a20, a21, b0, b1, b2, c, w;
};

// The plane of face (p0, p1, p2), weighted by the square root of twice its area times weight.
quadric face_quadric(const unit_pos &p0, const unit_pos &p1, const unit_pos &p2, float weight) {
    unit_pos e1 = {p1.x - p0.x, p1.y - p0.y, p1.z - p0.z}, e2 = {p2.x - p0.x, p2.y - p0.y, p2.z - p0.z};
    float nx = e1.y * e2.z - e1.z * e2.y, ny = e1.z * e2.x - e1.x * e2.z, nz = e1.x * e2.y - e1.y * e2.x;
    float len = sqrtf(nx * nx + ny * ny + nz * nz);
    if (len > 0) {
        nx /= len;  // divided, not multiplied by 1 / len: the rounding is the library's
        ny /= len;
        nz /= len;
    }
    float d = -(nx * p0.x + ny * p0.y + nz * p0.z), w = sqrtf(len) * weight;
    float aw = nx * w, bw = ny * w, cw = nz * w, dw = d * w;
    return {nx * aw, ny * bw, nz * cw, nx * bw, nx * cw, ny * cw, nx * dw, ny * dw, nz * dw, d * dw, w};
}

void add(quadric &q, const quadric &r) {
    q.a00 += r.a00;
    q.a11 += r.a11;
    q.a22 += r.a22;
    q.a10 += r.a10;
    q.a20 += r.a20;
    q.a21 += r.a21;
    q.b0 += r.b0;
    q.b1 += r.b1;
    q.b2 += r.b2;
    q.c += r.c;
    q.w += r.w;
}

// The quadric's value at p over its weight, summed in the library's order.
float quadric_error(const quadric &q, const unit_pos &p) {
    float rx = q.b0, ry = q.b1, rz = q.b2;
    rx += q.a10 * p.y;
    ry += q.a21 * p.z;
    rz += q.a20 * p.x;
    rx *= 2;
    ry *= 2;
    rz *= 2;
    rx += q.a00 * p.x;
    ry += q.a11 * p.y;
    rz += q.a22 * p.z;
    float r = q.c;
    r += rx * p.x;
    r += ry * p.y;
    r += rz * p.z;
    float s = q.w == 0.f ? 0.f : 1.f / q.w;
    return fabsf(r) * s;
}

// Three-point interpolation search's next guess at the x where y is reached.
float guess(float y, float x0, float y0, float x1, float y1, float x2, float y2) {
    float num = (y1 - y) * (x1 - x2) * (x1 - x0) * (y2 - y0);
    float den = (y2 - y) * (x1 - x2) * (y0 - y1) + (y0 - y) * (x1 - x0) * (y1 - y2);
    // Over 0 the guess is an infinity or NaN, which trunc_int makes INT_MIN all the same.
    return den == 0 ? NAN : x1 + num / den;
}

// The finest grid, of 1 to 1024 cells a side, on which at most most faces span three cells:
// five interpolation guesses, then halving, fifteen tries in all. Returns 0 when none is
// found (*spans then 0), else the grid, *spans its spanning faces, and ids its grid positions.
int find_grid(std::vector<uint32_t> &ids, const grid_box &b, const mesh &m, size_t most, size_t *spans) {
    int lo = 0, hi = 1025, next = trunc_int(sqrtf(float(most / 2)) + 0.5f);
    size_t lo_n = 0, hi_n = m.faces();
    for (int pass = 0; pass < 15 && lo_n < most && hi - lo > 1; pass++) {
        int g = next <= lo ? lo + 1 : next >= hi ? hi - 1 : next;
        grid_ids(ids, b, m.pos, g);
        size_t n = spanning(ids, m.idx);
        float tip = guess(float(most), float(lo), float(lo_n), float(g), float(n), float(hi), float(hi_n));
        if (n <= most)
            lo = g, lo_n = n;
        else
            hi = g, hi_n = n;
        next = pass < 5 ? trunc_int(tip + 0.5f) : (lo + hi) / 2;
    }
    *spans = lo_n;
    if (lo_n == 0)
        return 0;
    grid_ids(ids, b, m.pos, lo);  // the last grid tried may have been a finer one
    return lo;
}

// Each cell's vertex nearest the planes of the faces that touch it (a face within one cell
// counting three times; the first of equals) into keep, indexed by cell; returns the largest
// such distance. The planes are summed for at most batch cells at a time, so their memory is
// bounded however many cells there are: a face touching cells of several batches is weighed
// again in each, to the same floats, and every cell still sums its faces in their order.
float choose(const mesh &m, const grid_box &b, const std::vector<uint32_t> &cell, std::vector<uint32_t> &keep,
             size_t batch) {
    size_t cells = keep.size();
    std::vector<quadric> q(std::min(cells, batch));
    std::vector<float> cost(q.size());
    float worst = 0;
    for (size_t first = 0; first < cells; first += batch) {
        size_t n = std::min(batch, cells - first);
        std::fill(q.begin(), q.begin() + ptrdiff_t(n), quadric{});
        auto mine = [&](uint32_t c) { return c - first < n; };
        for (size_t k = 0; k < m.idx.size(); k += 3) {
            uint32_t c[3] = {cell[m.idx[k]], cell[m.idx[k + 1]], cell[m.idx[k + 2]]};
            if (!mine(c[0]) && !mine(c[1]) && !mine(c[2]))
                continue;
            bool one = c[0] == c[1] && c[0] == c[2];
            quadric f = face_quadric(at(b, m.pos, m.idx[k]), at(b, m.pos, m.idx[k + 1]),
                                     at(b, m.pos, m.idx[k + 2]), one ? 3.f : 1.f);
            for (int j = 0; j < (one ? 1 : 3); j++)  // two corners in one cell add it twice there
                if (mine(c[j]))
                    add(q[c[j] - first], f);
        }
        for (uint32_t v = 0; v < cell.size(); v++) {
            uint32_t c = cell[v];
            if (!mine(c))
                continue;
            float e = quadric_error(q[c - first], at(b, m.pos, v));
            if (keep[c] == UINT32_MAX || cost[c - first] > e)
                keep[c] = v, cost[c - first] = e;
        }
        for (size_t c = 0; c < n; c++)
            worst = worst < cost[c] ? cost[c] : worst;  // a NaN cost is passed over
    }
    return worst;
}

// The faces spanning three cells (spans of them), corners moved to their cells' vertices,
// each turned to begin at its smallest vertex and kept the first time it comes.
std::vector<uint32_t> collapse(const mesh &m, const std::vector<uint32_t> &cell, const std::vector<uint32_t> &keep,
                               size_t spans) {
    const uint32_t empty = UINT32_MAX;
    size_t size = 64;
    while (size < 2 * spans)
        size *= 2;
    std::vector<uint32_t> out(3 * spans), seen(size, empty);  // seen: face numbers in out
    size_t n = 0;
    for (size_t k = 0; k < m.idx.size(); k += 3) {
        uint32_t c0 = cell[m.idx[k]], c1 = cell[m.idx[k + 1]], c2 = cell[m.idx[k + 2]];
        if (c0 == c1 || c0 == c2 || c1 == c2)
            continue;
        uint32_t a = keep[c0], b = keep[c1], c = keep[c2];
        if (b < a && b < c)
            std::swap(a, b), std::swap(b, c);
        else if (c < a && c < b)
            std::swap(b, c), std::swap(a, b);
        for (size_t j = (a * 73856093u ^ b * 19349663u ^ c * 83492791u) & (size - 1);; j = (j + 1) & (size - 1)) {
            if (seen[j] == empty) {
                seen[j] = uint32_t(n);
                out[3 * n] = a, out[3 * n + 1] = b, out[3 * n + 2] = c;
                n++;
                break;
            }
            const uint32_t *t = &out[3 * size_t(seen[j])];
            if (t[0] == a && t[1] == b && t[2] == c)
                break;
        }
    }
    out.resize(3 * n);
    return out;
}

}  // namespace

std::vector<uint32_t> cluster(const mesh &m, size_t max_indices, float *error, float *extent, size_t batch) {
    grid_box b = box_of(m.pos);
    *extent = b.extent;
    *error = 1;
    std::vector<uint32_t> cell(m.verts());  // each vertex's grid position, then its cell's number
    size_t spans = 0;
    if (find_grid(cell, b, m, max_indices / 3, &spans) == 0)
        return {};
    std::vector<uint32_t> keep(number_cells(cell), UINT32_MAX);
    *error = sqrtf(choose(m, b, cell, keep, batch));
    return collapse(m, cell, keep, spans);
}
