// term_kitty.cpp -- the picture as a kitty image: a small palette PNG at the display's own
// 320x200, which the terminal scales into the cells it is given.
#include "term_pixels.h"

#include <cstring>

void pix_palette_set(pix_palette &p, const uint32_t rgb[256]) {
    p.n = 0;
    for (int i = 0; i < 256; i++) {
        p.rgb[i] = rgb[i];
        int k = 0;
        while (k < p.n && p.colour[k] != rgb[i])
            k++;
        if (k == p.n)
            p.colour[p.n++] = rgb[i];
        p.num[i] = uint8_t(k);
    }
}

kitty_enc::kitty_enc() {
    // Flat faces give long runs and rows like the row above: a fast level finds both.
    ok = deflateInit2(&zs, 3, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY) == Z_OK;
    rows.resize(200 * 321);
}

kitty_enc::~kitty_enc() {
    if (ok)
        deflateEnd(&zs);
}

namespace {

void put_be32(std::vector<uint8_t> &o, uint32_t v) {
    o.push_back(uint8_t(v >> 24));
    o.push_back(uint8_t(v >> 16));
    o.push_back(uint8_t(v >> 8));
    o.push_back(uint8_t(v));
}

// A PNG chunk: length, type, data, and the CRC of type and data. The data is already in o
// from `at` on, after 8 bytes left for length and type.
void close_chunk(std::vector<uint8_t> &o, size_t at, const char *type) {
    uint32_t len = uint32_t(o.size() - at - 8);
    o[at] = uint8_t(len >> 24);
    o[at + 1] = uint8_t(len >> 16);
    o[at + 2] = uint8_t(len >> 8);
    o[at + 3] = uint8_t(len);
    memcpy(&o[at + 4], type, 4);
    put_be32(o, uint32_t(crc32(0, &o[at + 4], len + 4)));
}

size_t open_chunk(std::vector<uint8_t> &o) {
    size_t at = o.size();
    o.resize(at + 8);
    return at;
}

const char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Base64 of n bytes (n a multiple of 3 except for the last piece) appended to out.
void put_base64(std::string &out, const uint8_t *s, size_t n) {
    size_t at = out.size();
    out.resize(at + (n + 2) / 3 * 4);
    char *d = &out[at];
    size_t i = 0;
    for (; i + 3 <= n; i += 3, d += 4) {
        uint32_t v = uint32_t(s[i]) << 16 | uint32_t(s[i + 1]) << 8 | s[i + 2];
        d[0] = b64[v >> 18];
        d[1] = b64[(v >> 12) & 63];
        d[2] = b64[(v >> 6) & 63];
        d[3] = b64[v & 63];
    }
    if (i < n) {
        uint32_t v = uint32_t(s[i]) << 16 | (i + 1 < n ? uint32_t(s[i + 1]) << 8 : 0);
        d[0] = b64[v >> 18];
        d[1] = b64[(v >> 12) & 63];
        d[2] = i + 1 < n ? b64[(v >> 6) & 63] : '=';
        d[3] = '=';
    }
}

}  // namespace

void kitty_png(kitty_enc &e, const uint8_t *mem, const pix_palette &p) {
    std::vector<uint8_t> &o = e.png;
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    o.assign(sig, sig + 8);
    size_t at = open_chunk(o);
    put_be32(o, 320);
    put_be32(o, 200);
    o.insert(o.end(), {8, 3, 0, 0, 0});  // 8-bit palette indices, no interlace
    close_chunk(o, at, "IHDR");

    // Rows of colour numbers, so entries showing one colour are one byte value. Filter 0
    // (none) on every row: palette pixels are not values that differences would shrink.
    int top = 0;
    uint8_t *r = e.rows.data();
    for (int y = 0; y < 200; y++) {
        *r++ = 0;
        const uint8_t *s = mem + 320 * y;
        for (int x = 0; x < 320; x++) {
            uint8_t v = p.num[s[x]];
            r[x] = v;
            top = v > top ? v : top;
        }
        r += 320;
    }
    at = open_chunk(o);
    for (int k = 0; k <= top; k++) {
        uint32_t c = p.colour[k];
        o.insert(o.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
    }
    close_chunk(o, at, "PLTE");

    at = open_chunk(o);
    size_t start = o.size();
    o.resize(start + deflateBound(&e.zs, uLong(e.rows.size())));
    deflateReset(&e.zs);
    e.zs.next_in = e.rows.data();
    e.zs.avail_in = uInt(e.rows.size());
    e.zs.next_out = &o[start];
    e.zs.avail_out = uInt(o.size() - start);
    deflate(&e.zs, Z_FINISH);  // the output holds the bound: one call finishes
    o.resize(start + e.zs.total_out);
    close_chunk(o, at, "IDAT");
    at = open_chunk(o);
    close_chunk(o, at, "IEND");
}

void kitty_picture(kitty_enc &e, const uint8_t *mem, const pix_palette &p, int cols, int rows,
                   uint32_t id, std::string &out) {
    if (!e.ok)
        return;
    kitty_png(e, mem, p);
    // Chunks of at most 4096 base64 bytes (3072 of the file), all but the last marked m=1.
    const size_t piece = 3072;
    size_t n = e.png.size();
    for (size_t i = 0; i < n; i += piece) {
        size_t k = n - i < piece ? n - i : piece;
        out += "\x1b_G";
        if (i == 0) {
            // a=T: transmit and show; an image of the same id is replaced, with its placement.
            // C=1: the cursor stays; q=2: no answer comes back on the keyboard.
            out += "a=T,f=100,q=2,C=1,i=";
            put_num(out, id);
            out += ",c=";
            put_num(out, uint32_t(cols));
            out += ",r=";
            put_num(out, uint32_t(rows));
            out += ',';
        }
        out += i + k < n ? "m=1" : "m=0";
        out += i == 0 ? ";" : ",q=2;";  // later chunks may carry only m and q
        put_base64(out, &e.png[i], k);
        out += "\x1b\\";
    }
}
