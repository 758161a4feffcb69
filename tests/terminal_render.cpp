// terminal_render.cpp -- the terminal renderer and key decoding without a terminal: the bytes
// it writes are played on a small model of a terminal's screen and compared with what a full
// redraw shows.
#include "flatspin.h"
#include "headless.h"
#include "pc.h"
#include "terminal.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <pty.h>
#include <string>
#include <tuple>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// ---- a terminal screen, just what the renderer uses -------------------------------------

struct scell {
    uint32_t ch = ' ';
    long fg = -1, bg = -1;  // -1: the terminal's default colour
};

struct screen {
    int cols, rows;
    std::vector<scell> cells;
    int x = 0, y = 0;
    long fg = -1, bg = -1;
    bool rev = false;       // SGR 7: foreground and background swapped
    int sync = 0;           // inside CSI ? 2026 h
    bool outside = false;   // a cell was written outside a synchronized update
    std::vector<int> rows_written;
    std::vector<long> colours;  // every colour set, as r << 16 | g << 8 | b or an index
    std::map<long, long> palette;  // indices defined by OSC 4, and their colours
    int defined = 0;               // OSC 4 definitions seen

    screen(int c, int r) : cols(c), rows(r), cells(size_t(c) * r) {}

    void play(const std::string &s) {
        size_t i = 0;
        while (i < s.size()) {
            unsigned char b = s[i];
            if (b == 0x1B && i + 1 < s.size() && s[i + 1] == ']') {
                size_t e = s.find("\x1b\\", i);
                ASSERT_NE(e, std::string::npos) << "OSC cut off";
                osc(s.substr(i + 2, e - i - 2));
                i = e + 2;
                continue;
            }
            if (b == 0x1B && i + 1 < s.size() && s[i + 1] == '[') {
                size_t k = i + 2;
                bool priv = k < s.size() && s[k] == '?';
                if (priv)
                    k++;
                std::vector<long> p(1, 0);
                while (k < s.size() && (isdigit((unsigned char)s[k]) || s[k] == ';')) {
                    if (s[k] == ';')
                        p.push_back(0);
                    else
                        p.back() = p.back() * 10 + (s[k] - '0');
                    k++;
                }
                ASSERT_LT(k, s.size()) << "sequence cut off";
                csi(priv, p, s[k]);
                i = k + 1;
                continue;
            }
            ASSERT_GE(b, 0x20) << "control byte " << int(b);
            uint32_t c = b;
            int more = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
            if (more)
                c = b & (0x3F >> more);
            for (int m = 0; m < more; m++)
                c = c << 6 | (s[++i] & 0x3F);
            i++;
            if (!sync)
                outside = true;
            ASSERT_TRUE(x >= 0 && x < cols && y >= 0 && y < rows) << "cell outside the screen";
            cells[size_t(y) * cols + x] = rev ? scell{c, bg, fg} : scell{c, fg, bg};
            x++;
        }
    }

    // OSC 4 ; index ; rgb:rr/gg/bb (pairs repeated) defines palette entries; OSC 104 resets
    // them all.
    void osc(const std::string &body) {
        if (body == "104") {
            palette.clear();
            return;
        }
        ASSERT_EQ(body.rfind("4;", 0), 0u) << "OSC " << body;
        size_t k = 2;
        while (k < body.size()) {
            size_t semi = body.find(';', k);
            ASSERT_NE(semi, std::string::npos) << "OSC 4 " << body;
            long idx = std::stol(body.substr(k, semi - k));
            ASSERT_TRUE(idx >= 0 && idx < 256) << "palette index " << idx;
            ASSERT_EQ(body.compare(semi + 1, 4, "rgb:"), 0) << "OSC 4 " << body;
            std::string c = body.substr(semi + 5, 8);
            ASSERT_TRUE(c.size() == 8 && c[2] == '/' && c[5] == '/') << "colour " << c;
            palette[idx] = std::stol(c.substr(0, 2), nullptr, 16) << 16 | std::stol(c.substr(3, 2), nullptr, 16) << 8 |
                           std::stol(c.substr(6, 2), nullptr, 16);
            defined++;
            k = semi + 13;
            if (k < body.size()) {
                ASSERT_EQ(body[k], ';') << "OSC 4 " << body;
                k++;
            }
        }
    }

    // A palette entry's colour; one the picture did not define is a test failure.
    long entry(long idx) {
        auto e = palette.find(idx);
        EXPECT_NE(e, palette.end()) << "palette index " << idx << " used before it was defined";
        return e == palette.end() ? -2 : e->second;
    }

