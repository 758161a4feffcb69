// terminal_pixels.cpp -- the kitty and sixel encoders: what they write is decoded again (the
// kitty commands and their PNG, the sixel image) and every pixel compared with the picture.
#include "flatspin.h"
#include "headless.h"
#include "kit.h"
#include "term_pixels.h"
#include "term_render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

// ---- pictures ---------------------------------------------------------------------------

struct picture {
    // One palette index per pixel, row by row: 320 x 200 makes 64000 bytes, and pixel x, y is at
    // 320 * y + x.
    std::vector<uint8_t> mem;
    // The palette as 0xRRGGBB, already converted from the DAC, so a decoded pixel can be compared
    // with it directly.
    uint32_t rgb[256];
};

uint32_t rgb_of(const uint8_t *dac, int i) {
    return uint32_t(dac8(dac[3 * i])) << 16 | uint32_t(dac8(dac[3 * i + 1])) << 8 | dac8(dac[3 * i + 2]);
}

// Filled by keep and shared by the tests through fixtures, so one run of the program serves them
// all.
std::vector<picture> recorded;

// Presenter callback: copies the memory and resolves the palette at once, so a recorded picture
// does not depend on what the program draws or loads afterwards.
void keep(long, const uint8_t *mem, const uint8_t *dac) {
    picture p;
    p.mem.assign(mem, mem + 64000);
    for (int i = 0; i < 256; i++)
        p.rgb[i] = rgb_of(dac, i);
    recorded.push_back(p);
}

// A few pictures of the torus spinning (the program's own, on the headless machine), and
// two made up: every palette index in bands and specks under a palette of colours (some
// shared by several entries), and one colour everywhere.
std::vector<picture> fixtures() {
    // The program runs just while nothing is recorded; later calls take the same pictures and add
    // the two made-up ones to their own copy.
    if (recorded.empty()) {
        pc_reset();
        pc_opt.clock = 99;
        pc_opt.clock_set = true;
        pc_opt.keys_after_frames = 3;
        std::string path = std::string(MODELS_DIR) + "/torus.bin";
        char *argv[] = {(char *)"flatspin", path.data(), nullptr};
        pc_run(headless_presenter(keep), fs_main, 2, argv);
    }
    // EXPECT and not ASSERT, because a function that returns a value cannot use the fatal form.
    // The copy below therefore takes at most as many pictures as there are, and cannot start
    // before the beginning.
    EXPECT_GE(recorded.size(), 2u) << "no pictures of the torus";
    std::vector<picture> all(recorded.end() - long(std::min<size_t>(2, recorded.size())), recorded.end());
    picture a;
    a.mem.resize(64000);
    for (int y = 0; y < 200; y++)
        for (int x = 0; x < 320; x++)
            a.mem[320 * y + x] = uint8_t((x * 7 + y / 3 * 31) ^ ((x * y) % 5 == 0 ? 0x55 : 0));
    for (int i = 0; i < 256; i++)
        a.rgb[i] = uint32_t(i % 50) * 0x030301u + uint32_t(i % 3) * 0x300000u;
    all.push_back(a);
    picture b;
    b.mem.assign(64000, 9);
    // All entries are alike, so index 9 must end up as the one colour of the reduced palette.
    for (int i = 0; i < 256; i++)
        b.rgb[i] = 0x102030;
    all.push_back(b);
    return all;
}

// ---- kitty ------------------------------------------------------------------------------

struct kitty_cmd {
    std::map<std::string, std::string> keys;
    std::string payload;  // base64
};

// The graphics commands (ESC _ G keys ; payload ESC \) that make up s, and nothing else.
std::vector<kitty_cmd> kitty_cmds(const std::string &s) {
    // Walks s command by command, each starting exactly where the one before ended, so stray bytes
    // between two commands are a failure. After a bad start or a missing terminator it returns
    // what was parsed so far.
    std::vector<kitty_cmd> v;
    size_t i = 0;
    while (i < s.size()) {
        EXPECT_EQ(s.compare(i, 3, "\x1b_G"), 0) << "not a graphics command at " << i;
        size_t end = s.find("\x1b\\", i);
        if (end == std::string::npos || s.compare(i, 3, "\x1b_G") != 0) {
            ADD_FAILURE() << "unterminated command";
            return v;
        }
        std::string body = s.substr(i + 3, end - i - 3);
        size_t semi = body.find(';');
        kitty_cmd c;
        // With no semicolon, semi is npos and the whole body counts as keys, leaving the payload
        // empty.
        std::string keys = body.substr(0, semi);
        c.payload = semi == std::string::npos ? "" : body.substr(semi + 1);
        // Splits "a=T,f=100" at the commas: k = 0 gives "a=T", k = 4 gives "f=100". For the last
        // pair comma is npos, and substr cuts the oversized length to what is left.
        for (size_t k = 0; k < keys.size();) {
            size_t comma = keys.find(',', k);
            std::string kv = keys.substr(k, comma - k);
            size_t eq = kv.find('=');
            c.keys[kv.substr(0, eq)] = kv.substr(eq + 1);
            k = comma == std::string::npos ? keys.size() : comma + 1;
        }
        v.push_back(c);
        i = end + 2;
    }
    return v;
}

