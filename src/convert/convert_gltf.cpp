// convert_gltf.cpp -- glTF 2.0 scenes (a .gltf with its buffers, or a .glb) read straight into
// a mesh: every triangle of the scene's nodes through their transforms, computed in the
// general reader's (assimp's) floats and steps, so that both readers give one model. cgltf
// parses the JSON; the buffers are read here, by the general reader's rules.
#include "convert_fast.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <type_traits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// JSON numbers as the general reader's JSON parser (RapidJSON, in its default mode) makes
// them, whatever the locale: digits gathered as a whole number while they fit, then in a
// double (at most 17 of them), the power of ten applied by one multiplication or division
// (after 15 digits or so, not the nearest double); "-0" is a whole number, +0. A number that
// parser refuses marks the file as not taken here.
thread_local bool number_refused = false;

double pow10(int n) {
    static const std::vector<double> table = [] {
        std::vector<double> t(309);
        char b[16];
        for (int k = 0; k <= 308; k++) {
            snprintf(b, sizeof b, "1e%d", k);
            t[size_t(k)] = strtod(b, nullptr);  // the nearest double, as a literal is
        }
        return t;
    }();
    return table[size_t(n)];
}

double scaled(double d, int p) {
    auto by = [](double v, int e) { return e < -308 ? 0.0 : e >= 0 ? v * pow10(e) : v / pow10(-e); };
    return p < -308 ? by(by(d, -308), p + 308) : by(d, p);
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

double json_number(const char *s) {
    const char *p = s;
    auto refuse = [] {
        number_refused = true;
        return 0.0;
    };
    bool minus = *p == '-';
    if (minus)
        p++;
    unsigned i = 0;
    uint64_t i64 = 0;
    bool use64 = false, use_double = false;
    int digits = 0;
    double d = 0;
    if (*p == '0') {
        p++;
    } else if (*p >= '1' && *p <= '9') {
        i = unsigned(*p++ - '0');
        unsigned lim = minus ? 214748364u : 429496729u;
        char last = minus ? '8' : '5';
        while (is_digit(*p)) {
            if (i >= lim && (i != lim || *p > last)) {
                i64 = i, use64 = true;
                break;
            }
            i = i * 10 + unsigned(*p++ - '0'), digits++;
        }
    } else {
        return refuse();
    }
    if (use64) {
        uint64_t lim = minus ? 0x0CCCCCCCCCCCCCCCull : 0x1999999999999999ull;
        char last = minus ? '8' : '5';
        while (is_digit(*p)) {
            if (i64 >= lim && (i64 != lim || *p > last)) {
                d = double(i64), use_double = true;
                break;
            }
            i64 = i64 * 10 + unsigned(*p++ - '0'), digits++;
        }
    }
    if (use_double)
        while (is_digit(*p))
            d = d * 10 + (*p++ - '0');
    int frac = 0;
    if (*p == '.') {
        p++;
        if (!is_digit(*p))
            return refuse();
        if (!use_double) {
            if (!use64)
                i64 = i;
            while (is_digit(*p) && i64 <= 0x1FFFFFFFFFFFFFull) {
                i64 = i64 * 10 + unsigned(*p++ - '0'), frac--;
                if (i64 != 0)
                    digits++;
            }
            d = double(i64), use_double = true;
        }
        for (; is_digit(*p); p++)
            if (digits < 17) {
                d = d * 10.0 + (*p - '0'), frac--;
                if (d > 0.0)
                    digits++;
            }
    }
    int exp = 0;
    if (*p == 'e' || *p == 'E') {
        p++;
        if (!use_double)
            d = double(use64 ? i64 : i), use_double = true;
        bool neg = *p == '-';
        if (*p == '+' || *p == '-')
            p++;
        if (!is_digit(*p))
            return refuse();
        exp = *p++ - '0';
        if (neg) {
            int max = (frac + 2147483639) / 10;
            while (is_digit(*p)) {
                exp = exp * 10 + (*p++ - '0');
                if (exp > max)
                    while (is_digit(*p))
                        p++;
            }
            exp = -exp;
        } else {
            int max = 308 - frac;
            while (is_digit(*p)) {
                exp = exp * 10 + (*p++ - '0');
                if (exp > max)
                    return refuse();
            }
        }
    }
    if (*p != '\0')
        return refuse();
    if (use_double) {
        d = scaled(d, exp + frac);
        if (d > std::numeric_limits<double>::max())
            return refuse();
        return minus ? -d : d;
    }
    if (use64)
        return minus ? double(int64_t(~i64 + 1)) : double(i64);
    return minus ? double(int32_t(~i + 1)) : double(i);
}

double json_double(const char *s) {
    if (strlen(s) >= 127)  // cgltf cut a longer number
        number_refused = true;
    return json_number(s);
}

}  // namespace

