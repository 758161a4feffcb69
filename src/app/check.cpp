// check.cpp -- the limits a model file must keep, tested before any table in it is used.
#include "objfile.h"
#include "flatspin.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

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

int obj_degenerate(const unsigned char *img, uint32_t len) {
    (void)len;
    uint32_t nv = uint32_t(used(at(img, 0)));
    uint32_t nf = uint32_t(used(at(img, 3 * nv + 1)));
    uint32_t base = 3 * nv + 2;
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