    void csi(bool priv, const std::vector<long> &p, char f) {
        if (priv) {
            ASSERT_EQ(p[0], 2026) << "private mode " << p[0];
            sync += f == 'h' ? 1 : -1;
            ASSERT_TRUE(sync == 0 || sync == 1);
        } else if (f == 'H') {
            y = int(p[0]) - 1;
            x = p.size() > 1 ? int(p[1]) - 1 : 0;
            rows_written.push_back(y);
        } else if (f == 'C') {
            x += int(p[0] ? p[0] : 1);
            ASSERT_LE(x, cols) << "cursor moved past the right edge";
        } else if (f == 'J') {
            ASSERT_EQ(p[0], 2);
            for (auto &c : cells)
                c = {' ', -1, bg};
        } else if (f == 'm') {
            for (size_t k = 0; k < p.size(); k++) {
                if (p[k] == 0) {
                    fg = bg = -1;
                    rev = false;
                } else if (p[k] == 7 || p[k] == 27) {
                    rev = p[k] == 7;
                } else if ((p[k] >= 30 && p[k] <= 37) || (p[k] >= 40 && p[k] <= 47) || (p[k] >= 90 && p[k] <= 97) ||
                           (p[k] >= 100 && p[k] <= 107)) {
                    // The palette's first 16 entries, as the program has defined them.
                    bool fore = p[k] < 40 || (p[k] >= 90 && p[k] < 100);
                    long idx = p[k] % 10 + (p[k] >= 90 ? 8 : 0);
                    long v = entry(idx);
                    (fore ? fg : bg) = v;
                    colours.push_back(v);
                } else if ((p[k] == 38 || p[k] == 48) && k + 2 < p.size()) {
                    bool fore = p[k] == 38;
                    long v;
                    if (p[k + 1] == 5) {
                        // An index the picture defined shows its colour there; otherwise
                        // the terminal's own (the 240-colour look's).
                        v = palette.count(p[k + 2]) ? palette[p[k + 2]] : p[k + 2];
                        k += 2;
                    } else {
                        ASSERT_TRUE(p[k + 1] == 2 && k + 4 < p.size());
                        v = p[k + 2] << 16 | p[k + 3] << 8 | p[k + 4];
                        k += 4;
                    }
                    (fore ? fg : bg) = v;
                    colours.push_back(v);
                } else {
                    FAIL() << "SGR " << p[k];
                }
            }
        } else {
            FAIL() << "CSI " << f;
        }
    }

    // What a cell looks like: the colour of each of its 8 x 8 pixels, from the shapes of the
    // block symbols.
    std::string look(int cx, int cy) const {
        const scell &c = cells[size_t(cy) * cols + cx];
        std::string s;
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++) {
                int f = covers(c.ch, x, y);
                if (f < 0)  // not a block symbol: as it stands
                    return "symbol " + std::to_string(c.ch) + "/" + std::to_string(c.fg) + "/" + std::to_string(c.bg);
                s += std::to_string(f ? c.fg : c.bg) + (x == 7 ? "\n" : " ");
            }
        return s;
    }

    // Whether pixel x, y (0..7, from the top left) of a block symbol shows its foreground;
    // -1 for a character that is no block symbol.
    static int covers(uint32_t ch, int x, int y) {
        bool l = x < 4, t = y < 4;
        switch (ch) {
        case ' ': return 0;
        case 0x2580: return t;                  // upper half
        case 0x2588: return 1;                  // full block
        case 0x2590: return !l;                 // right half
        case 0x2594: return y < 1;              // upper eighth
        case 0x2595: return x >= 7;             // right eighth
        case 0x2596: return l && !t;            // quadrants
        case 0x2597: return !l && !t;
        case 0x2598: return l && t;
        case 0x2599: return !(!l && t);
        case 0x259A: return l == t;
        case 0x259B: return !(!l && !t);
        case 0x259C: return !(l && !t);
        case 0x259D: return !l && t;
        case 0x259E: return l != t;
        case 0x259F: return !(l && t);
        }
        if (ch >= 0x2581 && ch <= 0x2587)
            return y >= 8 - int(ch - 0x2580);   // lower eighths
        if (ch >= 0x2589 && ch <= 0x258F)
            return x < 8 - int(ch - 0x2588);    // left eighths
        return -1;
    }
};

// ---- pictures -------------------------------------------------------------------------

struct picture {
    std::vector<uint8_t> mem, dac;
};
std::vector<picture> recorded;