#define CGLTF_ATOF(s) json_double(s)
#define CGLTF_IMPLEMENTATION
#include "cgltf.h"

namespace {

// cgltf's memory, bounded: a hostile file's JSON cannot take more than this.
struct arena {
    size_t used = 0, cap = 0;
};
void *arena_alloc(void *user, cgltf_size size) {
    arena *a = (arena *)user;
    if (size > a->cap - a->used || size > SIZE_MAX - 16)
        return nullptr;
    void *p = malloc(size + 16);
    if (!p)
        return nullptr;
    memcpy(p, &size, sizeof size);
    a->used += size;
    return (char *)p + 16;
}
void arena_free(void *user, void *ptr) {
    if (!ptr)
        return;
    arena *a = (arena *)user;
    size_t size;
    memcpy(&size, (char *)ptr - 16, sizeof size);
    a->used -= size;
    free((char *)ptr - 16);
}

bool read_all(int fd, void *buf, size_t n, uint64_t at) { return read_at(fd, buf, n, at) == n; }

uint32_t le32(const unsigned char *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// A 4x4 matrix of floats as the general reader keeps a node's transform: rows a to d, and
// its product, element by element in its order of sums, so that every bit is the same.
struct mat {
    float m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
};
mat operator*(const mat &a, const mat &b) {
    mat r;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            r.m[i][j] = b.m[0][j] * a.m[i][0] + b.m[1][j] * a.m[i][1] + b.m[2][j] * a.m[i][2] + b.m[3][j] * a.m[i][3];
    return r;
}

// A node's own transform: its matrix (stored by columns), else translation, rotation and
// scale multiplied in that order, each only when given.
mat local(const cgltf_node &n) {
    mat t;
    if (n.has_matrix) {
        for (int c = 0; c < 4; c++)
            for (int r = 0; r < 4; r++)
                t.m[r][c] = n.matrix[4 * c + r];
        return t;
    }
    if (n.has_translation) {
        mat s;
        for (int d = 0; d < 3; d++)
            s.m[d][3] = n.translation[d];
        t = t * s;
    }
    if (n.has_rotation) {
        float x = n.rotation[0], y = n.rotation[1], z = n.rotation[2], w = n.rotation[3];
        mat s;
        s.m[0][0] = 1.0f - 2.0f * (y * y + z * z);
        s.m[0][1] = 2.0f * (x * y - z * w);
        s.m[0][2] = 2.0f * (x * z + y * w);
        s.m[1][0] = 2.0f * (x * y + z * w);
        s.m[1][1] = 1.0f - 2.0f * (x * x + z * z);
        s.m[1][2] = 2.0f * (y * z - x * w);
        s.m[2][0] = 2.0f * (x * z - y * w);
        s.m[2][1] = 2.0f * (y * z + x * w);
        s.m[2][2] = 1.0f - 2.0f * (x * x + y * y);
        t = t * s;
    }
    if (n.has_scale) {
        mat s;
        for (int d = 0; d < 3; d++)
            s.m[d][d] = n.scale[d];
        t = t * s;
    }
    return t;
}

// One buffer's bytes: in the file at an offset (a .glb's own, or a file beside the .gltf),
// or in memory (a data: URI's).
struct buffer {
    bool ready = false;
    int fd = -1;
    bool own_fd = false;
    uint64_t at = 0, size = 0;
    std::vector<unsigned char> mem;
};

struct reader {
    static constexpr size_t max_placed = size_t(1) << 24;
    cgltf_data *data = nullptr;
    std::vector<buffer> bufs;
    std::string *err = nullptr;
    bool declined = false;  // not a file these readers take: the general reader's
    // A primitive's positions (in the file's floats) and triangles, made once however many
    // nodes place its mesh.
    struct prim {
        bool done = false;
        std::vector<float> pos;
        std::vector<uint32_t> tri;
    };
    std::vector<std::vector<prim>> prims;  // by mesh, by primitive
    std::vector<size_t> left;               // by mesh: how many nodes are still to place it

    // How many times the scene's nodes place each mesh, into left.
    bool count(const cgltf_node *n, size_t depth) {
        if (depth > std::min<size_t>(data->nodes_count, 1000))
            return decline("its nodes loop, or nest more than 1000 deep");
        if (n->mesh)
            left[size_t(n->mesh - data->meshes)]++;
        for (size_t k = 0; k < n->children_count; k++)
            if (!count(n->children[k], depth + 1))
                return false;
        return true;
    }

    ~reader() {
        for (buffer &b : bufs)
            if (b.own_fd && b.fd >= 0)
                close(b.fd);
    }
    bool decline(const char *why) {
        declined = true;
        scene->passed = why;
        return false;
    }
    bool refuse(const std::string &why) {
        *err = "cannot read it as a mesh: " + why;
        return false;
    }

    // The bytes of a data: URI's base64 payload into out, strictly: four characters for each
    // three bytes, '=' only as the last one or two.
    static bool base64(const char *s, size_t n, std::vector<unsigned char> &out) {
        if (n < 4 || n % 4)
            return false;
        auto val = [](char c) {
            return c >= 'A' && c <= 'Z' ? c - 'A' : c >= 'a' && c <= 'z' ? c - 'a' + 26 : c >= '0' && c <= '9' ? c - '0' + 52
                   : c == '+' ? 62 : c == '/' ? 63 : -1;
        };
        size_t pad = (s[n - 1] == '=') + (s[n - 1] == '=' && s[n - 2] == '=');
        out.reserve(n / 4 * 3);
        for (size_t k = 0; k < n; k += 4) {
            int v[4];
            for (int j = 0; j < 4; j++) {
                bool last = k + 4 == n && size_t(j) >= 4 - pad;
                v[j] = last ? 0 : val(s[k + size_t(j)]);
                if (v[j] < 0)
                    return false;
            }
            uint32_t w = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
            unsigned char b[3] = {(unsigned char)(w >> 16), (unsigned char)(w >> 8), (unsigned char)w};
            out.insert(out.end(), b, b + (k + 4 == n ? 3 - pad : 3));
        }
        return true;
    }

    // Buffer k made ready: its bytes found, by the general reader's rules.
    bool load(size_t k) {
        buffer &b = bufs[k];
        if (b.ready)
            return true;
        b.ready = true;
        const cgltf_buffer &c = data->buffers[k];
        b.size = c.size;
        if (!c.uri)
            return c.size == 0 || decline("a buffer of it has no data");
        const char *uri = c.uri;
        if (strncmp(uri, "data:", 5) == 0) {
            // data:[type];base64,payload; any other form is the general reader's.
            const char *comma = strchr(uri, ',');
            if (!comma || comma - uri < 12 || strncmp(comma - 7, ";base64", 7) != 0 ||
                !base64(comma + 1, strlen(comma + 1), b.mem))
                return decline("a buffer of it is a data: URI not in base64");
            if (c.size > 0 && b.mem.size() != c.size)
                return decline("a buffer of it holds other than the bytes it says");
            b.size = b.mem.size();
            return true;
        }
        if (c.size == 0)
            return true;
        std::string why = "it refers to another file, which is not read";
        int fd = scene->beside ? scene->beside(uri, &why) : -1;
        if (fd < 0)
            return refuse(why);
        b.fd = fd, b.own_fd = true;
        off_t end = lseek(fd, 0, SEEK_END);
        if (end < 0 || uint64_t(end) < c.size)
            return decline("a buffer of it holds other than the bytes it says");
        return true;
    }

    static size_t comp_size(cgltf_component_type t) {
        switch (t) {
        case cgltf_component_type_r_8: case cgltf_component_type_r_8u: return 1;
        case cgltf_component_type_r_16: case cgltf_component_type_r_16u: return 2;
        case cgltf_component_type_r_32u: case cgltf_component_type_r_32f: return 4;
        default: return 0;
        }
    }

    // Where accessor a's bytes are: buffer *k from *at, *span bytes, its elements *stride
    // apart; or false when the general reader would not read it so (it checks less, and may
    // read past its view). An element may be of at most max_elem bytes, as that reader takes it.
    bool span_of(const cgltf_accessor *a, size_t max_elem, size_t *k, uint64_t *at, uint64_t *span, size_t *stride) {
        const cgltf_buffer_view *v = a->buffer_view;
        size_t cs = comp_size(a->component_type), nc = cgltf_num_components(a->type);
        if (a->is_sparse || !v || v->has_meshopt_compression || v->data || cs == 0 || a->type == cgltf_type_invalid ||
            a->count == 0 || a->count > UINT32_MAX || !v->buffer)
            return decline(a->is_sparse                   ? "it holds sparse accessors"
                           : v && v->has_meshopt_compression ? "it uses meshopt compression"
                                                             : "an accessor of it is damaged or empty");
        *k = size_t(v->buffer - data->buffers);
        if (!load(*k))
            return false;
        const buffer &b = bufs[*k];
        uint64_t elem = cs * nc, st = v->stride ? v->stride : elem, n = a->count;
        if (elem > max_elem || v->stride > 255 || v->offset > b.size || v->size > b.size - v->offset ||
            a->offset > v->size || st * n > v->size || cs * n > v->size - a->offset ||
            (n - 1) * st + elem > v->size - a->offset)
            return decline("an accessor of it runs past its data");
        *at = v->offset + a->offset, *span = (n - 1) * st + elem, *stride = size_t(st);
        return true;
    }
    // span bytes of buffer k from at into dst.
    bool fetch(size_t k, uint64_t at, uint64_t span, void *dst) {
        const buffer &b = bufs[k];
        if (span == 0)
            return true;
        if (b.fd >= 0)
            return read_all(b.fd, dst, size_t(span), b.at + at) || decline("it changed as it was read");
        memcpy(dst, b.mem.data() + at, size_t(span));
        return true;
    }
    bool bytes(const cgltf_accessor *a, std::vector<unsigned char> &out, size_t *stride, size_t max_elem) {
        size_t k;
        uint64_t at, span;
        if (!span_of(a, max_elem, &k, &at, &span, stride))
            return false;
        out.resize(size_t(span));
        return fetch(k, at, span, out.data());
    }

    // The general reader's names of a primitive's attributes: a semantic, and a set number
    // after '_'; each semantic's sets must come in the order 0, 1, 2...
    bool attributes_in_order(const cgltf_primitive &p, const cgltf_accessor **position) {
        static const char *const names[] = {"POSITION", "NORMAL", "TANGENT", "TEXCOORD", "COLOR", "JOINTS", "JOINTMATRIX", "WEIGHTS"};
        size_t seen[8] = {};
        *position = nullptr;
        for (size_t k = 0; k < p.attributes_count; k++) {
            const char *name = p.attributes[k].name ? p.attributes[k].name : "";
            for (size_t s = 0; s < 8; s++) {
                size_t len = strlen(names[s]);
                if (strncmp(name, names[s], len) != 0)
                    continue;
                long set = name[len] == '_' ? atol(name + len + 1) : 0;
                if (set < 0 || size_t(set) != seen[s]++)
                    return decline("the sets of its attributes are not numbered 0, 1, 2...");
                size_t buf, stride;
                uint64_t at, span;
                // Every accessor they name is checked as that reader checks it (sparse
                // positions as they are read).
                bool sparse_pos = s == 0 && set == 0 && p.attributes[k].data->is_sparse;
                if (!sparse_pos &&
                    !span_of(p.attributes[k].data, s == 0 || s == 1 || s == 3 ? 12 : 16, &buf, &at, &span, &stride))
                    return false;
                if (s == 0 && set == 0)
                    *position = p.attributes[k].data;
                break;
            }
        }
        return true;
    }

    // Mesh m's primitive j: its positions and triangles, as the general reader makes its
    // faces (strips and fans turned alike, faces naming a vertex it does not have left out).
    bool make(size_t mi, size_t j) {
        prim &out = prims[mi][j];
        if (out.done)
            return true;
        out.done = true;
        const cgltf_primitive &p = data->meshes[mi].primitives[j];
        if (p.has_draco_mesh_compression || p.extensions_count)
            return decline(p.has_draco_mesh_compression ? "it uses Draco compression" : "a mesh of it uses an extension");
        // The file's mode as cgltf stored it, any number: read as the number it is, since an
        // enum holding a value it does not name may not be read.
        std::underlying_type_t<cgltf_primitive_type> mode;
        memcpy(&mode, &p.type, sizeof mode);
        if (uint64_t(int64_t(mode)) > uint64_t(cgltf_primitive_type_triangle_fan))  // also one below 0
            return decline("a mesh of it is of no kind glTF has");
        const cgltf_primitive_type type = cgltf_primitive_type(mode);
        const cgltf_accessor *pa;
        if (!attributes_in_order(p, &pa))
            return false;
        if (!pa || pa->component_type != cgltf_component_type_r_32f || pa->type != cgltf_type_vec3)
            return decline(!pa ? "a mesh of it has no positions" : "its positions are not three floats each");
        // Read straight into place where the layout allows (memory is the mesh's, not twice).
        constexpr bool le = std::endian::native == std::endian::little;
        std::vector<unsigned char> b;
        size_t buf, stride;
        uint64_t at, span;
        if (!pa->is_sparse && !span_of(pa, 12, &buf, &at, &span, &stride))
            return false;
        if (pa->is_sparse && (pa->count == 0 || pa->count > UINT32_MAX))
            return decline("an accessor of it is damaged or empty");
        uint32_t nv = uint32_t(pa->count);
        out.pos.resize(3 * size_t(nv));
        if (pa->is_sparse) {
            if (!sparse_positions(pa, out.pos))
                return false;
        } else if (le && stride == 12) {
            if (!fetch(buf, at, span, out.pos.data()))
                return false;
        } else {
            if (!bytes(pa, b, &stride, 12))
                return false;
            for (size_t v = 0; v < nv; v++)
                memcpy(&out.pos[3 * v], &b[v * stride], 12);
        }
        std::vector<uint32_t> idx;
        const cgltf_accessor *ia = p.indices;
        if (ia) {
            size_t cs = comp_size(ia->component_type);
            if (ia->type != cgltf_type_scalar || ia->component_type == cgltf_component_type_r_8 ||
                ia->component_type == cgltf_component_type_r_16 || ia->component_type == cgltf_component_type_r_32f ||
                !ia->buffer_view || (ia->buffer_view->stride && ia->buffer_view->stride != cs))
                return decline("its indices are not unsigned whole numbers, one after another");
            if (!span_of(ia, 4, &buf, &at, &span, &stride))
                return false;
            idx.resize(ia->count);
            if (le && cs == 4) {
                if (!fetch(buf, at, span, idx.data()))
                    return false;
            } else {
                if (!bytes(ia, b, &stride, 4))
                    return false;
                for (size_t k = 0; k < idx.size(); k++) {
                    const unsigned char *q = &b[k * cs];
                    idx[k] = cs == 1 ? q[0] : cs == 2 ? uint32_t(q[0] | q[1] << 8) : le32(q);
                }
            }
        } else {
            idx.resize(nv);
            for (uint32_t k = 0; k < nv; k++)
                idx[k] = k;
        }
        size_t n = idx.size();
        if (type < cgltf_primitive_type_triangles)
            return make_lines(type, idx, nv);
        auto face = [&](uint32_t a, uint32_t b, uint32_t c) {
            if (a < nv && b < nv && c < nv)
                out.tri.insert(out.tri.end(), {a, b, c});
        };
        if (type == cgltf_primitive_type_triangles) {
            // In place: each face kept is written over the numbers already read.
            size_t kept = 0;
            for (size_t k = 0; k + 3 <= n; k += 3)
                if (idx[k] < nv && idx[k + 1] < nv && idx[k + 2] < nv) {
                    idx[kept] = idx[k], idx[kept + 1] = idx[k + 1], idx[kept + 2] = idx[k + 2];
                    kept += 3;
                }
            idx.resize(kept);
            out.tri = std::move(idx);
        } else {
            if (n < 3)
                return decline("a strip or fan of it has fewer than three corners");
            for (size_t k = 0; k + 2 < n; k++) {
                if (type == cgltf_primitive_type_triangle_fan)
                    face(idx[0], idx[k + 1], idx[k + 2]);
                else if (k % 2)
                    face(idx[k + 1], idx[k], idx[k + 2]);
                else
                    face(idx[k], idx[k + 1], idx[k + 2]);
            }
        }
        if (out.tri.empty())
            return decline("a mesh of it has no faces");
        return true;
    }

    // n bytes of view v from off into dst, when they lie inside it.
    bool view_bytes(const cgltf_buffer_view *v, uint64_t off, uint64_t n, void *dst) {
        if (!v || !v->buffer || v->has_meshopt_compression || v->data)
            return decline("a sparse accessor of it is damaged");
        size_t k = size_t(v->buffer - data->buffers);
        if (!load(k))
            return false;
        uint64_t size = bufs[k].size;
        if (v->offset > size || v->size > size - v->offset || off > v->size || n > v->size - off)
            return decline("an accessor of it runs past its data");
        return fetch(k, v->offset + off, n, dst);
    }

    // A sparse accessor's positions as the general reader makes them: its count of positions
    // one after another from its view (zeros without one), then each it lists replaced.
    bool sparse_positions(const cgltf_accessor *a, std::vector<float> &pos) {
        const cgltf_accessor_sparse &sp = a->sparse;
        uint64_t n = a->count;
        if (a->buffer_view && a->buffer_view->stride && a->buffer_view->stride != 12)
            return decline("a sparse accessor of it is damaged");
        if (a->buffer_view && !view_bytes(a->buffer_view, a->offset, 12 * n, pos.data()))
            return false;
        size_t is = comp_size(sp.indices_component_type);
        if (sp.indices_component_type == cgltf_component_type_r_8 || sp.indices_component_type == cgltf_component_type_r_16 ||
            sp.indices_component_type == cgltf_component_type_r_32f || is == 0 || sp.count > n)
            return decline("a sparse accessor of it is damaged");
        std::vector<unsigned char> idx(size_t(sp.count) * is), val(size_t(sp.count) * 12);
        if (!view_bytes(sp.indices_buffer_view, sp.indices_byte_offset, idx.size(), idx.data()) ||
            !view_bytes(sp.values_buffer_view, sp.values_byte_offset, val.size(), val.data()))
            return false;
        for (size_t k = 0; k < sp.count; k++) {
            const unsigned char *q = &idx[k * is];
            uint32_t e = is == 1 ? q[0] : is == 2 ? uint32_t(q[0] | q[1] << 8) : le32(q);
            if (e >= n)
                return decline("a sparse accessor of it is damaged");
            memcpy(&pos[3 * size_t(e)], &val[12 * k], 12);
        }
        return true;
    }

    // Points or lines: whether the general reader keeps any of them (it refuses a mesh of
    // none), as it makes them: a point or line naming a vertex it lacks is left out, and a
    // loop closes on the first corner of the first line kept.
    bool make_lines(cgltf_primitive_type type, const std::vector<uint32_t> &idx, uint32_t nv) {
        size_t n = idx.size(), kept = 0;
        uint32_t first = 0;
        auto line = [&](uint32_t a, uint32_t b) {
            if (a < nv && b < nv && kept++ == 0)
                first = a;
        };
        if (type == cgltf_primitive_type_points) {
            for (uint32_t k : idx)
                kept += k < nv;
        } else if (type == cgltf_primitive_type_lines) {
            for (size_t k = 0; k + 2 <= n; k += 2)
                line(idx[k], idx[k + 1]);
        } else {
            if (n < 2)
                return decline("a line strip or loop of it has fewer than two corners");
            for (size_t k = 1; k < n; k++)
                line(idx[k - 1], idx[k]);
            if (type == cgltf_primitive_type_line_loop) {
                if (kept == 0)
                    return decline("a line loop of it names vertices it does not have");
                line(idx[n - 1], first);
            }
        }
        // A mesh of no surface, but counted, and its vertices placed (unused) as by the
        // general reader.
        return kept > 0 || decline("a mesh of it has no faces");
    }

    // Node n and those under it, t the transform above it: each of its mesh's primitives
    // placed through t times its own, in the general reader's doubles and then floats.
    bool visit(const cgltf_node *n, const mat &above, size_t depth, mesh &m) {
        mat t = above * local(*n);
        const float(*a)[4] = t.m;
        double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                     a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
        bool mirror = !(det >= 0);
        if (n->mesh) {
            size_t mi = size_t(n->mesh - data->meshes);
            bool last = --left[mi] == 0;  // its last placement: its positions and faces moved, not copied
            for (size_t j = 0; j < n->mesh->primitives_count; j++) {
                if (!make(mi, j))
                    return false;
                prim &p = prims[mi][j];
                scene->meshes++;
                uint32_t base = uint32_t(m.verts());
                // A mesh placed by ever more nodes takes memory without bound: the scene may
                // place some 16 million vertices and 33 million triangles, more than any model
                // needs.
                if (m.verts() + p.pos.size() / 3 > max_placed || m.faces() + p.tri.size() / 3 > 2 * max_placed)
                    return refuse("its nodes place more than " + std::to_string(max_placed) + " vertices or " +
                                  std::to_string(2 * max_placed) + " triangles");
                std::vector<float> &to = last ? p.pos : m.pos;
                size_t from = to.size();
                if (!last)
                    to.resize(from + p.pos.size());
                for (size_t v = 0; v < p.pos.size(); v += 3) {
                    double q[3] = {p.pos[v], p.pos[v + 1], p.pos[v + 2]}, r[3];
                    for (int d = 0; d < 3; d++)
                        r[d] = a[d][0] * q[0] + a[d][1] * q[1] + a[d][2] * q[2] + a[d][3];
                    for (int d = 0; d < 3; d++)
                        to[(last ? 0 : from) + v + size_t(d)] = float(r[d]);
                }
                if (last && m.pos.empty())
                    m.pos = std::move(p.pos);
                else if (last)
                    m.pos.insert(m.pos.end(), p.pos.begin(), p.pos.end());
                if (last && m.idx.empty()) {
                    m.idx = std::move(p.tri);
                } else {
                    for (uint32_t k : p.tri)
                        m.idx.push_back(base + k);
                }
                if (last)
                    p.pos = {}, p.tri = {};
                scene->mirrored.resize(m.faces(), mirror);
            }
        }
        for (size_t k = 0; k < n->children_count; k++)
            if (!visit(n->children[k], t, depth + 1, m))
                return false;
        return true;
    }
    fast_scene *scene = nullptr;
};

// Required extensions that change no surface (materials, textures, lights) are passed over;
// any other may, and such a file is not taken here.
bool harmless(const char *e) {
    for (const char *p : {"KHR_materials_", "KHR_texture_", "EXT_texture_", "KHR_lights_punctual"})
        if (strncmp(e, p, strlen(p)) == 0)
            return true;
    return false;
}

}  // namespace

namespace {

// A glTF's JSON parsed as gltf_read takes it: the whole of a .gltf, a .glb's first chunk (its
// body, a second chunk, at *body_at for *body_len bytes: the first buffer's bytes). Each step
// as the general reader takes it; where that reader would refuse the file, the reason it is
// left to it is returned, else null with the parse in *out (freed by cgltf_free), which points
// into json: it is kept as long as the parse.
const char *gltf_parse(int fd, uint64_t size, bool glb, std::vector<char> &json, arena &mem, cgltf_data **out,
                       uint64_t *body_at, uint64_t *body_len) {
    *body_at = 0, *body_len = 0;
    // A glTF's numbers are little-endian, and read as they lie.
    if (std::endian::native != std::endian::little)
        return "it is read on little-endian machines only";
    const char *framing = "it is not a glTF 2.0 binary file, or it is cut short";
    if (glb) {
        unsigned char h[20];
        if (size < 20 || !read_all(fd, h, 20, 0) || memcmp(h, "glTF", 4) != 0 || le32(h + 4) != 2 ||
            le32(h + 16) != 0x4E4F534A)
            return framing;
        uint64_t len = le32(h + 12), pad = ((len + 3) & ~uint64_t(3)) - len;
        if (len < 2 || 20 + len > size || len > (256u << 20))
            return len > (256u << 20) ? "its JSON is larger than 256 MiB" : framing;
        json.resize(size_t(len));
        if (!read_all(fd, json.data(), json.size(), 20))
            return framing;
        *body_at = 20 + len + pad + 8;
        if (le32(h + 8) >= *body_at) {
            unsigned char c[8];
            if (*body_at > size || !read_all(fd, c, 8, *body_at - 8) || le32(c + 4) != 0x004E4942)
                return framing;
            *body_len = le32(c);
            if (*body_at + *body_len > size)
                return framing;
        }
    } else {
        if (size < 2 || size > (256u << 20))
            return size < 2 ? "it holds no JSON" : "its JSON is larger than 256 MiB";
        json.resize(size_t(size));
        if (!read_all(fd, json.data(), json.size(), 0))
            return "it changed as it was read";
    }
    // The general reader's JSON ends at a zero byte.
    json.resize(strnlen(json.data(), json.size()));
    mem.cap = (size_t(64) << 20) + 48 * json.size();
    cgltf_options opt{};
    opt.type = cgltf_file_type_gltf;
    opt.memory.alloc_func = arena_alloc;
    opt.memory.free_func = arena_free;
    opt.memory.user_data = &mem;
    number_refused = false;
    *out = nullptr;
    if (cgltf_parse(&opt, json.data(), json.size(), out) != cgltf_result_success || number_refused) {
        if (*out)
            cgltf_free(*out);
        *out = nullptr;
        return number_refused ? "a number in its JSON is damaged" : "its JSON is damaged, or not glTF's";
    }
    // A buffer's name is a JSON string: the file it names is the one its escapes spell, as the
    // general reader takes it (a writer may spell any character as \uXXXX).
    for (size_t k = 0; k < (*out)->buffers_count; k++)
        if ((*out)->buffers[k].uri)
            cgltf_decode_string((*out)->buffers[k].uri);
    return nullptr;
}

}  // namespace

std::string beside_refused(const std::string &uri) {
    const char *tail = "; only regular files in its own folder, by relative names, are read";
    if (uri.empty() || uri[0] == '/')
        return std::string("it refers to another file by an absolute name") + tail;
    if (uri.find(':') != std::string::npos)
        return std::string("it refers to another file by a URL") + tail;
    for (size_t at = 0; at <= uri.size();) {
        size_t end = uri.find('/', at);
        if (end == std::string::npos)
            end = uri.size();
        if (end - at == 2 && uri.compare(at, 2, "..") == 0)
            return std::string("it refers to a file outside its folder (..)") + tail;
        at = end + 1;
    }
    return "";
}

std::vector<std::string> gltf_files(int fd, uint64_t size, bool glb) {
    std::vector<char> json;
    arena mem;
    cgltf_data *d = nullptr;
    uint64_t body_at, body_len;
    std::vector<std::string> names;
    if (gltf_parse(fd, size, glb, json, mem, &d, &body_at, &body_len))
        return names;
    // As load() opens them: a .glb's first buffer is its body; empty buffers and data: URIs
    // name no file.
    for (size_t k = glb ? 1 : 0; k < d->buffers_count; k++) {
        const cgltf_buffer &b = d->buffers[k];
        if (b.uri && b.size > 0 && strncmp(b.uri, "data:", 5) != 0 &&
            std::find(names.begin(), names.end(), b.uri) == names.end())
            names.push_back(b.uri);
    }
    cgltf_free(d);
    return names;
}

bool gltf_read(int fd, uint64_t size, bool glb, mesh &m, std::string *err, fast_scene *scene) {
    uint64_t body_at = 0, body_len = 0;
    auto pass = [&](const char *why) {
        scene->passed = why;
        return false;
    };
    std::vector<char> json;
    arena mem;
    reader r;
    if (const char *why = gltf_parse(fd, size, glb, json, mem, &r.data, &body_at, &body_len))
        return pass(why);
    struct freer {
        cgltf_data *d;
        ~freer() { cgltf_free(d); }
    } own{r.data};
    const cgltf_data *d = r.data;
    if (!(glb ? !d->asset.version || d->asset.version[0] == '2' : d->asset.version && d->asset.version[0] == '2'))
        return pass("it is not glTF 2.0");
    for (size_t k = 0; k < d->extensions_required_count; k++)
        if (!harmless(d->extensions_required[k]))
            return pass("it requires an extension of glTF that changes its meshes");
    // Skins, animations and morph targets leave the general reader's positions as the nodes
    // place them: they are passed over.
    if (!d->scene && !d->scenes_count)
        return pass("it has no scene");
    r.err = err;
    r.scene = scene;
    r.bufs.resize(d->buffers_count);
    if (glb && !r.bufs.empty()) {
        r.bufs[0].ready = true;  // the body, whatever the JSON says of its first buffer
        r.bufs[0].fd = body_len ? fd : -1;
        r.bufs[0].at = body_at, r.bufs[0].size = body_len;
    }
    r.prims.resize(d->meshes_count);
    for (size_t k = 0; k < d->meshes_count; k++)
        r.prims[k].resize(d->meshes[k].primitives_count);
    const cgltf_scene *s = d->scene ? d->scene : &d->scenes[0];
    scene->meshes = 0;
    scene->mirrored.clear();
    mat root;
    if (s->nodes_count > 1)
        root = root * mat();  // a root above the scene's several nodes, of no transform
    r.left.assign(d->meshes_count, 0);
    bool ok = true;
    for (size_t k = 0; k < s->nodes_count && ok; k++)
        ok = r.count(s->nodes[k], 0);
    for (size_t k = 0; k < s->nodes_count && ok; k++)
        ok = r.visit(s->nodes[k], root, 0, m);
    if (ok && scene->meshes == 0)
        r.decline("its scene places no mesh");
    if (r.declined || !ok) {
        m.pos.clear();
        m.idx.clear();
        scene->mirrored.clear();
        scene->meshes = 1;
        if (r.declined)
            err->clear();
        return !r.declined;
    }
    return true;
}