// Collects six bits a character and emits a byte as soon as eight are there. For "TW", 19 and 22
// give acc = 1238 with 12 bits; shifted right by 4 that is 77, 'M', and 4 bits wait for the next
// character.
std::vector<uint8_t> unbase64(const std::string &s) {
    std::vector<uint8_t> o;
    uint32_t acc = 0;
    int bits = 0;
    for (char ch : s) {
        int v = ch >= 'A' && ch <= 'Z' ? ch - 'A' : ch >= 'a' && ch <= 'z' ? ch - 'a' + 26
              : ch >= '0' && ch <= '9' ? ch - '0' + 52 : ch == '+' ? 62 : ch == '/' ? 63 : -1;
        // Padding ends the data, and leftover bits are dropped. Joined chunks must therefore have
        // no padding before the last one, or the rest would be lost.
        if (ch == '=')
            break;
        EXPECT_GE(v, 0) << "not base64: " << int(ch);
        acc = acc << 6 | uint32_t(v & 63);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // The cast keeps the low eight bits, so older bits still in acc do no harm.
            o.push_back(uint8_t(acc >> bits));
        }
    }
    return o;
}

// PNG numbers are big-endian. The bytes are widened to unsigned before the shift, since a top byte
// of 128 or more would not fit a shifted int.
uint32_t be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// A PNG file's pixels as RGB, after checking its chunks (CRCs, order) as a reader would.
std::vector<uint32_t> png_pixels(const std::vector<uint8_t> &f, int *w, int *h) {
    // Failures that make further reading pointless return no pixels, or those of no use to the
    // caller's size check. The size is written when IHDR is met, so the caller must set w and h
    // beforehand.
    std::vector<uint32_t> px;
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (f.size() < 8 || memcmp(f.data(), sig, 8) != 0) {
        ADD_FAILURE() << "no PNG signature";
        return px;
    }
    std::vector<uint32_t> plte;
    std::vector<uint8_t> idat;
    std::string types;
    int depth = 0, type = 0;
    // A chunk takes at least 12 bytes: length, type and CRC, four each, around its data.
    for (size_t i = 8; i + 12 <= f.size();) {
        uint32_t len = be32(&f[i]);
        std::string t(f.begin() + long(i) + 4, f.begin() + long(i) + 8);
        // Must come before the CRC check, which reads the four bytes after the data.
        if (i + 12 + len > f.size()) {
            ADD_FAILURE() << "chunk " << t << " runs past the end";
            return px;
        }
        const uint8_t *d = &f[i + 8];
        // The CRC covers the type and the data but not the length field, hence len + 4 bytes from
        // the type on.
        EXPECT_EQ(be32(d + len), uint32_t(crc32(0, &f[i + 4], len + 4))) << "CRC of " << t;
        types += t + " ";
        if (t == "IHDR") {
            *w = int(be32(d));
            *h = int(be32(d + 4));
            depth = d[8];
            type = d[9];
            EXPECT_EQ(d[10] | d[11] | d[12], 0) << "compression, filter, interlace";
        } else if (t == "PLTE") {
            EXPECT_EQ(len % 3, 0u);
            for (uint32_t k = 0; k + 3 <= len; k += 3)
                plte.push_back(uint32_t(d[k]) << 16 | uint32_t(d[k + 1]) << 8 | d[k + 2]);
        } else if (t == "IDAT") {
            idat.insert(idat.end(), d, d + len);
        }
        i += 12 + len;
    }
    // The joined names check presence, order and number together: a second IDAT or an extra chunk
    // fails here too.
    EXPECT_EQ(types, "IHDR PLTE IDAT IEND ");
    EXPECT_EQ(depth, 8);
    EXPECT_EQ(type, 3) << "palette pixels";
    // Each row is a filter byte followed by one index per pixel, so 320 x 200 unpacks to 200 * 321
    // = 64200 bytes.
    std::vector<uint8_t> raw(size_t(*h) * (size_t(*w) + 1));
    // Goes in as the room available and comes out as the length unpacked; the comparison after the
    // call catches data that is too short.
    uLongf n = uLongf(raw.size());
    EXPECT_EQ(uncompress(raw.data(), &n, idat.data(), uLong(idat.size())), Z_OK);
    EXPECT_EQ(n, raw.size());
    for (int y = 0; y < *h; y++) {
        const uint8_t *r = &raw[size_t(y) * (size_t(*w) + 1)];
        // Filter 0 stores the bytes as they are, which is why the indices below are used without
        // undoing a filter.
        EXPECT_EQ(r[0], 0) << "filter of row " << y;
        for (int x = 0; x < *w; x++) {
            if (r[1 + x] >= plte.size()) {
                ADD_FAILURE() << "index " << int(r[1 + x]) << " past the palette";
                return {};
            }
            px.push_back(plte[r[1 + x]]);
        }
    }
    return px;
}

