// convert_off.cpp -- OFF files read straight into a mesh, in bounded memory at any size, giving
// the positions and faces the general reader (assimp) gives, step by step as it reads them.
#include "convert_fast.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <strings.h>
#include <unistd.h>

namespace {

// The file's bytes from an offset on, read in large pieces; '\0' past its end. The general
// reader holds the file with a '\0' after it, and every step of its reading stops at a '\0',
// so a zero byte inside the file ends it there as well.
struct text {
    int fd;
    uint64_t at, size;
    std::vector<char> buf;
    size_t off = 0, have = 0;

    char peek(size_t k = 0) {
        if (off + k >= have)
            fill();
        return off + k < have ? buf[off + k] : '\0';
    }
    void next(size_t n = 1) { off += n; }
    void fill() {
        if (buf.empty())
            buf.resize(size_t(std::min<uint64_t>(1 << 20, size - std::min(at, size) + 16)));
        memmove(buf.data(), buf.data() + off, have - off);
        have -= off, off = 0;
        while (have < buf.size() && at < size) {
            ssize_t r = pread(fd, buf.data() + have, std::min<uint64_t>(buf.size() - have, size - at), off_t(at));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0) {
                at = size;  // the file shrank as it was read: it ends here
                break;
            }
            at += uint64_t(r), have += size_t(r);
        }
    }
    void blanks_and_line_ends() {
        for (char c = peek(); c == ' ' || c == '\t' || c == '\r' || c == '\n'; c = peek())
            next();
    }
    void rest_of_line() {
        for (char c = peek(); c != '\r' && c != '\n' && c != '\0'; c = peek())
            next();
        for (char c = peek(); c == '\r' || c == '\n'; c = peek())
            next();
    }
    // To the next word, past blanks, line ends and lines that begin with '#'.
    void next_word() {
        blanks_and_line_ends();
        for (char c = peek(); c == '#' || c == '\n' || c == '\r'; c = peek()) {
            rest_of_line();
            blanks_and_line_ends();
        }
    }
    // Decimal digits as a whole number, wrapping round past 2^32 - 1 (as the general reader's do).
    uint32_t whole() {
        uint32_t v = 0;
        for (char c; (c = peek()) >= '0' && c <= '9'; next())
            v = v * 10 + uint32_t(c - '0');
        return v;
    }
    // The next line, as the general reader cuts lines: at most line_max bytes (a longer line
    // goes on as the next one), ended by CR, LF, FF or '\0'; the line ends after it passed
    // over (empty lines with them). False at the end of the file.
    static constexpr size_t line_max = 4096;
    bool line(char *out) {
        if (peek() == '\0')
            return false;
        size_t n = 0;
        for (char c = peek(); c != '\r' && c != '\n' && c != '\f' && c != '\0' && n < line_max; c = peek()) {
            out[n++] = c;
            next();
        }
        out[n] = '\0';
        for (char c = peek(); c == '\r' || c == '\n' || c == '\f'; c = peek())
            next();
        return true;
    }
};

inline void blanks(const char *&p) {
    while (*p == ' ' || *p == '\t')
        p++;
}

inline bool digit(char c) { return c >= '0' && c <= '9'; }

// Digits at p as a number of up to 64 bits, at most *max of them taken (the rest passed over;
// *max then says how many were taken). Past 2^64 - 1 it is 0 and p stays where it was, as in
// the general reader.
uint64_t digits64(const char *&p, unsigned *max = nullptr) {
    const char *q = p;
    uint64_t v = 0;
    unsigned n = 0;
    for (; digit(*q); q++) {
        uint64_t w = v * 10 + uint64_t(*q - '0');
        if (w < v)
            return 0;
        v = w;
        if (max && ++n == *max) {
            for (q++; digit(*q); q++) {
            }
            p = q;
            return v;
        }
    }
    if (max)
        *max = n;
    p = q;
    return v;
}

