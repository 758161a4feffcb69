// convert_fast.cpp -- very large OBJ and binary STL files read straight into a mesh.
#include "convert_fast.h"

#include "convert_poly.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>
#include <strings.h>
#include <sys/random.h>
#include <unistd.h>
#include <vector>

// A polygon's triangles into m, split as every reader splits them.
void add_polygon(mesh &m, const std::vector<int64_t> &poly) {
    size_t n = poly.size();
    if (n < 3)
        return;
    if (n == 3 || n > poly_max_ears) {
        for (size_t k = 2; k < n; k++)
            m.idx.insert(m.idx.end(), {uint32_t(poly[0]), uint32_t(poly[k - 1]), uint32_t(poly[k])});
        return;  // as triangulate splits them
    }
    thread_local std::vector<float> xyz;
    thread_local std::vector<uint32_t> tri;
    xyz.resize(3 * n);
    for (size_t k = 0; k < n; k++)
        for (size_t d = 0; d < 3; d++)
            xyz[3 * k + d] = m.pos[3 * size_t(poly[k]) + d];
    tri.clear();
    triangulate(xyz.data(), n, tri);
    for (uint32_t k : tri)
        m.idx.push_back(uint32_t(poly[k]));
}

bool word_double(std::string_view w, double &v) {
#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 170000
    // The page's C++ library has no from_chars for doubles: the words it takes are checked here
    // ([-] digits [. digits] [e [+-] digits], inf, infinity, nan, nan(...)) and made by strtod,
    // which rounds as it does; a finite word out of range is refused as it refuses one.
    size_t k = !w.empty() && w[0] == '-', digits = 0;
    auto word = [&](const char *s) {
        size_t n = strlen(s);
        return w.size() >= k + n && strncasecmp(w.data() + k, s, n) == 0;
    };
    auto run = [&] {
        size_t from = k;
        while (k < w.size() && w[k] >= '0' && w[k] <= '9')
            k++;
        return k - from;
    };
    bool finite = true, zero = true;
    if (word("infinity") || word("inf")) {
        k += word("infinity") ? 8 : 3;
        finite = false;
    } else if (word("nan")) {
        k += 3;
        finite = false;
        if (k < w.size() && w[k] == '(') {
            size_t close = w.find(')', k);
            bool chars = close != std::string_view::npos;
            for (size_t j = k + 1; chars && j < close; j++)
                chars = isalnum((unsigned char)w[j]) || w[j] == '_';
            if (chars)
                k = close + 1;
        }
    } else {
        size_t from = k;
        digits = run();
        if (k < w.size() && w[k] == '.') {
            k++;
            digits += run();
        }
        if (digits == 0)
            return false;
        zero = w.substr(from, k - from).find_first_of("123456789") == std::string_view::npos;
        if (k < w.size() && (w[k] == 'e' || w[k] == 'E')) {
            k++;
            if (k < w.size() && (w[k] == '+' || w[k] == '-'))
                k++;
            if (run() == 0)
                return false;
        }
    }
    if (k != w.size())
        return false;
    std::string s(w);
    double r = strtod(s.c_str(), nullptr);
    if (finite && (std::isinf(r) || (r == 0 && !zero)))
        return false;
    v = r;
    return true;
#else
    auto r = std::from_chars(w.data(), w.data() + w.size(), v);
    return r.ec == std::errc() && r.ptr == w.data() + w.size();
#endif
}

size_t read_at(int fd, void *buf, size_t n, uint64_t at) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = pread(fd, (char *)buf + got, n - got, off_t(at + got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += size_t(r);
    }
    return got;
}

namespace {

// Corners joined where their bytes are the same, as they are read: a closed mesh has about half
// as many vertices as faces, where a vertex for each corner takes six times the memory and
// makes every later pass over the vertices six times as long. Vertices are numbered in the
// order they first appear, as joining them afterwards would number them. The hash is seeded
// at random, so that no file can be made whose corners all fall on one chain.
struct welder {
    std::vector<uint32_t> slot;  // a vertex's number + 1; 0: empty
    uint64_t seed = 0;