void keep(long, const uint8_t *mem, const uint8_t *dac) {
    recorded.push_back({std::vector<uint8_t>(mem, mem + 64000), std::vector<uint8_t>(dac, dac + 768)});
}

// Pictures of the bundled cube spinning, from the program itself on the headless machine.
const std::vector<picture> &cube_pictures() {
    if (recorded.empty()) {
        pc_reset();
        pc_opt.clock = 777;
        pc_opt.clock_set = true;
        pc_opt.keys_after_frames = 12;
        std::string path = std::string(MODELS_DIR) + "/cube.bin";
        char *argv[] = {(char *)"flatspin", path.data(), nullptr};
        pc_run(headless_presenter(keep), fs_main, 2, argv);
    }
    return recorded;
}

// n pictures of a bundled model spinning.
std::vector<picture> model_pictures(const char *model, int n, uint32_t clock) {
    std::vector<picture> saved;
    saved.swap(recorded);
    pc_reset();
    pc_opt.clock = clock;
    pc_opt.clock_set = true;
    pc_opt.keys_after_frames = n;
    std::string path = std::string(MODELS_DIR) + "/" + model;
    char *argv[] = {(char *)"flatspin", path.data(), nullptr};
    pc_run(headless_presenter(keep), fs_main, 2, argv);
    saved.swap(recorded);
    return saved;
}

std::vector<uint8_t> gray_dac() {
    std::vector<uint8_t> d(768);
    for (int i = 0; i < 768; i++)
        d[i] = uint8_t((i / 3) >> 2);
    return d;
}

// ---- tests ----------------------------------------------------------------------------

TEST(TermFit, LargestCentred4by3Area) {
    struct row {
        int cols, rows, cell_w, cell_h;  // cell size in pixels as the terminal reports it
        term_box want;
    } table[] = {
        {120, 40, 0, 0, {6, 0, 107, 40}},  // 40 rows allow 106.7 columns
        {80, 24, 0, 0, {8, 0, 64, 24}},
        {200, 60, 0, 0, {20, 0, 160, 60}},
        {60, 40, 0, 0, {0, 8, 60, 23}},    // narrow: the width decides, centred vertically
        {64, 24, 0, 0, {0, 0, 64, 24}},    // exactly 4:3
        {3, 1, 0, 0, {0, 0, 3, 1}},
        {1, 1, 0, 0, {0, 0, 1, 1}},
        {0, 24, 0, 0, {0, 0, 0, 0}},
        // The cells' real shape where the terminal reports it: 1920 x 1440 pixels.
        {200, 60, 10, 24, {4, 0, 192, 60}},
        {120, 40, 10, 20, {6, 0, 107, 40}},
        {120, 40, 9, 21, {0, 0, 120, 39}},  // 1080 x 819 pixels: the width decides
        {80, 24, 12, 12, {24, 0, 32, 24}},  // square cells
        // Shapes no terminal font has count as unknown.
        {80, 24, 20, 10, {8, 0, 64, 24}},
        {80, 24, 1, 50, {8, 0, 64, 24}},
        {80, 24, 0, 20, {8, 0, 64, 24}},
    };
    for (const row &r : table) {
        term_box b = term_fit(r.cols, r.rows, r.cell_w, r.cell_h);
        std::string at = std::to_string(r.cols) + "x" + std::to_string(r.rows) + " cells " +
                         std::to_string(r.cell_w) + "x" + std::to_string(r.cell_h);
        EXPECT_EQ(b.col, r.want.col) << at;
        EXPECT_EQ(b.row, r.want.row) << at;
        EXPECT_EQ(b.cols, r.want.cols) << at;
        EXPECT_EQ(b.rows, r.want.rows) << at;
    }
}