TEST(TermKitty, PngOfTheWholePictureInChunks) {
    // One encoder serves all the pictures, so anything it wrongly carried from one to the next
    // would show in the pixels.
    kitty_enc e;
    for (const picture &pic : fixtures()) {
        pix_palette p;
        pix_palette_set(p, pic.rgb);
        std::string out;
        // The 107 columns, 40 rows and id 7 given here must come back as the keys c, r and i of
        // the first command.
        kitty_picture(e, pic.mem.data(), p, 107, 40, 7, out);
        std::vector<kitty_cmd> cmds = kitty_cmds(out);
        ASSERT_FALSE(cmds.empty());
        std::map<std::string, std::string> want = {{"a", "T"}, {"f", "100"}, {"q", "2"}, {"C", "1"},
                                                   {"i", "7"}, {"c", "107"}, {"r", "40"}};
        // m=1 announces that another chunk follows, m=0 marks the last; a picture that fits one
        // chunk has m=0 at once.
        want["m"] = cmds.size() > 1 ? "1" : "0";
        EXPECT_EQ(cmds[0].keys, want);
        std::string b64;
        for (size_t k = 0; k < cmds.size(); k++) {
            if (k) {
                // Chunks after the first repeat none of the picture's keys, just m and q.
                std::map<std::string, std::string> more = {{"m", k + 1 < cmds.size() ? "1" : "0"}, {"q", "2"}};
                EXPECT_EQ(cmds[k].keys, more) << "chunk " << k;
            }
            // The kitty protocol limits a chunk to 4096 bytes of base64, and all but the last must
            // be a multiple of 4 long, so that no group of four characters is split.
            EXPECT_LE(cmds[k].payload.size(), 4096u);
            if (k + 1 < cmds.size()) {
                EXPECT_EQ(cmds[k].payload.size() % 4, 0u) << "chunk " << k;
            }
            b64 += cmds[k].payload;
        }
        int w = 0, h = 0;
        std::vector<uint32_t> px = png_pixels(unbase64(b64), &w, &h);
        // These stop the test before the loop indexes px, which is empty or short after a failed
        // decode.
        ASSERT_EQ(w, 320);
        ASSERT_EQ(h, 200);
        ASSERT_EQ(px.size(), 64000u);
        for (int i = 0; i < 64000; i++)
            ASSERT_EQ(px[size_t(i)], pic.rgb[pic.mem[size_t(i)]]) << "pixel " << i % 320 << "," << i / 320;
    }
}

// The palette's distinct colours: entries showing one colour share a number, in order.
TEST(TermKitty, PaletteNumbersDistinctColours) {
    uint32_t rgb[256];
    for (int i = 0; i < 256; i++)
        rgb[i] = uint32_t(i / 4) * 0x010101u;  // the gray ramp: four entries a level
    // Entry 255 leaves level 63, but 252 to 254 still show it, so the count stays at 64 and 255
    // goes back to number 0.
    rgb[255] = 0;                              // and one more black
    pix_palette p;
    pix_palette_set(p, rgb);
    EXPECT_EQ(p.n, 64);
    EXPECT_EQ(p.num[0], 0);
    EXPECT_EQ(p.num[3], 0);
    EXPECT_EQ(p.num[4], 1);
    EXPECT_EQ(p.num[254], 63);
    EXPECT_EQ(p.num[255], 0);
    for (int i = 0; i < 256; i++)
        EXPECT_EQ(p.colour[p.num[i]], rgb[i]);
}

// ---- sixel ------------------------------------------------------------------------------