    welder() {
        if (getrandom(&seed, sizeof seed, 0) != sizeof seed)
            seed = 0;
        slot.assign(1 << 16, 0);
    }
    size_t hash(const float *p) const {
        uint32_t w[3];
        memcpy(w, p, 12);
        uint64_t h = seed ^ (uint64_t(w[0]) | uint64_t(w[1]) << 32);
        h = (h ^ (h >> 31)) * 0x9e3779b97f4a7c15ull ^ w[2];
        h = (h ^ (h >> 29)) * 0xbf58476d1ce4e5b9ull;
        return size_t(h ^ (h >> 32));
    }
    uint32_t add(mesh &m, const unsigned char *q) {
        size_t mask = slot.size() - 1;
        for (size_t k = hash((const float *)q) & mask;; k = (k + 1) & mask) {
            if (slot[k] == 0) {
                uint32_t v = uint32_t(m.verts());
                m.pos.resize(m.pos.size() + 3);
                memcpy(&m.pos[3 * size_t(v)], q, 12);
                slot[k] = v + 1;
                if (2 * size_t(v + 1) > slot.size())
                    grow(m);
                return v;
            }
            if (memcmp(&m.pos[3 * size_t(slot[k] - 1)], q, 12) == 0)
                return slot[k] - 1;
        }
    }
    void grow(const mesh &m) {
        slot.assign(2 * slot.size(), 0);
        size_t mask = slot.size() - 1;
        for (uint32_t v = 0; v < m.verts(); v++) {
            size_t k = hash(&m.pos[3 * size_t(v)]) & mask;
            while (slot[k] != 0)
                k = (k + 1) & mask;
            slot[k] = v + 1;
        }
    }
};

// Where a file cut short ends: "it ends after 259 of its 912 faces".
std::string ends(uint64_t got, uint64_t of, const char *one, const char *many) {
    return "cannot read it as a mesh: it ends after " + std::to_string(got) + " of its " + std::to_string(of) + " " +
           (of == 1 ? one : many);
}

bool stl_binary(int fd, uint64_t size, mesh &m, std::string *err, uint64_t *flat) {
    unsigned char head[84];
    if (size < 84 || read_at(fd, head, 84, 0) != 84)
        return false;
    uint32_t n;
    memcpy(&n, head + 80, 4);
    // Binary only when its length is what its face count says (ASCII files begin "solid" but
    // so do some binary ones). Shorter, it is a binary file cut short unless it begins as an
    // ASCII file does, with no zero byte (which no text holds, and a binary count of under
    // 2^24 faces does).
    if (size < 84 + 50 * uint64_t(n) && (memcmp(head, "solid", 5) != 0 || memchr(head, 0, 84))) {
        *err = ends((size - 84) / 50, n, "face", "faces");
        return true;
    }
    if (size != 84 + 50 * uint64_t(n))
        return false;
    // Memory follows the faces kept: a run of faces of three equal corners (zero bytes, a
    // sparse file's hole) takes none.
    m.pos.reserve(3 * std::min<size_t>(n, 1u << 20));
    m.idx.reserve(3 * std::min<size_t>(n, 1u << 20));
    std::vector<unsigned char> buf(50 << 16);
    welder w;
    size_t f = 0;
    for (uint64_t at = 84; f < n;) {
        size_t want = std::min<size_t>(buf.size(), 50 * size_t(n - f));
        size_t got = read_at(fd, buf.data(), want, at);
        if (got != want) {
            *err = ends(f + got / 50, n, "face", "faces");  // the file shrank as it was read
            return true;
        }
        at += want;
        for (size_t k = 0; k < want; k += 50, f++) {
            const unsigned char *q = buf.data() + k + 12;  // the normal is not needed
            float c[3];
            memcpy(c, q, 12);
            // Three equal finite corners: of zero area however it is placed, counted, not kept.
            if (memcmp(q, q + 12, 12) == 0 && memcmp(q, q + 24, 12) == 0 && std::isfinite(c[0]) &&
                std::isfinite(c[1]) && std::isfinite(c[2])) {
                (*flat)++;
                continue;
            }
            for (int j = 0; j < 3; j++)
                m.idx.push_back(w.add(m, q + 12 * j));
        }
    }
    return true;
}

// Whitespace-separated words of a file, read in large pieces from an offset on.
struct words {
    int fd;
    uint64_t at, size;
    std::vector<char> buf;  // 8 MiB, or room for the whole rest of a smaller file
    size_t have = 0, off = 0;