// Drawing only the changes leaves the screen exactly as drawing every cell of every picture
// does, on a spinning model, in both colour looks and at sizes that do not divide 320 x 200;
// and the answers kept from earlier blocks are what chafa gives when asked for each block.
TEST(TermRender, ChangesShowWhatAFullRedrawShows) {
    const auto &pics = cube_pictures();
    ASSERT_GE(pics.size(), 10u);
    for (term_look look : {look_truecolor, look_240})
        for (auto [cols, rows] : {std::pair{80, 24}, {37, 11}, {200, 60}}) {
            SCOPED_TRACE(std::string(term_look_name(look)) + " " + std::to_string(cols) + "x" +
                         std::to_string(rows));
            term_pic *t = pic_new(cols, rows, look);
            term_box b = pic_box(t);
            screen s(cols, rows);
            size_t diff_bytes = 0, full_bytes = 0;
            for (size_t k = 0; k < pics.size(); k++) {
                std::string out;
                pic_draw(t, pics[k].mem.data(), pics[k].dac.data(), k == 0, out);
                s.play(out);
                diff_bytes += k ? out.size() : 0;
                term_pic *f = pic_new(cols, rows, look);
                std::string all;
                pic_draw(f, pics[k].mem.data(), pics[k].dac.data(), true, all);
                full_bytes += k ? all.size() : 0;
                screen r(cols, rows);
                r.play(all);
                pic_free(f);
                term_pic *a = pic_new(cols, rows, look, 0, 0, false);
                std::string asked;
                pic_draw(a, pics[k].mem.data(), pics[k].dac.data(), true, asked);
                screen q(cols, rows);
                q.play(asked);
                pic_free(a);
                for (int y = b.row; y < b.row + b.rows; y++)
                    for (int x = b.col; x < b.col + b.cols; x++) {
                        ASSERT_EQ(s.look(x, y), r.look(x, y)) << "picture " << k << " cell " << x << "," << y;
                        ASSERT_EQ(s.look(x, y), q.look(x, y))
                            << "picture " << k << " cell " << x << "," << y << ": not chafa's answer";
                    }
            }
            EXPECT_FALSE(s.outside) << "cells written outside a synchronized update";
            EXPECT_EQ(s.sync, 0);
            EXPECT_LT(diff_bytes, full_bytes);
            pic_free(t);
        }
}

// The answers kept for blocks of several colours (by their shape of gray levels, reused a
// few levels lighter or darker) are what chafa gives when asked for each block: models of
// many small faces, in both colour looks, every cell of every picture compared.
TEST(TermRender, KeptAnswersAreChafasOnSmallFaces) {
    for (const char *model : {"icosphere.bin", "knot.bin", "torus.bin"}) {
        std::vector<picture> pics = model_pictures(model, 16, 4242);
        ASSERT_GE(pics.size(), 16u);
        for (term_look look : {look_truecolor, look_240}) {
            SCOPED_TRACE(std::string(model) + " " + term_look_name(look));
            term_pic *t = pic_new(200, 60, look, 9, 18);
            term_box b = pic_box(t);
            screen s(200, 60);
            for (size_t k = 0; k < pics.size(); k++) {
                std::string out;
                pic_draw(t, pics[k].mem.data(), pics[k].dac.data(), k == 0, out);
                s.play(out);
                term_pic *a = pic_new(200, 60, look, 9, 18, false);
                std::string asked;
                pic_draw(a, pics[k].mem.data(), pics[k].dac.data(), true, asked);
                pic_free(a);
                screen q(200, 60);
                q.play(asked);
                for (int y = b.row; y < b.row + b.rows; y++)
                    for (int x = b.col; x < b.col + b.cols; x++)
                        ASSERT_EQ(s.look(x, y), q.look(x, y)) << "picture " << k << " cell " << x << "," << y;
            }
            pic_free(t);
        }
    }
}

