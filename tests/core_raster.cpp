// core_raster.cpp -- the triangle filler: worked examples, edge cases, and a property test
// against the fill rules over a few hundred thousand random triangles.
#include "flatspin.h"
#include "tri_literal.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> buf(64000);

// Fills with the filler under test and describes each written row as "row: from-to".
std::vector<std::string> rows_of(int16_t x1, int16_t y1, int16_t x2, int16_t y2, int16_t x3, int16_t y3) {
    std::fill(buf.begin(), buf.end(), 0);
    vb = buf.data();
    triangle(x1, y1, x2, y2, x3, y3, 9);
    std::vector<std::string> out;
    for (int i = 0; i < 200; i++) {
        int from = -1, to = -1;
        for (int j = 0; j < 320; j++)
            if (buf[size_t(i * 320 + j)]) {
                if (from < 0)
                    from = j;
                EXPECT_EQ(to, j - 1 < from ? to : j - 1) << "gap in row " << i;
                to = j;
            }
        if (from >= 0)
            out.push_back(std::to_string(i) + ": " + std::to_string(from) + "-" + std::to_string(to));
    }
    return out;
}

// The pixel set the rules give, decided pixel by pixel over the whole buffer: inside the
// window, on a row from the top vertex to the bottom one, inside that row's half-open run.
void rules(std::vector<unsigned char> &out, int16_t x1, int16_t y1, int16_t x2, int16_t y2, int16_t x3,
           int16_t y3, unsigned char col) {
    std::array<std::array<int64_t, 2>, 3> p = {{{x1, y1}, {x2, y2}, {x3, y3}}};
    // Which corner is which changes no pixel: order them by row any way.
    std::sort(p.begin(), p.end(), [](auto &a, auto &b) { return a[1] < b[1]; });
    int64_t xa = p[0][0], ya = p[0][1], xb = p[1][0], yb = p[1][1], xc = p[2][0], yc = p[2][1];
    for (int64_t i = 0; i < 200; i++) {
        int64_t lo, hi;
        if (i < ya || i > yc)
            continue;
        if (ya == yc) {
            lo = std::min({xa, xb, xc});
            hi = std::max({xa, xb, xc});
        } else {
            int64_t e1 = (xa * (yc - ya) + (i - ya) * (xc - xa)) / (yc - ya), e2;
            if (i < yb)
                e2 = (xa * (yb - ya) + (i - ya) * (xb - xa)) / (yb - ya);
            else if (yb == yc)
                e2 = xb;
            else
                e2 = (xb * (yc - yb) + (i - yb) * (xc - xb)) / (yc - yb);
            lo = std::min(e1, e2);
            hi = std::max(e1, e2);
        }
        if (i == 0)
            continue;  // row 0 is outside the window
        // Every run end lies between two corners' columns, so it fits 32 bits once clamped.
        int l = int(std::clamp<int64_t>(lo, -1, 321)), h = int(std::clamp<int64_t>(hi, -1, 321));
        unsigned char *row = &out[size_t(i * 320)];
        for (int j = 0; j < 320; j++)
            row[j] = j > 0 && j >= l && j < h ? col : row[j];
    }
}

}  // namespace