    bool fill() {
        if (buf.empty())
            buf.resize(size_t(std::min<uint64_t>(8 << 20, size - std::min(at, size) + 1)));
        memmove(buf.data(), buf.data() + off, have - off);
        have -= off, off = 0;
        size_t got = read_at(fd, buf.data() + have, buf.size() - have, at);
        at += got, have += got;
        return got > 0;
    }
    static bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
    // The next word, or an empty one at the end. A word longer than the buffer is cut.
    std::string_view next() {
        for (;;) {
            while (off < have && space(buf[off]))
                off++;
            if (off < have || !fill())
                break;
        }
        size_t end = off;
        for (;;) {
            while (end < have && !space(buf[end]))
                end++;
            if (end < have || at >= size || off == 0)
                break;
            end -= off;
            fill();
        }
        std::string_view w(buf.data() + off, end - off);
        off = end;
        return w;
    }
    // Passes over the rest of the line.
    void rest_of_line() {
        for (;;) {
            while (off < have && buf[off] != '\n')
                off++;
            if (off < have || !fill())
                return;
        }
    }
};

template <class T> bool number(std::string_view w, T &v) {
    if (!w.empty() && w[0] == '+')
        w.remove_prefix(1);
    auto r = std::from_chars(w.data(), w.data() + w.size(), v);
    return r.ec == std::errc() && r.ptr == w.data() + w.size();
}

// A double by the same rule, with the sign + taken as the other readers take it.
bool number(std::string_view w, double &v) {
    if (!w.empty() && w[0] == '+')
        w.remove_prefix(1);
    return word_double(w, v);
}

// The digits at p (up to end) as a whole number, at most max of them taken (the rest passed
// over); *n: how many were taken. False when it passes 2^64 - 1.
bool digits(const char *&p, const char *end, uint64_t &v, unsigned max, unsigned *n) {
    v = 0;
    unsigned k = 0;
    for (; p < end && *p >= '0' && *p <= '9'; p++) {
        if (k == max)
            continue;
        uint64_t w = v * 10 + uint64_t(*p - '0');
        if (w < v)
            return false;
        v = w, k++;
    }
    if (n)
        *n = k;
    return true;
}

// A decimal number, the whole word: [+-] digits [. digits] [e [+-] digits], or nan, inf or
// infinity. Its value is made as the general reader (assimp) makes it in type R, step by step
// with that reader's roundings, so that both readers give a file's numbers the same bits:
// the whole part, then at most 15 digits of the fraction scaled in double, then the power of
// ten in R. A whole part past 2^64 - 1 reads as 0 there, and so here. A comma may stand for
// the point, as there.
template <class R> bool decimal(std::string_view w, R &out) {
    const char *p = w.data(), *end = p + w.size();
    bool neg = p < end && *p == '-';
    if (p < end && (*p == '-' || *p == '+'))
        p++;
    if (p < end && (*p == 'n' || *p == 'N' || *p == 'i' || *p == 'I')) {
        std::string_view rest(p, size_t(end - p));
        auto word = [&](const char *s) {
            size_t n = strlen(s);
            return rest.size() == n && strncasecmp(rest.data(), s, n) == 0;
        };
        if (word("nan"))
            out = std::numeric_limits<R>::quiet_NaN();
        else if (word("inf") || word("infinity"))
            out = neg ? -std::numeric_limits<R>::infinity() : std::numeric_limits<R>::infinity();
        else
            return false;
        return true;
    }
    static const double tenth[16] = {0.0, 0.1, 0.01, 0.001, 0.0001, 0.00001, 0.000001, 0.0000001,
                                     0.00000001, 0.000000001, 0.0000000001, 0.00000000001,
                                     0.000000000001, 0.0000000000001, 0.00000000000001,
                                     0.000000000000001};
    R f = 0;
    uint64_t v;
    bool whole = p < end && *p >= '0' && *p <= '9', cut = false;
    if (whole) {
        cut = !digits(p, end, v, ~0u, nullptr);
        if (cut)
            while (p < end && *p >= '0' && *p <= '9')
                p++;
        f = R(v);
    }
    bool frac = p + 1 < end && (*p == '.' || *p == ',') && p[1] >= '0' && p[1] <= '9';
    if (!whole && !frac)
        return false;
    if (frac) {
        p++;
        unsigned n = 0;
        digits(p, end, v, 15, &n);
        f += R(double(v) * tenth[n]);
    } else if (p < end && *p == '.') {
        p++;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        p++;
        bool eneg = p < end && *p == '-';
        if (p < end && (*p == '-' || *p == '+'))
            p++;
        if (p == end || *p < '0' || *p > '9')
            return false;
        R e = digits(p, end, v, ~0u, nullptr) ? R(v) : R(0);
        while (p < end && *p >= '0' && *p <= '9')
            p++;
        f *= std::pow(R(10), eneg ? -e : e);
    }
    if (p != end)
        return false;
    if (cut)
        f = 0;
    out = neg ? -f : f;
    return true;
}

bool stl_ascii(int fd, uint64_t size, mesh &m, std::string *err) {
    words w{fd, 0, size, {}};
    if (w.next() != "solid")
        return false;
    w.rest_of_line();  // the solid's name, which may hold any word
    // A file that ends inside a facet is cut short; one that ends between facets cannot be
    // told from a whole one.
    bool open = false;
    auto cut = [&] {
        *err = "cannot read it as a mesh: it ends inside its facet " + std::to_string(m.idx.size() / 3 + 1);
        return true;
    };
    for (;;) {
        std::string_view k = w.next();
        if (k.empty())
            break;
        if (k == "solid" || k == "endsolid") {
            w.rest_of_line();
        } else if (k == "facet") {
            open = true;
        } else if (k == "vertex") {
            float x[3];
            for (float &c : x) {
                std::string_view v = w.next();
                if (v.empty())
                    return cut();
                if (!decimal(v, c)) {
                    *err = "cannot read it as a mesh: a vertex line of it is damaged";
                    return true;
                }
            }
            m.pos.insert(m.pos.end(), x, x + 3);
        } else if (k == "endfacet") {
            open = false;
            if (m.verts() != 3 * (m.idx.size() / 3 + 1)) {
                *err = "cannot read it as a mesh: a facet of it has other than three vertices";
                return true;
            }
            for (uint32_t j = 0; j < 3; j++)
                m.idx.push_back(uint32_t(m.verts() - 3 + j));
        }
    }
    if (open || m.verts() != m.idx.size())
        return cut();
    return true;
}

// Whitespace but line ends.
inline const char *skip(const char *p, const char *end) {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r'))
        p++;
    return p;
}

// One line of an OBJ file. Returns "" or why the file cannot be read.
const char *obj_line(const char *p, const char *end, mesh &m, std::vector<int64_t> &poly) {
    p = skip(p, end);
    if (end - p < 2 || (p[1] != ' ' && p[1] != '\t'))
        return "";  // a comment, vn, vt, g, o, s, usemtl, mtllib, l, p...: nothing of a surface
    if (p[0] == 'v') {
        // x y z; x y z w (divided by w); or x y z r g b (a colour after the position).
        float x[6];
        int n = 0;
        for (p += 2;; n++) {
            p = skip(p, end);
            if (p >= end || *p == '#')
                break;  // a comment may end the line
            const char *e = p;
            while (e < end && *e != ' ' && *e != '\t' && *e != '\r')
                e++;
            if (n == 6 || !decimal(std::string_view(p, size_t(e - p)), x[n]))
                return "a vertex line of it is damaged";
            p = e;
        }
        if (n == 4 && x[3] == 0)
            return "a vertex line of it is damaged";
        if (n == 4)
            x[0] /= x[3], x[1] /= x[3], x[2] /= x[3];
        else if (n != 3 && n != 6)
            return "a vertex line of it is damaged";
        m.pos.insert(m.pos.end(), x, x + 3);
        return "";
    }
    if (p[0] != 'f')
        return "";
    p += 2;
    poly.clear();
    for (;;) {
        p = skip(p, end);
        if (p >= end || *p == '#')
            break;
        int64_t k;
        auto r = std::from_chars(p, end, k);
        if (r.ec != std::errc())
            return "a face line of it is damaged";
        p = r.ptr;
        while (p < end && *p != ' ' && *p != '\t' && *p != '\r')
            p++;  // /vt/vn
        // Numbered from 1; negative numbers count back from the last vertex so far.
        int64_t nv = int64_t(m.verts()), v = k > 0 ? k - 1 : nv + k;
        if (k == 0 || v < 0 || v >= nv)
            return "a face names a vertex it does not have";
        poly.push_back(v);
    }
    add_polygon(m, poly);
    return "";
}

// True when the start of a line (blanks passed over, at least two bytes) may be a vertex or
// a face: every other line holds nothing of a surface.
inline bool obj_surface(const char *p) { return (p[0] == 'v' || p[0] == 'f') && (p[1] == ' ' || p[1] == '\t'); }

// The file is read in pieces; memory follows what has been parsed, never the file's size. A
// line that cannot be a vertex or a face is passed over unkept however long it is, and a hole
// of a sparse file (zero bytes, which end no line) is passed over unread.
bool obj_text(int fd, uint64_t size, mesh &m, std::string *err) {
    const size_t max_line = size_t(64) << 20;
    std::vector<char> buf(size_t(std::min<uint64_t>(8 << 20, size + 1)));  // grows for a long line
    std::vector<int64_t> poly;
    size_t kept = 0;        // bytes of an unfinished line at the start of buf
    bool passing = false;   // inside a line that is passed over, up to its line break
    for (uint64_t at = 0;;) {
#ifdef SEEK_DATA  // the page's files have no holes
        if (passing && at < size) {
            off_t d = lseek(fd, off_t(at), SEEK_DATA);
            if (d < 0 && errno == ENXIO)
                at = size;  // nothing but a hole to the end
            else if (d > off_t(at))
                at = uint64_t(d);
        }
#endif
        if (kept == buf.size()) {
            if (buf.size() >= max_line) {
                *err = "cannot read it as a mesh: a vertex or face line of it is longer than 64 MiB";
                return true;
            }
            buf.resize(2 * buf.size());
        }
        size_t got = at < size ? read_at(fd, buf.data() + kept, buf.size() - kept, at) : 0;
        at += got;
        size_t n = kept + got;
        bool last = got == 0 || at >= size;
        const char *p = buf.data(), *end = p + n;
        for (;;) {
            const char *nl = (const char *)memchr(p, '\n', size_t(end - p));
            if (passing) {
                if (!nl) {
                    p = end;
                    break;
                }
                passing = false;
                p = nl + 1;
                continue;
            }
            if (!nl && !last)
                break;
            const char *e = nl ? nl : end;
            const char *why = e > p ? obj_line(p, e, m, poly) : "";
            if (*why) {
                *err = std::string("cannot read it as a mesh: ") + why;
                return true;
            }
            if (!nl)
                break;
            p = nl + 1;
        }
        if (last)
            break;
        // The unfinished line, without its leading blanks (which do not change its meaning).
        p = skip(p, end);
        if (end - p >= 2 && !obj_surface(p)) {
            passing = true;
            p = end;
        }
        kept = size_t(end - p);
        memmove(buf.data(), p, kept);
    }
    return true;
}

// PLY scalar types by code: int8, uint8, int16, uint16, int32, uint32, float, double.
enum ply_type { p_i8, p_u8, p_i16, p_u16, p_i32, p_u32, p_f32, p_f64, p_none };

ply_type ply_code(const std::string &t) {
    static const struct {
        const char *name;
        ply_type code;
    } types[] = {{"char", p_i8},    {"uchar", p_u8},   {"int8", p_i8},      {"uint8", p_u8},
                 {"short", p_i16},  {"ushort", p_u16}, {"int16", p_i16},    {"uint16", p_u16},
                 {"int", p_i32},    {"uint", p_u32},   {"int32", p_i32},    {"uint32", p_u32},
                 {"float", p_f32},  {"float32", p_f32}, {"double", p_f64},  {"float64", p_f64}};
    for (auto &k : types)
        if (t == k.name)
            return k.code;
    return p_none;
}

// Bytes of a PLY scalar type, or 0 for a name that is none.
int ply_size(const std::string &t) {
    static const int size[] = {1, 1, 2, 2, 4, 4, 4, 8, 0};
    return size[ply_code(t)];
}

// A value of a PLY type at p, in the file's byte order.
inline double ply_value(const unsigned char *p, ply_type t, bool swap) {
    static const int size[] = {1, 1, 2, 2, 4, 4, 4, 8, 0};
    unsigned char b[8];
    int n = size[t];
    if (swap)
        for (int k = 0; k < n; k++)
            b[k] = p[n - 1 - k];
    else
        memcpy(b, p, size_t(n));
    switch (t) {
    case p_i8: return double(int8_t(b[0]));
    case p_u8: return double(b[0]);
    case p_i16: { int16_t v; memcpy(&v, b, 2); return v; }
    case p_u16: { uint16_t v; memcpy(&v, b, 2); return v; }
    case p_i32: { int32_t v; memcpy(&v, b, 4); return v; }
    case p_u32: { uint32_t v; memcpy(&v, b, 4); return v; }
    case p_f32: { float v; memcpy(&v, b, 4); return v; }
    case p_f64: { double v; memcpy(&v, b, 8); return v; }
    default: return 0;
    }
}

struct ply_prop {
    std::string type, name, count_type;  // count_type: a list's count; empty for a scalar
};
struct ply_elem {
    std::string name;
    uint64_t count = 0;
    std::vector<ply_prop> props;
};

// The elements of an ASCII PLY file, from body on: the vertices' x, y and z, the faces'
// lists, every other value passed over.
bool ply_ascii(int fd, uint64_t size, uint64_t body, const std::vector<ply_elem> &elems, mesh &m,
               std::string *err) {
    for (const ply_elem &e : elems)
        for (const ply_prop &p : e.props)
            if (ply_size(p.type) == 0 || (!p.count_type.empty() && ply_size(p.count_type) == 0))
                return false;
    words w{fd, body, size, {}};
    auto bad = [&](const char *why) {
        *err = std::string("cannot read it as a mesh: ") + why;
        return true;
    };
    // A value that is missing ends the file there; one that is no number damages its row.
    auto cut = [&](std::string_view word, const ply_elem &e, uint64_t r) {
        bool v = e.name == "vertex", f = e.name == "face";
        const char *one = v ? "vertex" : f ? "face" : "row", *many = v ? "vertices" : f ? "faces" : "rows";
        if (word.empty())
            *err = ends(r, e.count, one, many);
        else
            *err = "cannot read it as a mesh: its " + std::string(one) + " " + std::to_string(r + 1) + " (of " +
                   std::to_string(e.count) + ") is damaged";
        return true;
    };
    std::vector<int64_t> poly;
    for (const ply_elem &e : elems) {
        bool vert = e.name == "vertex", face = e.name == "face";
        if (e.props.empty() && vert && e.count)
            return false;  // vertices of no coordinates: not a layout taken here
        if (e.props.empty())
            continue;  // rows of nothing, however many
        for (uint64_t r = 0; r < e.count; r++) {
            float x[3] = {0, 0, 0};
            for (const ply_prop &p : e.props) {
                if (p.count_type.empty()) {
                    // Floats and doubles made as assimp makes them, whole numbers exactly.
                    ply_type t = ply_code(p.type);
                    std::string_view word = w.next();
                    double v;
                    float f;
                    bool ok = t == p_f32 ? decimal(word, f) : t == p_f64 ? decimal(word, v) : number(word, v);
                    if (t == p_f32)
                        v = f;
                    if (!ok)
                        return cut(word, e, r);
                    for (int d = 0; d < 3; d++)
                        if (vert && p.name == std::string(1, char('x' + d)))
                            x[d] = float(v);
                    continue;
                }
                double c;
                std::string_view word = w.next();
                if (!number(word, c) || !(c >= 0 && c < 1e6))
                    return cut(word, e, r);
                poly.clear();
                for (size_t k = 0; k < size_t(c); k++) {
                    double v;
                    word = w.next();
                    if (!number(word, v))
                        return cut(word, e, r);
                    if (face && (p.name == "vertex_indices" || p.name == "vertex_index")) {
                        if (!(v >= 0 && v < double(m.verts())))
                            return bad("a face names a vertex it does not have");
                        poly.push_back(int64_t(v));
                    }
                }
                add_polygon(m, poly);
            }
            if (vert)
                m.pos.insert(m.pos.end(), x, x + 3);
        }
    }
    return true;
}

// The triangles that count faces from at make, each a list of cs bytes' count of is-byte
// vertex numbers and rec bytes after it: counted before the faces are read so that the index
// array is taken once at its size, not grown by doubling (whose last step holds the array and
// one of twice its size). Counting stops where a face cannot be read; reading it says why.
uint64_t ply_triangles(int fd, uint64_t at, uint64_t count, size_t cs, ply_type ct, size_t is, size_t rec,
                       bool swap) {
    std::vector<unsigned char> b(1 << 20);
    uint64_t tri = 0, from = at, end = at;  // b holds the bytes from `from` to `end`
    for (uint64_t f = 0; f < count; f++) {
        if (at + cs > end) {
            from = at;
            end = at + read_at(fd, b.data(), b.size(), at);
            if (at + cs > end)
                break;
        }
        double c = ply_value(&b[size_t(at - from)], ct, swap);
        if (!(c >= 0 && c < 1e6))
            break;
        tri += c >= 3 ? uint64_t(c) - 2 : 0;
        at += cs + uint64_t(c) * is + rec;
    }
    return tri;
}

// A PLY file of vertices with x, y and z and faces with one list of vertex numbers: binary
// (other scalar properties, and other elements of scalars only, are passed over) or ASCII.
// The words of a header line as a string stream gives them (the C locale's white space between
// them): once the words are used up, and after the last one, a word asked for is left as it was.
struct line_words {
    std::string_view s;
    bool good = true;
    static bool space(char c) { return memchr(" \t\n\v\f\r", c, 6); }
    line_words &operator>>(std::string &w) {
        size_t k = 0;
        while (good && k < s.size() && space(s[k]))
            k++;
        if (!good || k == s.size()) {
            good = false;
            return *this;
        }
        size_t e = k;
        while (e < s.size() && !space(s[e]))
            e++;
        w.assign(s.substr(k, e - k));
        s.remove_prefix(e);
        good = !s.empty();
        return *this;
    }
};

bool ply_binary(int fd, uint64_t size, mesh &m, std::string *err) {
    std::string head;
    std::vector<char> buf(1 << 16);
    uint64_t body = 0;
    for (uint64_t at = 0; !body;) {
        size_t got = read_at(fd, buf.data(), buf.size(), at);
        if (got == 0)
            return false;
        head.append(buf.data(), got);
        at += got;
        size_t e = head.find("\nend_header");
        if (e != std::string::npos) {
            size_t nl = head.find('\n', e + 1);
            if (nl == std::string::npos && at < size)
                continue;
            body = nl == std::string::npos ? size : nl + 1;
            head.resize(e + 1);
        } else if (head.size() > (64u << 20)) {
            return false;
        }
    }
    std::string fmt;
    std::vector<ply_elem> elems;
    bool first = true;
    for (size_t from = 0, nl; from < head.size(); from = nl + 1) {
        nl = head.find('\n', from);
        if (nl == std::string::npos)
            nl = head.size();
        size_t len = nl - from;
        if (len && head[nl - 1] == '\r')
            len--;
        line_words w{std::string_view(head).substr(from, len)};
        std::string k;
        w >> k;
        if (first) {
            if (k != "ply")
                return false;
            first = false;
        } else if (k == "format") {
            w >> fmt;
        } else if (k == "element") {
            elems.push_back({});
            std::string n;
            w >> elems.back().name >> n;
            if (!number(n, elems.back().count) || n[0] == '+')
                return false;  // not a count of digits (a stream would wrap "-1" round)
        } else if (k == "property") {
            if (elems.empty())
                return false;
            ply_prop p;
            w >> p.type;
            if (p.type == "list")
                w >> p.count_type >> p.type;
            w >> p.name;
            elems.back().props.push_back(p);
        } else if (k != "comment" && k != "obj_info" && !k.empty()) {
            return false;
        }
    }
    bool swap = fmt == "binary_big_endian";
    if (fmt == "ascii")
        return ply_ascii(fd, size, body, elems, m, err);
    if (!swap && fmt != "binary_little_endian")
        return false;
    // The vertices' and faces' layouts; anything else this reader does not take.
    uint64_t at = body;
    for (const ply_elem &e : elems) {
        bool vert = e.name == "vertex", face = e.name == "face";
        size_t rec = 0, lists = 0;
        int xyz[3] = {-1, -1, -1};
        for (const ply_prop &p : e.props) {
            if (!p.count_type.empty()) {
                if (!face || lists || ply_size(p.count_type) == 0 || ply_size(p.type) == 0 ||
                    (p.name != "vertex_indices" && p.name != "vertex_index"))
                    return false;
                lists++;
                continue;
            }
            if (ply_size(p.type) == 0 || (face && lists == 0))
                return false;  // face scalars before the list: not taken here
            for (int d = 0; d < 3; d++)
                if (vert && p.name == std::string(1, char('x' + d)))
                    xyz[d] = int(rec);
            rec += size_t(ply_size(p.type));
        }
        if (vert && (xyz[0] < 0 || xyz[1] < 0 || xyz[2] < 0))
            return false;
        if (face && lists != 1)
            return false;
        if (!vert && !face) {
            at += rec * e.count;  // an element of scalars, passed over
            continue;
        }
        if (vert) {
            ply_type t[3] = {p_none, p_none, p_none};
            for (const ply_prop &p : e.props)
                for (int d = 0; d < 3; d++)
                    if (p.name == std::string(1, char('x' + d)))
                        t[d] = ply_code(p.type);
            // The header's count asks for no memory the file's bytes do not hold.
            if (rec == 0 || e.count > (size - std::min(at, size)) / rec) {
                *err = ends(rec ? (size - std::min(at, size)) / rec : 0, e.count, "vertex", "vertices");
                return true;
            }
            m.pos.resize(3 * size_t(e.count));
            // Read some 4 MiB at a time, however long a vertex's record is.
            size_t chunk = std::max<size_t>(1, (size_t(4) << 20) / rec);
            std::vector<unsigned char> b(rec * chunk);
            for (uint64_t v = 0; v < e.count;) {
                size_t n = size_t(std::min<uint64_t>(chunk, e.count - v));
                size_t got = read_at(fd, b.data(), rec * n, at);
                if (got != rec * n) {
                    *err = ends(v + got / rec, e.count, "vertex", "vertices");  // it shrank as it was read
                    return true;
                }
                at += rec * n;
                for (size_t k = 0; k < n; k++, v++)
                    for (int d = 0; d < 3; d++)
                        m.pos[3 * v + size_t(d)] = float(ply_value(&b[rec * k + size_t(xyz[d])], t[d], swap));
            }
            continue;
        }
        // Faces: a count, that many vertex numbers, then the scalars after the list.
        const ply_prop &l = e.props[0];
        size_t cs = size_t(ply_size(l.count_type)), is = size_t(ply_size(l.type));
        ply_type ct = ply_code(l.count_type), it = ply_code(l.type);
        m.idx.reserve(m.idx.size() + 3 * size_t(ply_triangles(fd, at, e.count, cs, ct, is, rec, swap)));
        std::vector<unsigned char> b(1 << 20);
        size_t have = 0, off = 0;
        std::vector<int64_t> poly;
        for (uint64_t f = 0; f < e.count; f++) {
            auto need = [&](size_t n) {
                if (have - off >= n)
                    return true;
                memmove(b.data(), b.data() + off, have - off);
                have -= off, off = 0;
                if (b.size() < n)
                    b.resize(n);
                size_t got = read_at(fd, b.data() + have, b.size() - have, at);
                at += got, have += got;
                return have >= n;
            };
            if (!need(cs)) {
                *err = ends(f, e.count, "face", "faces");
                return true;
            }
            double c = ply_value(&b[off], ct, swap);
            off += cs;
            if (!(c >= 0 && c < 1e6)) {
                *err = "cannot read it as a mesh: its face " + std::to_string(f + 1) + " (of " +
                       std::to_string(e.count) + ") is damaged";
                return true;
            }
            size_t n = size_t(c);
            if (!need(n * is + rec)) {
                *err = ends(f, e.count, "face", "faces");
                return true;
            }
            poly.clear();
            bool ok = true;
            for (size_t k = 0; k < n; k++) {
                double v = ply_value(&b[off + k * is], it, swap);
                ok = ok && v >= 0 && v < double(m.verts());
                poly.push_back(int64_t(v));
            }
            off += n * is + rec;
            if (!ok) {
                *err = "cannot read it as a mesh: a face names a vertex it does not have";
                return true;
            }
            add_polygon(m, poly);
        }
        at -= have - off;  // what was read ahead belongs to the next element
    }
    return true;
}

}  // namespace