// Every cell of pictures of many levels in every arrangement, at sizes from a handful of cells
// (up to 8 x 8 different source pixels a cell) to 200 x 60, also in plain ASCII where the
// space is the only symbol, as chafa draws it when asked for
// each block: noise of every level (pictures of it), ramps whose levels meet half-way between two others,
// and boxes of a few levels; with gray DACs (of 64 levels, each at four palette indices, and
// of a few close levels) and one of colours. Enough pictures that the shapes learnt fill
// their table and it begins again.
TEST(TermRender, CellsOfManyLevelsAreChafas) {
    uint32_t seed = 12345;
    auto rnd = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    std::vector<picture> pics;
    std::vector<uint8_t> few(768), colours(768);
    for (int i = 0; i < 768; i++) {
        few[i] = uint8_t(20 + (i / 3) % 5);  // five levels one step apart
        colours[i] = uint8_t(rnd() & 63);
    }
    for (const auto &dac : {gray_dac(), few, colours}) {
        picture ramp{std::vector<uint8_t>(64000), dac}, boxes = ramp;
        for (int i = 0; i < 64000; i++)
            ramp.mem[i] = uint8_t((i % 320) * 3 + (i / 320) * 5);
        for (int k = 0; k < 3; k++) {
            pics.push_back(ramp);
            for (uint8_t &v : pics.back().mem)
                v = uint8_t(rnd());
        }
        for (int b = 0; b < 400; b++) {
            int x = int(rnd() % 300), y = int(rnd() % 190), w = 1 + int(rnd() % 20), h = 1 + int(rnd() % 10);
            uint8_t v = uint8_t(rnd());
            for (int j = y; j < y + h; j++)
                memset(&boxes.mem[size_t(320 * j + x)], v, size_t(w));
        }
        pics.insert(pics.end(), {ramp, boxes});
    }
    struct size {
        int cols, rows, cell_w, cell_h;
        bool utf8;
    } sizes[] = {{200, 60, 9, 18, true}, {80, 24, 0, 0, true}, {37, 11, 0, 0, true}, {7, 3, 0, 0, true},
                 {80, 24, 0, 0, false}};
    for (term_look look : {look_truecolor, look_240})
        for (const size &z : sizes) {
            SCOPED_TRACE(std::string(term_look_name(look)) + " " + std::to_string(z.cols) + "x" +
                         std::to_string(z.rows) + (z.utf8 ? "" : " ASCII"));
            term_pic *t = pic_new(z.cols, z.rows, look, z.cell_w, z.cell_h, true, z.utf8);
            term_box b = pic_box(t);
            screen s(z.cols, z.rows);
            for (int turn = 0; turn < 2; turn++)  // the second time round from what was learnt
                for (size_t k = 0; k < pics.size(); k++) {
                    std::string out;
                    pic_draw(t, pics[k].mem.data(), pics[k].dac.data(), k == 0 && turn == 0, out);
                    s.play(out);
                    term_pic *a = pic_new(z.cols, z.rows, look, z.cell_w, z.cell_h, false, z.utf8);
                    std::string asked;
                    pic_draw(a, pics[k].mem.data(), pics[k].dac.data(), true, asked);
                    pic_free(a);
                    screen q(z.cols, z.rows);
                    q.play(asked);
                    for (int y = b.row; y < b.row + b.rows; y++)
                        for (int x = b.col; x < b.col + b.cols; x++)
                            ASSERT_EQ(s.look(x, y), q.look(x, y))
                                << "turn " << turn << " picture " << k << " cell " << x << "," << y;
                }
            pic_free(t);
        }
}

// Colours as indices of a palette the picture defines show every cell as 24-bit colour does,
// in fewer bytes: on spinning models, and on pictures of more colours than a palette holds
// (a DAC of 256 colours, then another of 256 new ones), whose later colours go as 24-bit.
// No index is defined twice, and none is used before it is defined (the screen checks).
TEST(TermRender, PaletteIndicesShowWhat24BitColourShows) {
    struct run {
        const char *name;
        std::vector<picture> pics;
    };
    std::vector<run> runs = {{"knot", model_pictures("knot.bin", 16, 4242)}, {"cube", cube_pictures()}};
    uint32_t seed = 99;
    auto rnd = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    picture noise{std::vector<uint8_t>(64000), std::vector<uint8_t>(768)};
    for (uint8_t &v : noise.mem)
        v = uint8_t(rnd());
    for (int i = 0; i < 256; i++)  // 256 colours, all different
        for (int c = 0; c < 3; c++)
            noise.dac[size_t(3 * i + c)] = uint8_t(c == 0 ? i & 63 : c == 1 ? i >> 6 : 7);
    picture other = noise;
    for (int i = 0; i < 256; i++)
        other.dac[size_t(3 * i + 2)] = 40;
    runs.push_back({"256 colours, then 256 others", {noise, other, noise}});
    for (const run &r : runs)
        for (auto [cols, rows, cw, ch] : {std::tuple{200, 60, 9, 18}, {80, 24, 0, 0}}) {
            SCOPED_TRACE(std::string(r.name) + " " + std::to_string(cols) + "x" + std::to_string(rows));
            term_pic *t = pic_new(cols, rows, look_truecolor, cw, ch);
            term_pic *q = pic_new(cols, rows, look_truecolor, cw, ch);
            pic_use_palette(q);
            term_box b = pic_box(t);
            screen st(cols, rows), sq(cols, rows);
            size_t bytes_t = 0, bytes_q = 0;
            for (size_t k = 0; k < r.pics.size(); k++) {
                std::string ot, oq;
                pic_draw(t, r.pics[k].mem.data(), r.pics[k].dac.data(), k == 0, ot);
                pic_draw(q, r.pics[k].mem.data(), r.pics[k].dac.data(), k == 0, oq);
                bytes_t += ot.size();
                bytes_q += oq.size();
                st.play(ot);
                sq.play(oq);
                for (int y = b.row; y < b.row + b.rows; y++)
                    for (int x = b.col; x < b.col + b.cols; x++)
                        ASSERT_EQ(sq.look(x, y), st.look(x, y)) << "picture " << k << " cell " << x << "," << y;
            }
            EXPECT_EQ(size_t(sq.defined), sq.palette.size()) << "an index defined twice";
            EXPECT_LE(sq.palette.size(), 256u);
            EXPECT_LT(bytes_q, bytes_t);
            pic_free(t);
            pic_free(q);
        }
}