// A number at p, made as the general reader makes it in floats: [+-] and nan, inf or infinity,
// or digits [. or , digits] [e [+-] digits]; the whole part, then at most 15 digits of the
// fraction scaled in double, then the power of ten. p is left after it. False where that
// reader gives up on the file (no number there, or an exponent without digits).
bool number(const char *&p, float &out) {
    bool neg = *p == '-';
    if (neg || *p == '+')
        p++;
    if (strncasecmp(p, "nan", 3) == 0) {
        out = std::numeric_limits<float>::quiet_NaN();
        p += 3;
        return true;
    }
    if (strncasecmp(p, "inf", 3) == 0) {
        out = neg ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
        p += 3;
        if (strncasecmp(p, "inity", 5) == 0)
            p += 5;
        return true;
    }
    static const double tenth[16] = {0.0, 0.1, 0.01, 0.001, 0.0001, 0.00001, 0.000001, 0.0000001,
                                     0.00000001, 0.000000001, 0.0000000001, 0.00000000001,
                                     0.000000000001, 0.0000000000001, 0.00000000000001,
                                     0.000000000000001};
    bool point = *p == '.' || *p == ',';
    if (!digit(*p) && !(point && digit(p[1])))
        return false;
    float f = 0;
    if (!point)
        f = float(digits64(p));
    if ((*p == '.' || *p == ',') && digit(p[1])) {
        p++;
        unsigned n = 15;
        double frac = double(digits64(p, &n));
        f += float(frac * tenth[n]);
    } else if (*p == '.') {
        p++;
    }
    if (*p == 'e' || *p == 'E') {
        p++;
        bool eneg = *p == '-';
        if (eneg || *p == '+')
            p++;
        if (!digit(*p))
            return false;
        float e = float(digits64(p));
        f *= std::pow(10.0f, eneg ? -e : e);
    }
    out = neg ? -f : f;
    return true;
}

// a / b in floats, b 0 too: what the division gives (an infinity, or not a number for 0 / 0),
// made without dividing by zero.
float divide(float a, float b) {
    if (b != 0)
        return a / b;
    if (a == 0 || std::isnan(a))
        return std::numeric_limits<float>::quiet_NaN();
    bool neg = std::signbit(a) != std::signbit(b);
    return neg ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
}

std::string bad(const std::string &why) { return "cannot read it as a mesh: " + why; }

std::string ends(uint64_t got, uint64_t of, const char *one, const char *many) {
    return bad("it ends after " + std::to_string(got) + " of its " + std::to_string(of) + " " + (of == 1 ? one : many));
}

}  // namespace