struct sixel_img {
    int w = 0, h = 0;
    std::vector<int> reg;               // register of each pixel, -1 where none was painted
    std::map<int, std::vector<int>> def;  // register -> its percentages
};

// Reads decimal digits and leaves i on the first byte after them. With no digit there it records a
// failure, returns 0 and does not move i.
int read_num(const std::string &s, size_t &i) {
    int v = 0;
    EXPECT_TRUE(i < s.size() && isdigit((unsigned char)s[i])) << "number expected at " << i;
    while (i < s.size() && isdigit((unsigned char)s[i]))
        v = v * 10 + (s[i++] - '0');
    return v;
}

// A sixel decoder for what the encoder may write: the raster attributes, colour definitions
// in RGB percentages, selections, repeats, carriage returns and new lines. Painting twice or
// outside the raster size is a failure.
sixel_img sixel_decode(const std::string &s) {
    sixel_img im;
    const std::string head = "\x1bP0;1;0q\"1;1;";
    // The two extra bytes in the length check keep the header and the terminator from overlapping
    // in a short string.
    if (s.compare(0, head.size(), head) != 0 || s.size() < head.size() + 2 || s.substr(s.size() - 2) != "\x1b\\") {
        ADD_FAILURE() << "not a sixel image: " << s.substr(0, 16);
        return im;
    }
    size_t i = head.size();
    im.w = read_num(s, i);
    EXPECT_EQ(s[i++], ';');
    im.h = read_num(s, i);
    im.reg.assign(size_t(im.w) * size_t(im.h), -1);
    int x = 0, band = 0, cur = -1;
    size_t end = s.size() - 2;
    while (i < end) {
        char c = s[i];
        if (c == '#') {
            i++;
            cur = read_num(s, i);
            // "#5;2;10;20;30" defines register 5 and leaves it selected, while "#5" alone selects
            // it; both pass the check that it is defined.
            if (s[i] == ';') {
                i++;
                EXPECT_EQ(read_num(s, i), 2) << "RGB colour";
                std::vector<int> pct;
                for (int k = 0; k < 3; k++) {
                    EXPECT_EQ(s[i++], ';');
                    pct.push_back(read_num(s, i));
                }
                EXPECT_EQ(im.def.count(cur), 0u) << "register " << cur << " defined twice";
                im.def[cur] = pct;
            }
            EXPECT_EQ(im.def.count(cur), 1u) << "register " << cur << " used before it is defined";
        } else if (c == '$') {
            // Back to the left edge of the same band, so that another colour can fill pixels the
            // earlier ones left out.
            x = 0;
            i++;
        } else if (c == '-') {
            x = 0;
            band++;
            i++;
        } else {
            // "!5~" paints the sixel '~' five times; without '!' the byte counts once.
            int n = 1;
            if (c == '!') {
                i++;
                n = read_num(s, i);
                c = s[i];
            }
            i++;
            if (c < '?' || c > '~') {
                ADD_FAILURE() << "byte " << int(c) << " in the image";
                return im;
            }
            // A byte less '?' is a column of six pixels, the lowest bit on top: 'B' gives 3, the
            // band's first two rows.
            int bits = c - '?';
            if (bits && cur < 0) {
                ADD_FAILURE() << "painting with no colour";
                return im;
            }
            for (int k = 0; k < n; k++, x++)
                for (int b = 0; b < 6; b++) {
                    // Clear bits are skipped before the bounds check, so the last band may reach
                    // below the image as long as nothing is painted there.
                    if (!(bits >> b & 1))
                        continue;
                    int y = 6 * band + b;
                    if (x >= im.w || y >= im.h) {
                        ADD_FAILURE() << "pixel " << x << "," << y << " outside the image";
                        return im;
                    }
                    int &r = im.reg[size_t(y) * size_t(im.w) + size_t(x)];
                    if (r >= 0) {
                        ADD_FAILURE() << "pixel " << x << "," << y << " painted twice";
                        return im;
                    }
                    r = cur;
                }
        }
    }
    return im;
}

// Rounds a channel of 0 to 255 to the nearest percentage: 1 gives 227 / 255 = 0, 2 gives 327 / 255
// = 1, and 255 gives 100.
int pct(uint32_t v) { return int((v * 100 + 127) / 255); }