TEST(TermRender, OnlyChangedRowsAreWritten) {
    std::vector<uint8_t> mem(64000, 0), dac = gray_dac();
    for (int y = 20; y < 180; y++)
        for (int x = 40; x < 280; x++)
            mem[320 * y + x] = uint8_t(x + y);
    term_pic *t = pic_new(80, 24, look_truecolor);
    std::string out;
    pic_draw(t, mem.data(), dac.data(), true, out);
    EXPECT_FALSE(out.empty());

    out.clear();
    pic_draw(t, mem.data(), dac.data(), false, out);
    EXPECT_EQ(out, "") << "an unchanged picture writes nothing";

    // Source rows 100 to 107 lie in cell rows 12 and 13 (200 rows over 24 cells).
    for (int y = 100; y < 108; y++)
        for (int x = 150; x < 170; x++)
            mem[320 * y + x] = 255;
    out.clear();
    pic_draw(t, mem.data(), dac.data(), false, out);
    screen s(80, 24);
    s.play(out);
    ASSERT_FALSE(s.rows_written.empty());
    for (int r : s.rows_written)
        EXPECT_TRUE(r == 12 || r == 13) << "row " << r << " rewritten";
    EXPECT_LT(out.size(), 400u);

    // A new palette redraws what it changes, though memory is the same.
    dac[3 * 255] = 0;
    out.clear();
    pic_draw(t, mem.data(), dac.data(), false, out);
    EXPECT_NE(out, "");
    pic_free(t);
}

// A change of one pixel anywhere, the picture's edges included, reaches every cell that
// samples it: at one source column a cell (a terminal wider than the picture has pixels) and
// at several, each picture shows what a full redraw of it shows.
TEST(TermRender, OnePixelChangedShowsAsAFullRedraw) {
    std::vector<uint8_t> mem(64000, 0), dac = gray_dac();
    for (int y = 0; y < 200; y++)
        for (int x = 0; x < 320; x++)
            mem[320 * y + x] = uint8_t((x * 7 + y * 3) & 127);
    for (auto [cols, rows] : {std::pair{400, 150}, {80, 24}, {37, 11}}) {
        SCOPED_TRACE(std::to_string(cols) + "x" + std::to_string(rows));
        term_pic *t = pic_new(cols, rows, look_truecolor), *f = pic_new(cols, rows, look_truecolor);
        term_box b = pic_box(t);
        screen s(cols, rows);
        std::string out;
        pic_draw(t, mem.data(), dac.data(), true, out);
        s.play(out);
        for (int y : {0, 101, 199})
            for (int x : {0, 1, 159, 160, 318, 319}) {
                mem[320 * y + x] = 255;
                out.clear();
                pic_draw(t, mem.data(), dac.data(), false, out);
                s.play(out);
                std::string all;
                pic_draw(f, mem.data(), dac.data(), true, all);
                screen r(cols, rows);
                r.play(all);
                for (int cy = b.row; cy < b.row + b.rows; cy++)
                    for (int cx = b.col; cx < b.col + b.cols; cx++) {
                        const scell &p = s.cells[size_t(cy) * cols + cx], &q = r.cells[size_t(cy) * cols + cx];
                        if (p.ch != q.ch || p.fg != q.fg || p.bg != q.bg) {  // else alike at a glance
                            ASSERT_EQ(s.look(cx, cy), r.look(cx, cy))
                                << "pixel " << x << "," << y << ": cell " << cx << "," << cy;
                        }
                    }
            }
        pic_free(t);
        pic_free(f);
    }
}