// The header: [ST][C][N][4][n]OFF, or no word at all; then with n the number of coordinates
// (at most 3), then the counts of vertices, faces and edges. A vertex line holds its
// coordinates and, with 4, a w they are divided by; whatever follows (a normal, a colour,
// texture coordinates) is not needed. A face line holds its corner count and corners; a face
// line of no corners is passed over and the next line read in its place, but it still counts
// against the header's faces (so the last faces read are left out), as the general reader has
// it. Faces of any number of corners are kept: the general reader leaves out those of more
// than 9, and with them as many faces at the end, which would lose part of the surface. A
// corner past the last vertex is the last vertex.
bool off_read(int fd, uint64_t size, mesh &m, std::string *err, fast_scene *scene) {
    unsigned char head[4] = {0, 0, 0, 0};
    if (size >= 4 && pread(fd, head, 4, 0) != 4) {
        scene->passed = "it changed as it was read";
        return false;
    }
    // Text with a byte order mark of UTF-16 or UTF-32 is not taken here.
    if ((head[0] == 0xFE && head[1] == 0xFF) || (head[0] == 0xFF && head[1] == 0xFE) ||
        (head[0] == 0 && head[1] == 0 && head[2] == 0xFE && head[3] == 0xFF)) {
        scene->passed = "it is text in UTF-16 or UTF-32";
        return false;
    }
    if (size < 8) {
        *err = bad(size == 0 ? "it is empty" : "it is too small to be an OFF file");
        return true;
    }
    bool bom = head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF;
    text t{fd, bom ? 3u : 0u, size, {}};
    t.next_word();
    // Texture coordinates, colours and normals are not needed: their letters are passed over.
    bool hom = false, dim = false;
    unsigned dims = 3;
    if (t.peek() == 'S' && t.peek(1) == 'T')
        t.next(2);
    if (t.peek() == 'C')
        t.next();
    if (t.peek() == 'N')
        t.next();
    if (t.peek() == '4')
        hom = true, t.next();
    if (t.peek() == 'n')
        dim = true, t.next();
    if (t.peek() == 'O' && t.peek(1) == 'F' && t.peek(2) == 'F') {
        t.next(3);
        t.next_word();
    } else {
        // No header word: what was taken for a prefix was part of the counts.
        hom = false;
        t.next_word();
        if (!digit(t.peek())) {
            *err = bad("its OFF header is damaged");
            return true;
        }
    }
    if (dim) {
        dims = t.whole();
        t.next_word();
    }
    if (dims > 3) {
        *err = bad("its vertices have more than three coordinates");
        return true;
    }
    t.next_word();
    uint32_t nv = t.whole();
    t.next_word();
    uint32_t nf = t.whole();
    t.next_word();
    t.whole();  // edges
    t.next_word();
    if (nv == 0 || nf == 0) {
        *err = bad(nv == 0 ? "it has no vertices" : "it has no faces");
        return true;
    }
    // Memory follows the lines read, never the header's counts.
    m.pos.reserve(3 * size_t(std::min<uint32_t>(nv, 1u << 20)));
    std::vector<char> line(text::line_max + 1);
    for (uint32_t v = 0; v < nv; v++) {
        if (!t.line(line.data())) {
            *err = ends(v, nv, "vertex", "vertices");
            return true;
        }
        const char *p = line.data();
        float x[3] = {0, 0, 0}, w = 1;
        bool ok = true;
        for (unsigned d = 0; d < dims && ok; d++) {
            blanks(p);
            ok = number(p, x[d]);
        }
        if (ok && hom) {
            blanks(p);
            ok = number(p, w);
            for (unsigned d = 0; d < dims; d++)
                x[d] = divide(x[d], w);
        }
        if (!ok) {
            *err = bad("its vertex " + std::to_string(v + 1) + " (of " + std::to_string(nv) + ") is damaged");
            return true;
        }
        m.pos.insert(m.pos.end(), x, x + 3);
    }
    std::vector<int64_t> poly;
    std::vector<uint32_t> tris;  // the triangles of each face read
    uint32_t used = nf, got = 0;  // used: the faces kept of the header's count
    for (; got < nf;) {
        if (!t.line(line.data()))
            break;
        const char *p = line.data();
        blanks(p);
        // A line holds fewer corners than its length in bytes: a larger count is damage.
        uint32_t n = 0;
        for (; digit(*p) && n <= text::line_max; p++)
            n = n * 10 + uint32_t(*p - '0');
        if (n == 0 || n > text::line_max) {
            if (used == 0) {
                *err = bad("more of its face lines are damaged than it has faces");
                return true;
            }
            used--;
            continue;
        }
        poly.clear();
        for (uint32_t k = 0; k < n; k++) {
            blanks(p);
            uint32_t c = 0;
            for (; digit(*p); p++)
                c = c * 10 + uint32_t(*p - '0');
            poly.push_back(c < nv ? c : nv - 1);
        }
        got++;
        size_t before = m.idx.size();
        add_polygon(m, poly);
        tris.push_back(uint32_t((m.idx.size() - before) / 3));
    }
    if (used == 0) {
        *err = bad("none of its face lines has a corner");
        return true;
    }
    if (got < used) {
        *err = ends(got, used, "face", "faces");
        return true;
    }
    size_t cut = 0;  // the faces read past the count kept
    for (uint32_t f = used; f < got; f++)
        cut += tris[f];
    m.idx.resize(m.idx.size() - 3 * cut);
    return true;
}