TEST(TermSixel, EveryPixelTheNearestSourcePixel) {
    sixel_enc e;
    // Larger than the picture and not a multiple of it, smaller, one band's worth, a sliver.
    const std::pair<int, int> sizes[] = {{1413, 1062}, {200, 100}, {640, 400}, {7, 5}, {1, 1}, {320, 13}};
    for (const picture &pic : fixtures()) {
        pix_palette p;
        pix_palette_set(p, pic.rgb);
        for (auto [w, h] : sizes) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
            std::string out;
            sixel_picture(e, pic.mem.data(), p, w, h, out);
            sixel_img im = sixel_decode(out);
            ASSERT_EQ(im.w, w);
            ASSERT_EQ(im.h, h);
            for (auto &[reg, def] : im.def) {
                ASSERT_GE(reg, 0);
                // Registers are the palette's own colour numbers, so they stay below p.n and index
                // p.colour directly.
                ASSERT_LT(reg, p.n);
                uint32_t v = p.colour[reg];
                EXPECT_EQ(def, (std::vector<int>{pct(v >> 16), pct(v >> 8 & 255), pct(v & 255)})) << "register " << reg;
            }
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++) {
                    // Takes the source pixel under the centre of the output pixel, with both sides
                    // doubled to stay in integers. At w = 200, x = 1 gives 960 / 400 = 2 and x =
                    // 199 gives 319, the last column.
                    int sx = int((2L * x + 1) * 320 / (2L * w)), sy = int((2L * y + 1) * 200 / (2L * h));
                    int r = im.reg[size_t(y) * size_t(w) + size_t(x)];
                    ASSERT_GE(r, 0) << "pixel " << x << "," << y << " not painted";
                    // Colours are compared, not indices, because palette entries that look alike
                    // share a register.
                    ASSERT_EQ(p.colour[r], pic.rgb[pic.mem[size_t(320 * sy + sx)]]) << "pixel " << x << "," << y;
                }
        }
    }
}

// Through the renderer: kitty's image is scaled over exactly the 4:3 area's cells and
// replaces the one before (the same id each picture); the sixel image covers the area's cells
// at the size the terminal gives them (unknown: 10 x 20 pixels).
TEST(TermPixels, ImagesFillTheArea) {
    std::vector<picture> pics = fixtures();
    std::vector<uint8_t> dac(768);
    // The three bytes of an entry are equal, which makes a gray; entry 255 gives 63, the top of a
    // 6-bit DAC.
    for (int i = 0; i < 768; i++)
        dac[size_t(i)] = uint8_t((i / 3) >> 2);
    struct row {
        int cols, rows, cw, ch;
    } sizes[] = {{200, 60, 9, 18}, {80, 24, 0, 0}};
    for (const row &z : sizes) {
        SCOPED_TRACE(std::to_string(z.cols) + "x" + std::to_string(z.rows));
        term_pic *k = pic_new(z.cols, z.rows, look_kitty, z.cw, z.ch);
        term_box kb = pic_box(k);
        std::string id;
        // Both pictures go through the same renderer, since the point is that the second reuses
        // the first one's id.
        for (int n = 0; n < 2; n++) {
            std::string out;
            pic_draw(k, pics[size_t(n)].mem.data(), dac.data(), n == 0, out);
            size_t g = out.find("\x1b_G");
            ASSERT_NE(g, std::string::npos);
            // kitty_cmds accepts nothing but graphics commands, so what the renderer writes before
            // the first and after the last is cut off; the 2 keeps the final terminator.
            std::vector<kitty_cmd> cmds = kitty_cmds(out.substr(g, out.rfind("\x1b\\") + 2 - g));
            ASSERT_FALSE(cmds.empty());
            EXPECT_EQ(cmds[0].keys["c"], std::to_string(kb.cols));
            EXPECT_EQ(cmds[0].keys["r"], std::to_string(kb.rows));
            if (n) {
                EXPECT_EQ(cmds[0].keys["i"], id) << "a new image id: the last one would stay";
            }
            id = cmds[0].keys["i"];
        }
        pic_free(k);
        term_pic *s = pic_new(z.cols, z.rows, look_sixel, z.cw, z.ch);
        // The box is asked for again, as the area for sixel need not be the one for kitty.
        term_box sb = pic_box(s);
        std::string out;
        pic_draw(s, pics[0].mem.data(), dac.data(), true, out);
        size_t d = out.find("\x1bP");
        ASSERT_NE(d, std::string::npos);
        sixel_img im = sixel_decode(out.substr(d, out.rfind("\x1b\\") + 2 - d));
        EXPECT_EQ(im.w, sb.cols * (z.cw ? z.cw : 10));
        EXPECT_EQ(im.h, sb.rows * (z.ch ? z.ch : 20));
        pic_free(s);
    }
}

}  // namespace
