// convert_fast.cpp -- very large OBJ and binary STL files read straight into a mesh.
#include "convert_fast.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

// Reads up to n bytes at offset at.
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

bool stl_binary(int fd, uint64_t size, mesh &m, std::string *err) {
    unsigned char head[84];
    if (size < 84 || read_at(fd, head, 84, 0) != 84)
        return false;
    uint32_t n;
    memcpy(&n, head + 80, 4);
    // Binary only when its length is what its face count says (ASCII files begin "solid" but
    // so do some binary ones).
    if (size != 84 + 50 * uint64_t(n))
        return false;
    m.pos.resize(9 * size_t(n));
    m.idx.resize(3 * size_t(n));
    std::vector<unsigned char> buf(50 << 16);
    size_t f = 0;
    for (uint64_t at = 84; f < n;) {
        size_t want = std::min<size_t>(buf.size(), 50 * size_t(n - f));
        if (read_at(fd, buf.data(), want, at) != want) {
            *err = "cannot read it as a mesh: it ends before its last face";
            return true;
        }
        at += want;
        for (size_t k = 0; k < want; k += 50, f++) {
            memcpy(&m.pos[9 * f], buf.data() + k + 12, 36);  // the normal is not needed
            for (uint32_t j = 0; j < 3; j++)
                m.idx[3 * f + j] = uint32_t(3 * f + j);
        }
    }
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
            if (p >= end)
                break;
            if (n == 6)
                return "a vertex line of it is damaged";
            if (*p == '+')
                p++;
            auto r = std::from_chars(p, end, x[n]);
            if (r.ec != std::errc())
                return "a vertex line of it is damaged";
            p = r.ptr;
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
        if (p >= end)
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
    for (size_t j = 2; j < poly.size(); j++)
        m.idx.insert(m.idx.end(), {uint32_t(poly[0]), uint32_t(poly[j - 1]), uint32_t(poly[j])});
    return "";
}

bool obj_text(int fd, uint64_t size, mesh &m, std::string *err) {
    std::vector<char> buf(8 << 20);
    std::vector<int64_t> poly;
    size_t kept = 0;  // bytes of an unfinished line at the start of buf
    m.pos.reserve(size_t(size / 40) * 3);
    m.idx.reserve(size_t(size / 40) * 3);
    for (uint64_t at = 0;;) {
        if (kept == buf.size())
            buf.resize(2 * buf.size());  // a line longer than the buffer
        size_t got = read_at(fd, buf.data() + kept, buf.size() - kept, at);
        at += got;
        size_t n = kept + got;
        bool last = got == 0 || at >= size;
        const char *p = buf.data(), *end = p + n;
        for (;;) {
            const char *nl = (const char *)memchr(p, '\n', size_t(end - p));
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
        kept = size_t(end - p);
        memmove(buf.data(), p, kept);
    }
    return true;
}

}  // namespace

bool fast_read(int fd, uint64_t size, const std::string &ext, mesh &m, std::string *err) {
    err->clear();
    if (ext == "stl")
        return stl_binary(fd, size, m, err);
    if (ext == "obj")
        return obj_text(fd, size, m, err);
    return false;
}
