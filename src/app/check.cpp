// check.cpp -- the limits a model file must keep, tested before any table in it is used.
#include "objfile.h"
#include "flatspin.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

static float at(const unsigned char *img, uint32_t k) {
    float v;
    memcpy(&v, img + 4 * size_t(k), 4);
    return v;
}

static bool fail(char *why, size_t n, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
static bool fail(char *why, size_t n, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(why, n, fmt, ap);
    va_end(ap);
    return false;
}

// The 16-bit value the program makes of a stored count or vertex number (loader and
// faces alike), and the stored value truncated, for messages that name both.
static int16_t used(float v) { return to_int(v); }
static double stored(float v) { return std::trunc(double(v)) + 0.0; }  // no negative zero

// A count, judged as the program converts it: the low 16 bits of the truncated value, so
// 65544 counts 8 and -65528 too; only a value that is negative then is refused.
static bool count_ok(float v, const char *what, char *why, size_t n, int32_t *out) {
    if (!std::isfinite(v))
        return fail(why, n, "the %s count is not a finite number", what);
    int16_t k = used(v);
    if (k < 0) {
        if (stored(v) == k)
            return fail(why, n, "the %s count %d is negative", what, k);
        return fail(why, n, "the %s count %.0f is negative as a 16-bit count (%d)", what, stored(v), k);
    }
    *out = k;
    return true;
}

bool check_obj(const unsigned char *img, uint32_t len, char *why, size_t n) {
    if (len == 0)
        return fail(why, n, "empty");
    if (len > obj_max_len)
        return fail(why, n, "%lu bytes; a model file is shorter than 65536 bytes", (unsigned long)len);
    if (len < 4)
        return fail(why, n, "%lu bytes, too short for the vertex count", (unsigned long)len);
    int32_t v, f;
    if (!count_ok(at(img, 0), "vertex", why, n, &v))
        return false;
    // v is at most 32,767, so these byte counts fit 32 bits; once they fit the file (under
    // 65,536 bytes), every position the program computes in 16 bits is the true one.
    if (8 + 12 * v > int32_t(len))
        return fail(why, n, "%ld vertices need %ld bytes, the file has %lu", long(v), long(8 + 12 * v),
                    (unsigned long)len);
    uint32_t nv = uint32_t(v);
    if (!count_ok(at(img, 3 * nv + 1), "face", why, n, &f))
        return false;
    if (f == 0)
        return fail(why, n, "no faces");
    if (8 + 12 * (v + f) > int32_t(len))
        return fail(why, n, "%ld vertices and %ld faces need %ld bytes, the file has %lu", long(v), long(f),
                    long(8 + 12 * (v + f)), (unsigned long)len);
    for (uint32_t k = 0; k < nv; k++)
        for (uint32_t j = 0; j < 3; j++)
            if (!std::isfinite(at(img, 1 + 3 * k + j)))
                return fail(why, n, "vertex %lu has a coordinate that is not a finite number",
                            (unsigned long)k);
    uint32_t nf = uint32_t(f), base = 3 * nv + 2;
    for (uint32_t k = 0; k < nf; k++)
        for (uint32_t j = 0; j < 3; j++) {
            float x = at(img, base + 3 * k + j);
            if (!std::isfinite(x))
                return fail(why, n, "face %lu has a vertex number that is not a finite number",
                            (unsigned long)k);
            // Judged as the program converts it: k + 65536 and k - 65536 name vertex k.
            int16_t t = used(x);
            if (t < 0 || t >= v) {
                if (stored(x) == t)
                    return fail(why, n, "face %lu names vertex %d of %ld", (unsigned long)k, t, long(v));
                return fail(why, n, "face %lu names vertex %.0f, as a 16-bit number %d, of %ld",
                            (unsigned long)k, stored(x), t, long(v));
            }
        }
    return true;
}

obj_tables obj_locate(const unsigned char *img) {
    obj_tables t;
    t.num = used(at(img, 0));
    // The face count's place follows from the converted vertex count: 4.7 vertices put it
    // at float 13.
    t.at_num_f = uint16_t(3 * t.num + 1);
    t.num_f = used(at(img, t.at_num_f));
    t.at_fac = uint16_t(3 * t.num + 2);
    return t;
}

int obj_degenerate(const unsigned char *img, uint32_t len) {
    (void)len;
    obj_tables t = obj_locate(img);
    uint32_t nf = uint32_t(t.num_f), base = t.at_fac;
    int bad = 0;
    for (uint32_t k = 0; k < nf; k++) {
        float q[3][3];
        for (int j = 0; j < 3; j++) {
            uint32_t vi = uint32_t(used(at(img, base + 3 * k + j)));
            for (int d = 0; d < 3; d++)
                q[j][d] = at(img, 1 + 3 * vi + d);
        }
        // The viewer's own float arithmetic: edges from the first corner, then a x b.
        float a[3], b[3];
        for (int d = 0; d < 3; d++) {
            a[d] = q[1][d] - q[0][d];
            b[d] = q[2][d] - q[0][d];
        }
        float x = a[1] * b[2] - a[2] * b[1], y = -a[0] * b[2] + a[2] * b[0], z = a[0] * b[1] - a[1] * b[0];
        if (x == 0 && y == 0 && z == 0)
            bad++;
    }
    return bad;
}

// ---- mesh files by their first bytes ----

static bool starts(const unsigned char *s, size_t n, const char *w) {
    size_t k = strlen(w);
    return n >= k && memcmp(s, w, k) == 0;
}

static bool blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Text as a mesh format writes it: no control characters but tab and line ends.
static bool texty(const unsigned char *s, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (s[i] < 0x20 && !blank(s[i]))
            return false;
    return true;
}

// OBJ: every whole line among the first ones is empty, a comment or an OBJ statement, and
// at least one is a vertex.
static bool obj_text(const unsigned char *s, size_t n) {
    static const char *const keys[] = {"v", "vt", "vn", "vp", "f", "l", "p", "o", "g", "s",
                                       "mtllib", "usemtl"};
    size_t at = 0;
    int lines = 0;
    bool vertex = false;
    while (at < n && lines < 64) {
        const unsigned char *e = (const unsigned char *)memchr(s + at, '\n', n - at);
        if (!e)
            break;  // a last line cut short says nothing
        size_t len = size_t(e - (s + at));
        const unsigned char *l = s + at;
        while (len && blank(*l))
            l++, len--;
        if (len && *l != '#') {
            size_t w = 0;
            while (w < len && !blank(l[w]))
                w++;
            bool known = false;
            for (const char *k : keys)
                known = known || (w == strlen(k) && memcmp(l, k, w) == 0);
            if (!known || w == len)
                return false;
            vertex = vertex || (w == 1 && l[0] == 'v');
        }
        at += size_t(e - (s + at)) + 1;
        lines++;
    }
    return vertex;
}

const char *obj_mesh_kind(const unsigned char *head, size_t n, uint64_t file_len) {
    if (starts(head, n, "glTF") && n >= 8)
        return "GLB";
    if (n >= 84) {
        uint32_t faces;
        memcpy(&faces, head + 80, 4);
        if (faces > 0 && file_len == 84 + 50 * uint64_t(faces))
            return "STL";
    }
    // A binary PLY has a text header only.
    if (starts(head, n, "ply\n") || starts(head, n, "ply\r\n"))
        return "PLY";
    if (!texty(head, n))
        return nullptr;
    for (const char *w : {"OFF", "COFF", "NOFF", "STOFF", "CNOFF", "4OFF"})
        if (starts(head, n, w) && n > strlen(w) && blank(head[strlen(w)]))
            return "OFF";
    if (starts(head, n, "solid") && n > 5 && blank(head[5])) {
        // An empty solid is a mesh file too, so "endsolid" counts as much as "facet".
        for (size_t i = 5; i + 5 <= n; i++)
            if (memcmp(head + i, "facet", 5) == 0 || (i + 8 <= n && memcmp(head + i, "endsolid", 8) == 0))
                return "STL";
    }
    size_t i = 0;
    while (i < n && blank(head[i]))
        i++;
    if (i < n && head[i] == '{') {
        for (size_t k = i; k + 7 <= n; k++)
            if (memcmp(head + k, "\"asset\"", 7) == 0)
                return "glTF";
        return nullptr;
    }
    return obj_text(head, n) ? "OBJ" : nullptr;
}