std::string ply_unclosed(int fd) {
    std::string line;
    char buf[1 << 16];
    off_t at = 0;
    bool first = true, long_line = false;  // long_line: the line has more than its 256 bytes kept
    for (;;) {
        ssize_t n = pread(fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        at += n;
        for (ssize_t k = 0; k < n; k++) {
            if (buf[k] != '\n' && buf[k] != '\r') {
                if (line.size() < 256)
                    line += buf[k];
                else if (buf[k] != ' ' && buf[k] != '\t')
                    long_line = true;  // no end_header, however it begins
                continue;
            }
            while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
                line.pop_back();
            if (first) {
                if (line.size() < 3 || strncasecmp(line.c_str(), "ply", 3) != 0)
                    return "";
                first = false;
            } else if (line == "end_header" && !long_line) {
                return "";
            }
            line.clear();
            long_line = false;
        }
        if (first && line.size() >= 3 && strncasecmp(line.c_str(), "ply", 3) != 0)
            return "";
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.pop_back();
    if (first || (line == "end_header" && !long_line))
        return "";
    return "cannot read it as a mesh: a PLY file whose header has no end_header line (cut short?)";
}

uint64_t fast_min_size() {
    const char *e = getenv("FLATSPIN_OWN_READERS_FROM");
    uint64_t v = 0;
    if (!e || !*e || strlen(e) > 19 || strspn(e, "0123456789") != strlen(e))
        return 0;
    for (; *e; e++)
        v = 10 * v + uint64_t(*e - '0');
    return v;
}

bool fast_read(int fd, uint64_t size, const std::string &ext, mesh &m, std::string *err, uint64_t *flat,
               fast_scene *scene) {
    err->clear();
    *flat = 0;
    fast_scene none;
    if (!scene)
        scene = &none;
    scene->meshes = 1;
    scene->mirrored.clear();
    scene->passed.clear();
    if (ext == "stl" && (stl_binary(fd, size, m, err, flat) || stl_ascii(fd, size, m, err)))
        return true;
    if (ext == "obj")
        return obj_text(fd, size, m, err);
    if (ext == "ply" && ply_binary(fd, size, m, err))
        return true;
    if (ext == "off" && off_read(fd, size, m, err, scene))
        return true;
    if ((ext == "gltf" || ext == "glb") && gltf_read(fd, size, ext == "glb", m, err, scene))
        return true;
    m.pos.clear();  // a layout found unfit part way: the general reader starts afresh
    m.idx.clear();
    return false;
}