// Gray in, gray out: every colour set is a gray (no channel order or palette mix-up), and
// the 240-colour look never uses the 16 colours that themes redefine.
TEST(TermRender, GrayPictureGivesGrayColours) {
    const auto &pics = cube_pictures();
    for (term_look look : {look_truecolor, look_240}) {
        term_pic *t = pic_new(120, 40, look);
        screen s(120, 40);
        std::string out;
        pic_draw(t, pics[5].mem.data(), pics[5].dac.data(), true, out);
        s.play(out);
        ASSERT_FALSE(s.colours.empty());
        for (long v : s.colours) {
            if (look == look_240) {
                EXPECT_GE(v, 16);
                EXPECT_LE(v, 255);
            } else {
                EXPECT_EQ(v >> 16, (v >> 8) & 255) << std::hex << v;
                EXPECT_EQ(v >> 16, v & 255) << std::hex << v;
            }
        }
        pic_free(t);
    }
}

// Pixel graphics: the image goes at the area's top-left cell, and is sent again only when
// the picture changed. A sixel image keeps off the last row, which it would scroll.
TEST(TermRender, PixelGraphicsAtTheAreaOrigin) {
    std::vector<uint8_t> mem(64000, 0), dac = gray_dac();
    for (int i = 0; i < 64000; i++)
        mem[i] = uint8_t(i % 320);
    struct row {
        term_look look;
        const char *begins;
    } table[] = {{look_sixel, "\x1bP"}, {look_kitty, "\x1b_G"}};
    for (const row &r : table) {
        term_pic *t = pic_new(120, 40, r.look, 10, 20);
        std::string out;
        pic_draw(t, mem.data(), dac.data(), true, out);
        term_box b = pic_box(t);
        std::string at = "\x1b[?2026h\x1b[" + std::to_string(b.row + 1) + ";" + std::to_string(b.col + 1) + "H";
        EXPECT_EQ(out.rfind(at, 0), 0u) << term_look_name(r.look);
        EXPECT_EQ(b.rows, r.look == look_sixel ? 39 : 40);
        EXPECT_EQ(b.col, r.look == look_sixel ? 8 : 6);
        EXPECT_NE(out.find(r.begins), std::string::npos) << term_look_name(r.look);
        out.clear();
        pic_draw(t, mem.data(), dac.data(), false, out);
        EXPECT_EQ(out, "");
        pic_free(t);
    }
}

TEST(TermKey, SequencesBecomePcKeys) {
    struct row {
        const char *bytes;
        bool final;
        int code, used;
    } table[] = {
        {"q", false, 'q', 1},
        {"\x03", false, 3, 1},             // Ctrl+C is a key
        {"\r", false, 13, 1},
        {"\x1b", false, -1, 1},            // may be the start of a sequence
        {"\x1b", true, 27, 1},             // nothing followed: Esc
        {"\x1b[A", false, 0x148, 3},
        {"\x1b[B", false, 0x150, 3},
        {"\x1b[C", false, 0x14D, 3},
        {"\x1b[D", false, 0x14B, 3},
        {"\x1bOA", false, 0x148, 3},       // application cursor keys
        {"\x1b[1;5C", false, 0x14D, 6},    // Ctrl+Right: still Right
        {"\x1b[H", false, 0x147, 3},
        {"\x1b[4~", false, 0x14F, 4},
        {"\x1b[2~", false, 0x152, 4},
        {"\x1b[3~", false, 0x153, 4},
        {"\x1b[5~", false, 0x149, 4},
        {"\x1b[6~", false, 0x151, 4},
        {"\x1bOP", false, 0x13B, 3},       // F1
        {"\x1b[15~", false, 0x13F, 5},     // F5
        {"\x1b[21~", false, 0x144, 5},     // F10
        {"\x1b[24~", false, 0x186, 5},     // F12
        {"\x1b[", false, -1, 1},           // incomplete
        {"\x1b[1;", true, 27, 1},          // cut off: Esc, the rest read as keys
        {"\x1b[99~", false, 27, 5},        // unknown sequence: one Esc
        {"\x1bx", false, 27, 1},           // Alt+x: Esc, then x
        {"ab", false, 'a', 1},
    };
    for (const row &r : table) {
        int used = -9;
        int k = term_key((const unsigned char *)r.bytes, int(strlen(r.bytes)), r.final, &used);
        EXPECT_EQ(k, r.code) << "bytes " << r.bytes + (r.bytes[0] == 0x1b);
        EXPECT_EQ(used, r.used) << "bytes " << r.bytes + (r.bytes[0] == 0x1b);
    }
}