TEST(Raster, FlatBottomWorkedExample) {
    std::vector<std::string> want = {"11: 9-10", "12: 8-11", "13: 7-12", "14: 6-13", "15: 5-14",
                                     "16: 4-15", "17: 3-16", "18: 2-17", "19: 1-18", "20: 1-19"};
    int16_t v[3][2] = {{10, 10}, {20, 20}, {0, 20}};
    int perm[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (auto &q : perm)
        EXPECT_EQ(rows_of(v[q[0]][0], v[q[0]][1], v[q[1]][0], v[q[1]][1], v[q[2]][0], v[q[2]][1]), want);
}

TEST(Raster, GeneralAndClippedWorkedExamples) {
    EXPECT_EQ(rows_of(10, 10, 20, 20, 0, 30),
              (std::vector<std::string>{"11: 9-10", "12: 9-11", "13: 8-12", "14: 8-13", "15: 7-14",
                                        "16: 7-15", "17: 6-16", "18: 6-17", "19: 5-18", "20: 5-19",
                                        "21: 4-17", "22: 4-15", "23: 3-13", "24: 3-11", "25: 2-9",
                                        "26: 2-7", "27: 1-5", "28: 1-3", "29: 1-1"}));
    EXPECT_EQ(rows_of(5, -4, 12, 6, -3, 3),
              (std::vector<std::string>{"1: 1-7", "2: 1-8", "3: 1-8", "4: 2-9", "5: 7-10"}));
    // Larger ends excluded, row 0 and column 0 never written.
    EXPECT_EQ(rows_of(0, 0, 4, 0, 0, 4), (std::vector<std::string>{"1: 1-2", "2: 1-1"}));
}

TEST(Raster, EdgeCases) {
    // Row 199 and column 319 are written when covered; nothing beyond.
    EXPECT_EQ(rows_of(300, 190, 330, 190, 330, 210).back(), "199: 313-319");
    // Two equal corners: the edges coincide and every run is empty.
    EXPECT_TRUE(rows_of(50, 50, 50, 50, 90, 80).empty());
    // Wholly outside the window on each side.
    EXPECT_TRUE(rows_of(10, -30, 50, 0, 90, -5).empty());
    EXPECT_TRUE(rows_of(10, 200, 50, 230, 90, 201).empty());
    EXPECT_TRUE(rows_of(-40, 10, 0, 50, -5, 90).empty());
    EXPECT_TRUE(rows_of(320, 10, 400, 50, 330, 90).empty());
    // A single row: the half-open run from the smallest column to the largest.
    EXPECT_EQ(rows_of(40, 7, 10, 7, 25, 7), (std::vector<std::string>{"7: 10-39"}));
    // A row counter at the top of the 16-bit range still ends.
    EXPECT_EQ(rows_of(10, 32767, 20, 32767, 15, 32000).size(), 0u);
    EXPECT_EQ(rows_of(10, -32768, 300, 32767, 15, 32000).size(), 199u);
}

// The fast filler, the literal one and the rules agree pixel for pixel. Triangles are drawn
// over each other with changing indices, so a stray write anywhere shows.
TEST(Raster, PropertyFastEqualsRules) {
    std::mt19937 rng(2024);
    std::vector<unsigned char> fast(64000, 0), lit(64000, 0), ref(64000, 0);
    auto coord = [&](int kind, int centre) -> int16_t {
        switch (kind) {
        case 0: return int16_t(centre + int(rng() % 81) - 40);           // small, near an edge
        case 1: return int16_t(int(rng() % 400) - 40);                    // across the window
        case 2: return int16_t(int(rng() % 2001) - 840);                  // a few windows wide
        default: return int16_t(int(rng() % 65536) - 32768);              // the whole 16-bit range
        }
    };
    const int n = 300000;
    for (int t = 0; t < n; t++) {
        int kind = t % 16 == 0 ? 3 : t % 4;
        if (kind == 3 && t % 16)
            kind = 1;
        int cx = int(rng() % 340) - 10, cy = int(rng() % 220) - 10;
        int16_t x1 = coord(kind, cx), y1 = coord(kind, cy), x2 = coord(kind, cx), y2 = coord(kind, cy);
        int16_t x3 = coord(kind, cx), y3 = coord(kind, cy);
        if (t % 11 == 0)
            y2 = y1;  // flat tops and bottoms
        if (t % 13 == 0)
            y3 = y2;
        unsigned char col = (unsigned char)(1 + t % 255);
        vb = fast.data();
        triangle(x1, y1, x2, y2, x3, y3, col);
        rules(ref, x1, y1, x2, y2, x3, y3, col);
        // The literal filler steps every row and column of the triangle: only the smaller ones.
        bool literal = kind < 2 || (kind == 2 && t % 64 == 2);
        if (literal) {
            vb = lit.data();
            tri_literal(x1, y1, x2, y2, x3, y3, col);
        }
        // The rows this triangle spans are compared at once; the whole buffers before every
        // clear, which also catches a write outside those rows.
        int top = std::clamp(int(std::min({y1, y2, y3})), 0, 199), bot = std::clamp(int(std::max({y1, y2, y3})), 0, 199);
        size_t a = size_t(top) * 320, len = size_t(bot - top + 1) * 320;
        bool full = t % 64 == 63;
        bool fast_ok = full ? fast == ref : !memcmp(&fast[a], &ref[a], len);
        bool lit_ok = !literal || (full ? lit == ref : !memcmp(&lit[a], &ref[a], len));
        if (!literal)
            memcpy(&lit[a], &ref[a], len);  // the rules write only the rows the triangle spans
        if (!fast_ok || !lit_ok)
            FAIL() << "triangle " << t << (full ? " (or one of the 63 before it)" : "") << ": (" << x1 << ", "
                   << y1 << "), (" << x2 << ", " << y2 << "), (" << x3 << ", " << y3 << ") fast "
                   << (fast_ok ? "ok" : "differs") << ", literal " << (lit_ok ? "ok" : "differs");
        if (full) {
            std::fill(fast.begin(), fast.end(), 0);
            std::fill(lit.begin(), lit.end(), 0);
            std::fill(ref.begin(), ref.end(), 0);
        }
    }
}

// Triangles inside the window and at most 16 columns wide take their own path in the filler:
// at each edge of the window and just across it, at the width limit and one past it, one to
// three rows, flat tops and bottoms, coinciding corners, and the tallest (198 rows, where the
// stepped ends have the least margin). Each is drawn in all six corner orders over a buffer
// full of earlier triangles, and the whole buffer compared with the literal filler's.
TEST(Raster, SmallTrianglesEqualLiteral) {
    std::vector<unsigned char> fast(64000), lit(64000);
    for (size_t k = 0; k < fast.size(); k++)
        fast[k] = lit[k] = (unsigned char)(k * 7 % 251);
    struct tri {
        int16_t x1, y1, x2, y2, x3, y3;
    };
    std::vector<tri> cases = {
        {1, 1, 17, 1, 9, 2},         {1, 1, 17, 2, 1, 3},          {304, 197, 320, 199, 310, 198},
        {300, 1, 316, 3, 320, 2},    {0, 5, 16, 9, 3, 12},         {305, 5, 321, 9, 310, 12},
        {50, 0, 60, 3, 55, 6},       {50, 196, 60, 200, 55, 199},  {10, 10, 26, 10, 18, 20},
        {10, 10, 27, 10, 18, 20},    {10, 10, 26, 20, 18, 20},     {100, 50, 100, 50, 110, 60},
        {100, 50, 104, 52, 108, 54}, {5, 1, 20, 199, 12, 100},     {20, 1, 5, 199, 6, 198},
        {319, 1, 304, 199, 320, 2},  {200, 80, 216, 81, 200, 81},  {310, 40, 320, 41, 311, 42},
        {1, 100, 1, 101, 2, 101},    {160, 100, 160, 101, 160, 102}, {306, 196, 320, 199, 310, 199},
    };
    std::mt19937 rng(77);
    for (int t = 0; t < 40000; t++) {
        // A box of up to 17 columns and 1 ... 199 rows (mostly a few), somewhere from one
        // column or row outside the window to the other side.
        int w = int(rng() % 18), h = t % 4 ? 1 + int(rng() % 12) : 1 + int(rng() % 199);
        int x0 = int(rng() % unsigned(323 - w)), y0 = int(rng() % unsigned(202 - h));
        auto x = [&] { return int16_t(x0 + int(rng() % unsigned(w + 1))); };
        auto y = [&] { return int16_t(y0 + int(rng() % unsigned(h + 1))); };
        tri c = {x(), y(), x(), y(), x(), y()};
        if (t % 8 == 1)
            c.y2 = c.y1;  // flat tops and bottoms
        if (t % 8 == 2)
            c.y3 = c.y2;
        cases.push_back(c);
    }
    int k = 0;
    for (const tri &c : cases) {
        int16_t v[3][2] = {{c.x1, c.y1}, {c.x2, c.y2}, {c.x3, c.y3}};
        int perm[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
        for (auto &q : perm) {
            unsigned char col = (unsigned char)(1 + k++ % 255);
            vb = fast.data();
            triangle(v[q[0]][0], v[q[0]][1], v[q[1]][0], v[q[1]][1], v[q[2]][0], v[q[2]][1], col);
            vb = lit.data();
            tri_literal(v[q[0]][0], v[q[0]][1], v[q[1]][0], v[q[1]][1], v[q[2]][0], v[q[2]][1], col);
        }
        if (fast != lit)
            FAIL() << "triangle (" << c.x1 << ", " << c.y1 << "), (" << c.x2 << ", " << c.y2 << "), (" << c.x3
                   << ", " << c.y3 << ")";
    }
}