TEST(TermDetect, LookFromTheEnvironment) {
    struct row {
        std::vector<std::string> env;
        term_look want;
    } table[] = {
        {{"TERM=screen-256color"}, look_240},
        {{"TERM=xterm-256color"}, look_truecolor},
        {{"TERM=tmux-256color", "TMUX=/tmp/tmux-0/default,1,0"}, look_240},
        {{"TERM=tmux-256color", "TMUX=/tmp/tmux-0/default,1,0", "COLORTERM=truecolor"}, look_truecolor},
        {{"TERM=mlterm"}, look_sixel},
        {{"TERM=xterm-kitty"}, look_kitty},
        {{"TERM=linux"}, look_240},  // 16 colours only: drawn in 240 anyway, with a note
    };
    for (const row &r : table) {
        std::vector<char *> envp;
        std::vector<std::string> env = r.env;
        for (auto &e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        EXPECT_EQ(term_detect(envp.data()), r.want) << r.env.back();
    }
}

// Made without terminal_check (as a test's program makes it), the presenter checks the
// terminal at the first picture. Where standard output is no terminal it says so once and
// refuses the mode, and the machine ends the run: pc_run returns 1, the program goes no
// further, nothing is written to standard output. It never ends the process itself.
TEST(TermPresenter, NoTerminalEndsTheRunThroughTheMachine) {
    const std::string dir = tmpdir();
    pid_t pid = fork();
    ASSERT_GE(pid, 0) << strerror(errno);
    if (pid == 0) {
        int out = open((dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open((dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(127);
        pc_reset();
        char name[] = "flatspin", *argv[] = {name, nullptr};
        int st = pc_run(terminal_presenter(), [](int, char **) {
            regs r{0x00, 0x13, 0, 0};
            bios_video(&r);
            return 7;  // the picture was shown after all
        }, 1, argv);
        _exit(40 + st);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 41) << "status " << st << " (41: pc_run returned 1)";
    EXPECT_EQ(slurp(dir + "/err"), "flatspin: standard output is not a terminal\n");
    EXPECT_EQ(slurp(dir + "/out"), "");
    for (const char *f : {"/out", "/err"})
        unlink((dir + f).c_str());
    rmdir(dir.c_str());
}

// The viewer itself on a pseudo-terminal of 200 x 60 cells: where the terminal reports its
// size in pixels, the area takes the cells' real shape. Ended with a key after the first
// picture.
TEST(TermLive, AreaTakesTheReportedCellShape) {
    struct row {
        unsigned short xpixel, ypixel;
        const char *first;  // where the first picture starts: its top-left cell
    } table[] = {
        {2000, 1440, "\x1b[1;5H"},  // cells of 10 x 24: 192 columns from column 5
        {0, 0, "\x1b[1;21H"},       // no pixel size: cells twice as tall, 160 columns
    };
    for (const row &r : table) {
        SCOPED_TRACE(std::to_string(r.xpixel) + "x" + std::to_string(r.ypixel) + " pixels");
        int master = -1;
        winsize ws{60, 200, r.xpixel, r.ypixel};
        pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
        ASSERT_GE(pid, 0) << strerror(errno);
        if (pid == 0) {
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            setenv("TERM", "xterm-256color", 1);
            std::string model = std::string(MODELS_DIR) + "/cube.bin";
            execl(VIEWER_BIN, "flatspin", model.c_str(), (char *)nullptr);
            _exit(127);
        }
        std::string out;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        size_t pic = std::string::npos;
        bool sent = false;
        int st = 0;
        for (;;) {
            pollfd pf{master, POLLIN, 0};
            if (poll(&pf, 1, 10) > 0 && (pf.revents & (POLLIN | POLLHUP))) {
                char buf[4096];
                ssize_t n = read(master, buf, sizeof buf);
                if (n > 0)
                    out.append(buf, size_t(n));
                else if (!(n < 0 && errno == EINTR))
                    break;  // the viewer is gone and all it wrote is read
            }
            if (pic == std::string::npos)
                pic = out.find("\x1b[?2026h");
            if (!sent && pic != std::string::npos && out.find("\x1b[?2026l", pic) != std::string::npos) {
                sent = write(master, "q", 1) == 1;
            }
            if (std::chrono::steady_clock::now() > end) {
                kill(pid, SIGKILL);
                ADD_FAILURE() << "no picture, or the key did not end it";
                break;
            }
        }
        close(master);
        waitpid(pid, &st, 0);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st;
        ASSERT_NE(pic, std::string::npos) << "no picture";
        std::string start = "\x1b[?2026h";
        EXPECT_EQ(out.compare(pic + start.size(), strlen(r.first), r.first), 0)
            << "picture starts with " << out.substr(pic + start.size(), 12).substr(1);
    }
}

}  // namespace
