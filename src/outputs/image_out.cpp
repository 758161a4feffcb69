// image_out.cpp -- the recorder's GIF encoder (its own: frames cut to what changed, LZW with
// transparent pixels chosen as they code shortest) and PNG output (its own: the colours in use
// at the smallest depth, unfiltered, compressed by png_deflate).
#include "image_out.h"

#include "kit.h"
#include "png_deflate.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <thread>
#if !defined(__EMSCRIPTEN__)
#include <zlib.h>
#endif

void scale_43(const uint8_t *mem, int k, uint8_t *out) {
    int w = scr_w * k, h = 240 * k;
    for (int r = 0; r < h; r++) {
        const uint8_t *src = mem + sample_at(r, h, scr_h) * scr_w;
        uint8_t *dst = out + size_t(r) * w;
        if (k == 1) {
            memcpy(dst, src, scr_w);
            continue;
        }
        for (int x = 0; x < scr_w; x++)
            memset(dst + x * k, src[x], size_t(k));
    }
}

// ---- LZW ----------------------------------------------------------------------------------

namespace {

// The code table as a trie: child[code << m | symbol] is the code of that string plus the
// symbol, 0 when it has none (no string's code is 0: 0 is a single symbol, never a child).
struct lzw_table {
    std::vector<uint16_t> child;
    std::vector<uint32_t> set;  // entries made since the last clear, to undo them
    std::vector<uint8_t> first; // the symbol a string starting at each pixel starts with
    std::vector<uint8_t> bits;  // the codes, packed, before they are cut into sub-blocks
};

thread_local lzw_table table;

}  // namespace

// Where a code table first reached a number of codes: the pixel the next string starts at,
// the bits sent before it, the code width then. A table started again there codes the rest
// of the picture as a picture of its own would be coded.
struct lzw_mark {
    bool hit = false;
    size_t i = 0, nbits = 0;
    int width = 0;
};
constexpr unsigned mark_at[3] = {1024, 2048, 3072};

// The codes of sym, packed low bit first into bits (sized to hold them); returns how many
// bits. *most: the highest next code the table reached. marks: null, or three lzw_marks
// filled for mark_at.
size_t lzw_bits(const uint8_t *sym, const uint8_t *wild, size_t n, int m, int t, int rule, unsigned limit,
                std::vector<uint8_t> &bits, unsigned *most_out, lzw_mark *marks) {
    lzw_table &tb = table;
    if (tb.child.size() != size_t(4096) << m) {
        tb.child.assign(size_t(4096) << m, 0);
        tb.set.clear();
    }
    for (uint32_t k : tb.set)
        tb.child[k] = 0;
    tb.set.clear();
    // A pixel free to be either starts a string as transparent where more such pixels follow
    // than pixels of its own colour (times 1, 2 or 4 by the rule), so runs of transparent
    // pixels code as runs; within a string it takes whichever way the table goes on.
    static const size_t run_factor[gif_lzw_rules] = {1, 2, 4};
    const uint8_t *first = sym;
    if (wild) {
        tb.first.assign(sym, sym + n);
        first = tb.first.data();
        size_t wr = 0, sr = 0;
        for (size_t i = n; i-- > 0;) {
            wr = wild[i] ? wr + 1 : 0;
            sr = i + 1 < n && sym[i + 1] == sym[i] ? sr + 1 : 1;
            if (wild[i] && wr > sr * run_factor[rule])
                tb.first[i] = uint8_t(t);
        }
    }
    uint16_t *child = tb.child.data();
    const unsigned clear = 1u << m, eoi = clear + 1, tt = unsigned(t);
    unsigned next = eoi + 1, most = next;
    int width = m + 1;

    // Codes are packed low bit first into a buffer of the most they can take.
    bits.resize(2 * n + 64);  // 12 bits a pixel at most, clear codes included
    uint8_t *q = bits.data();
    uint64_t acc = 0;
    int nacc = 0;
    auto put = [&](unsigned code) {
        acc |= uint64_t(code) << nacc;
        nacc += width;
        while (nacc >= 8) {
            *q++ = uint8_t(acc);
            acc >>= 8;
            nacc -= 8;
        }
    };
    put(clear);
    size_t i = 0;
    while (i < n) {
        unsigned cur = first[i];
        if (!wild) {
            for (i++; i < n; i++) {
                unsigned c = child[cur << m | first[i]];
                if (!c)
                    break;
                cur = c;
            }
        } else {
            for (i++; i < n; i++) {
                unsigned a = first[i], c = child[cur << m | a];
                if (!c && wild[i])
                    c = child[cur << m | (a == tt ? sym[i] : tt)];
                if (!c)
                    break;
                cur = c;
            }
        }
        put(cur);
        // The decoder widens its codes when the next code it will make needs another bit.
        if (next >= (1u << width) && width < 12)
            width++;
        if (i >= n)
            break;
        if (marks)
            for (int k = 0; k < 3; k++)
                if (!marks[k].hit && next >= mark_at[k])
                    marks[k] = {true, i, size_t(q - bits.data()) * 8 + size_t(nacc), width};
        if (next >= limit) {
            // The table starts again: when full, as every decoder expects, or before its codes
            // grow to the next width, which pays where old strings no longer match.
            put(clear);
            for (uint32_t k : tb.set)
                child[k] = 0;
            tb.set.clear();
            next = eoi + 1;
            width = m + 1;
            continue;
        }
        // The new string: the one just sent and the first symbol of the next.
        uint32_t k = cur << m | first[i];
        child[k] = uint16_t(next++);
        tb.set.push_back(k);
        most = std::max(most, next);
    }
    put(eoi);
    size_t nbits = size_t(q - bits.data()) * 8 + size_t(nacc);
    if (nacc > 0)
        *q++ = uint8_t(acc);
    *most_out = most;
    return nbits;
}

namespace {

// The minimum code size, the packed codes in sub-blocks of up to 255 bytes, an empty block.
void lzw_frame(const std::vector<uint8_t> &bits, size_t nbits, int m, std::vector<uint8_t> &out) {
    size_t len = (nbits + 7) / 8;
    out.reserve(out.size() + len + len / 255 + 3);
    out.push_back(uint8_t(m));
    for (size_t at = 0; at < len; at += 255) {
        size_t b = std::min<size_t>(255, len - at);
        out.push_back(uint8_t(b));
        out.insert(out.end(), bits.data() + at, bits.data() + at + b);
    }
    out.push_back(0);
}

// Appends count bits of src from bit from to dst, which holds *nbits bits.
void append_bits(std::vector<uint8_t> &dst, size_t *nbits, const uint8_t *src, size_t from, size_t count) {
    dst.resize((*nbits + count + 7) / 8 + 8, 0);
    for (size_t k = 0; k < count; k++, (*nbits)++) {
        size_t b = from + k;
        if (src[b / 8] >> (b % 8) & 1)
            dst[*nbits / 8] |= uint8_t(1u << (*nbits % 8));
        else
            dst[*nbits / 8] &= uint8_t(~(1u << (*nbits % 8)));
    }
}

}  // namespace

unsigned gif_lzw(const uint8_t *sym, const uint8_t *wild, size_t n, int m, int t, std::vector<uint8_t> &out,
                 int rule, unsigned limit) {
    unsigned most;
    size_t nbits = lzw_bits(sym, wild, n, m, t, rule, limit, table.bits, &most, nullptr);
    lzw_frame(table.bits, nbits, m, out);
    return most;
}

// ---- GIF ----------------------------------------------------------------------------------

namespace {

// One frame ready to be coded: what changed is known, only the search for its shortest code
// is left, which needs nothing of the other frames, so several run at once.
struct frame_job {
    int x0, y0, rw, rh, delay;
    bool local;                  // its own colour table: lut, indices as display memory has them
    uint32_t lut[256];
    std::vector<uint8_t> sym;    // table index of every pixel of the rectangle
    std::vector<uint8_t> wild;   // 1 where the pixel did not change
    bool used[256];              // indices that changed pixels have
    size_t still;                // unchanged pixels
    int top_all, top_changed;    // 1 + the highest index of all pixels, of changed ones
};

int bits_for(int n) {
    int b = 2;  // the least code size a GIF has
    while ((1 << b) < n)
        b++;
    return b;
}

void put16(std::vector<uint8_t> &v, int x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}

// The frame's bytes: graphic control, image descriptor, the shortest code found.
std::vector<uint8_t> code_frame(const frame_job &j) {
    const size_t n = j.sym.size();
    std::vector<uint8_t> best, code;
    int t = -1;
    if (j.local) {
        gif_lzw(j.sym.data(), nullptr, n, 8, 0, best);
    } else {
        // Every pixel as it is, with the table started again when full, one code later, or
        // earlier (before codes grow to 11 or 12 bits, or in between), whichever is shortest:
        // strings learnt in one part of a picture seldom match far below it. An earlier
        // restart codes the same as the full table up to that point, so only the rest is
        // coded again; each limit is tried only where the table got that far.
        int m = bits_for(j.top_all);
        std::vector<uint8_t> bits, rest;
        lzw_mark marks[3];
        unsigned reached, limit = 4095, most;
        size_t nbits = lzw_bits(j.sym.data(), nullptr, n, m, 0, 0, 4095, bits, &reached, marks);
        if (reached >= 4095) {
            size_t nb = lzw_bits(j.sym.data(), nullptr, n, m, 0, 0, 4096, rest, &most, nullptr);
            if (nb < nbits)
                bits.swap(rest), nbits = nb, limit = 4096;
        }
        auto try_limit = [&](int k) {
            const lzw_mark &mk = marks[k];
            if (!mk.hit)
                return false;
            std::vector<uint8_t> tail;
            size_t nt = lzw_bits(j.sym.data() + mk.i, nullptr, n - mk.i, m, 0, 0, mark_at[k], tail, &most, nullptr);
            // The prefix, the restart at the width then, the rest after its own first restart.
            size_t total = mk.nbits + size_t(mk.width) + nt - size_t(m + 1);
            if (total >= nbits)
                return false;
            std::vector<uint8_t> joined(bits.begin(), bits.begin() + long((mk.nbits + 7) / 8));
            size_t nj = mk.nbits;
            const uint8_t clr[2] = {uint8_t(1u << m), uint8_t((1u << m) >> 8)};
            append_bits(joined, &nj, clr, 0, size_t(mk.width));
            append_bits(joined, &nj, tail.data(), size_t(m + 1), nt - size_t(m + 1));
            if (nj % 8)
                joined[nj / 8] &= uint8_t((1u << (nj % 8)) - 1);  // nothing after the end code
            bits.swap(joined), nbits = nj, limit = mark_at[k];
            return true;
        };
        // 2048 first; then lower where it won, higher where it did not.
        if (try_limit(1))
            try_limit(0);
        else
            try_limit(2);
        lzw_frame(bits, nbits, m, best);
        // The transparent index: the lowest that no changed pixel has. Where it needs a
        // longer code than the colours do, only mostly unchanged pictures are worth trying
        // (one more bit on every code outweighs the few pixels a transparent index saves).
        int tc = 0;
        while (tc < 256 && j.used[tc])
            tc++;
        int mt = tc < 256 ? bits_for(std::max(j.top_changed, tc + 1)) : 9;
        bool mostly_still = 2 * j.still >= n;
        if (tc < 256 && j.still > 0 && (mt == m || mostly_still)) {
            std::vector<uint8_t> sym = j.sym, wild = j.wild;
            for (size_t i = 0; i < n; i++)
                if (wild[i] && sym[i] >= (1 << mt)) {
                    sym[i] = uint8_t(tc);  // cannot be coded as itself in mt bits
                    wild[i] = 0;
                }
            // Unchanged pixels free to be either, by each rule; then, for a mostly unchanged
            // picture, all of them transparent.
            for (int rule = 0; rule <= gif_lzw_rules; rule++) {
                // The other rules only where the first one found transparency worth having.
                if (rule == 1 && t < 0)
                    rule = gif_lzw_rules;
                bool all = rule == gif_lzw_rules;
                if (all && !mostly_still)
                    break;
                if (all)
                    for (size_t i = 0; i < n; i++)
                        if (j.wild[i])
                            sym[i] = uint8_t(tc);
                code.clear();
                gif_lzw(sym.data(), all ? nullptr : wild.data(), n, mt, tc, code, all ? 0 : rule, limit);
                if (code.size() < best.size()) {
                    best.swap(code);
                    t = tc;
                }
            }
        }
    }
    // Graphic control (delay, leave the frame in place, transparent index), then the image.
    std::vector<uint8_t> out = {0x21, 0xF9, 4, uint8_t(1 << 2 | (t >= 0 ? 1 : 0))};
    put16(out, j.delay);
    out.push_back(uint8_t(t >= 0 ? t : 0));
    out.push_back(0);
    out.push_back(0x2C);
    put16(out, j.x0);
    put16(out, j.y0);
    put16(out, j.rw);
    put16(out, j.rh);
    out.push_back(j.local ? 0x87 : 0);
    if (j.local)
        for (uint32_t c : j.lut)
            out.insert(out.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
    out.insert(out.end(), best.begin(), best.end());
    return out;
}

}  // namespace

struct gif_writer {
    FILE *out = nullptr;
    FILE *body = nullptr;            // the frames, until the colour table is known
#if defined(__EMSCRIPTEN__)
    char *kept = nullptr;            // the page has no file system: the frames wait in memory
    size_t kept_len = 0;
#endif
    int k = 1, delay = 2, w = 0, h = 0;
    long frames = 0;
    std::vector<uint32_t> shown;     // 0xRRGGBB of every pixel as the last frame left it
    std::vector<uint32_t> table;     // the colour table: index -> 0xRRGGBB
    std::vector<uint8_t> cur;
    std::deque<std::future<std::vector<uint8_t>>> coding;  // frames being coded, in order
    size_t at_once = 1;              // frames coded at the same time
    bool body_failed = false;
};

namespace {

// Writes the oldest frame being coded to the temporary file, once its code is found.
bool write_oldest(gif_writer *g, std::string *err) {
    std::vector<uint8_t> bytes = g->coding.front().get();
    g->coding.pop_front();
    if (!g->body_failed && fwrite(bytes.data(), 1, bytes.size(), g->body) != bytes.size()) {
        g->body_failed = true;
        *err = std::string("temporary file: ") + strerror(errno);
    }
    return !g->body_failed;
}

}  // namespace

gif_writer *gif_open(FILE *f, int k, int delay, std::string *err) {
    auto *g = new gif_writer;
    g->out = f;
    g->k = k;
    g->delay = delay;
    g->w = scr_w * k;
    g->h = 240 * k;
#if defined(__EMSCRIPTEN__)
    g->body = open_memstream(&g->kept, &g->kept_len);
#else
    g->body = tmpfile();
#endif
    if (!g->body) {
        *err = std::string("temporary file: ") + strerror(errno);
        delete g;
        return nullptr;
    }
    g->shown.assign(size_t(g->w) * g->h, 0);
    g->cur.resize(size_t(g->w) * g->h);
    // A few frames at once: the search for each one's shortest code is most of the work.
    unsigned cpus = std::thread::hardware_concurrency();
    g->at_once = std::clamp<size_t>(cpus > 1 ? cpus - 1 : 1, 1, 4);
    return g;
}

bool gif_frame(gif_writer *g, const uint8_t *mem, const uint8_t *dac, std::string *err) {
    auto job = std::make_unique<frame_job>();
    frame_job &j = *job;
    dac_lut(dac, j.lut, 0);
    const uint32_t *lut = j.lut;
    scale_43(mem, g->k, g->cur.data());
    const int w = g->w, h = g->h;
    const uint8_t *cur = g->cur.data();
    uint32_t *shown = g->shown.data();

    // The rectangle of pixels whose colour changed (the whole picture for the first frame).
    int x0 = 0, y0 = 0, x1 = w - 1, y1 = h - 1;
    if (g->frames > 0) {
        x0 = w, y0 = h, x1 = -1, y1 = -1;
        for (int y = 0; y < h; y++) {
            const uint8_t *c = cur + size_t(y) * w;
            const uint32_t *s = shown + size_t(y) * w;
            int a = 0, b = w - 1;
            while (a < w && lut[c[a]] == s[a])
                a++;
            if (a == w)
                continue;
            while (lut[c[b]] == s[b])
                b--;
            x0 = std::min(x0, a), x1 = std::max(x1, b);
            y0 = std::min(y0, y), y1 = y;
        }
        if (y1 < 0)
            x0 = y0 = x1 = y1 = 0;  // nothing changed: one pixel, as it is
    }
    const int rw = x1 - x0 + 1, rh = y1 - y0 + 1;
    const size_t n = size_t(rw) * rh;
    j.x0 = x0, j.y0 = y0, j.rw = rw, j.rh = rh, j.delay = g->delay;

    // Table indices of the colours in the rectangle, new colours added as they come.
    int slot[256];
    for (int &s : slot)
        s = -1;
    j.local = false;  // more colours than one table holds: this frame brings its own
    j.sym.resize(n);
    j.wild.resize(n);
    for (bool &u : j.used)
        u = false;
    j.still = 0;
    j.top_all = j.top_changed = 0;
    for (int y = 0; y < rh && !j.local; y++)
        for (int x = 0; x < rw; x++) {
            size_t at = size_t(y0 + y) * w + x0 + x, i = size_t(y) * rw + x;
            int c = cur[at];
            if (slot[c] < 0) {
                int s = 0;
                while (s < int(g->table.size()) && g->table[size_t(s)] != lut[c])
                    s++;
                if (s == int(g->table.size())) {
                    if (s == 256) {
                        j.local = true;
                        break;
                    }
                    g->table.push_back(lut[c]);
                }
                slot[c] = s;
            }
            int s = slot[c];
            bool changed = g->frames == 0 || lut[c] != shown[at];
            j.sym[i] = uint8_t(s);
            j.wild[i] = !changed;
            j.top_all = std::max(j.top_all, s + 1);
            if (changed) {
                j.used[s] = true;
                j.top_changed = std::max(j.top_changed, s + 1);
            } else {
                j.still++;
            }
        }
    if (j.local)
        for (int y = 0; y < rh; y++)
            memcpy(&j.sym[size_t(y) * rw], cur + size_t(y0 + y) * w + x0, size_t(rw));
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++) {
            size_t at = size_t(y) * w + x;
            shown[at] = lut[cur[at]];
        }
    g->frames++;

#if defined(__EMSCRIPTEN__)
    const auto how = std::launch::deferred;  // the page has one thread: coded as it is written
#else
    const auto how = std::launch::async;
#endif
    g->coding.push_back(std::async(how, [job = std::move(job)] { return code_frame(*job); }));
    bool ok = true;
    while (ok && g->coding.size() > g->at_once)
        ok = write_oldest(g, err);
    return ok;
}

bool gif_close(gif_writer *g, std::string *err) {
    bool ok = true;
    while (!g->coding.empty())
        ok = write_oldest(g, err) && ok;
    int top = int(g->table.size());
    int bits = 1;
    while ((1 << bits) < top)
        bits++;
    std::vector<uint8_t> head = {'G', 'I', 'F', '8', '9', 'a'};
    put16(head, g->w);
    put16(head, g->h);
    // A transparent index may lie past the table's end: such a pixel is never looked up.
    head.push_back(uint8_t(0x80 | (bits - 1) << 4 | (bits - 1)));
    head.push_back(0);
    head.push_back(0);
    for (int i = 0; i < (1 << bits); i++) {
        uint32_t c = i < int(g->table.size()) ? g->table[size_t(i)] : 0;
        head.insert(head.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
    }
    static const uint8_t loop[] = {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E',
                                   '2',  '.',  '0', 3,   1,   0,   0,   0};
    head.insert(head.end(), loop, loop + sizeof loop);
    ok = ok && fwrite(head.data(), 1, head.size(), g->out) == head.size();
#if defined(__EMSCRIPTEN__)
    ok = ok && fflush(g->body) == 0 && fwrite(g->kept, 1, g->kept_len, g->out) == g->kept_len;
#else
    if (ok && (fflush(g->body) != 0 || ferror(g->body) || fseek(g->body, 0, SEEK_SET) != 0)) {
        *err = std::string("temporary file: ") + strerror(errno);
        ok = false;
    }
    char buf[65536];
    size_t got;
    while (ok && (got = fread(buf, 1, sizeof buf, g->body)) > 0)
        ok = fwrite(buf, 1, got, g->out) == got;
#endif
    ok = ok && fputc(0x3B, g->out) != EOF;
    if (!ok && err->empty())
        *err = strerror(errno ? errno : EIO);
    fclose(g->body);
#if defined(__EMSCRIPTEN__)
    free(g->kept);
#endif
    delete g;
    return ok;
}

void gif_drop(gif_writer *g) {
    while (!g->coding.empty()) {
        g->coding.front().wait();
        g->coding.pop_front();
    }
    fclose(g->body);
#if defined(__EMSCRIPTEN__)
    free(g->kept);
#endif
    delete g;
}

#if !defined(__EMSCRIPTEN__)
// ---- PNG ----------------------------------------------------------------------------------

namespace {

void put32(std::vector<uint8_t> &v, uint32_t x) {
    v.insert(v.end(), {uint8_t(x >> 24), uint8_t(x >> 16), uint8_t(x >> 8), uint8_t(x)});
}

void chunk(std::vector<uint8_t> &png, const char *type, const uint8_t *data, size_t n) {
    put32(png, uint32_t(n));
    size_t at = png.size();
    png.insert(png.end(), type, type + 4);
    if (n)
        png.insert(png.end(), data, data + n);
    put32(png, uint32_t(crc32(0, png.data() + at, uInt(n + 4))));
}

}  // namespace

void png_encode(const uint8_t *mem, const uint8_t *dac, std::vector<uint8_t> &png) {
    uint8_t rgb[dac_bytes];
    dac_rgb(dac, rgb);
    // The colours in use, each once, in the order of their values: entries of the DAC that
    // show the same colour become one, and the indices follow the levels as gray values do.
    // Eight pixels at a time, passing over those alike the eight before (most are, in runs).
    bool used[256] = {};
    uint64_t last;
    memcpy(&last, mem, 8);
    last = ~last;  // unlike the first eight
    for (int i = 0; i < scr_w * scr_h; i += 8) {
        uint64_t w;
        memcpy(&w, mem + i, 8);
        if (w == last)
            continue;
        last = w;
        for (int k = 0; k < 8; k++)
            used[mem[i + k]] = true;
    }
    std::vector<uint32_t> colours;
    for (int i = 0; i < 256; i++)
        if (used[i])
            colours.push_back(uint32_t(rgb[3 * i]) << 16 | uint32_t(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2]);
    std::sort(colours.begin(), colours.end());
    colours.erase(std::unique(colours.begin(), colours.end()), colours.end());
    uint8_t index[256] = {};
    bool gray = true;
    for (int i = 0; i < 256; i++) {
        uint32_t c = uint32_t(rgb[3 * i]) << 16 | uint32_t(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
        index[i] = uint8_t(std::lower_bound(colours.begin(), colours.end(), c) - colours.begin());
        if (used[i])
            gray &= rgb[3 * i] == rgb[3 * i + 1] && rgb[3 * i] == rgb[3 * i + 2];
    }
    int n = int(colours.size());
    int depth = n <= 2 ? 1 : n <= 4 ? 2 : n <= 16 ? 4 : 8;
    // Pictures of grays in more than 16 levels as 8-bit gray, which needs no palette: its rows
    // repeat exactly where the palette's indices would, so they compress alike, and the
    // palette (3 bytes a colour and a chunk, at least 63 bytes) is saved.
    struct form {
        int type, depth;
    } fm = gray && depth == 8 ? form{0, 8} : form{3, depth};
    int stride = (scr_w * fm.depth + 7) / 8;
    std::vector<uint8_t> rw(size_t(stride + 1) * scr_h, 0), z;  // each row after its filter byte
    uint8_t byte_of[256];  // an 8-bit pixel's byte: its gray, or its colour's index
    for (int i = 0; i < 256; i++)
        byte_of[i] = fm.type == 0 ? rgb[3 * i] : index[i];
    for (int r = 0; r < scr_h; r++) {
        uint8_t *o = &rw[size_t(r) * (stride + 1) + 1];
        const uint8_t *m = mem + r * scr_w;
        if (fm.depth == 8) {
            // Eight at a time: eight pixels alike the eight before get the same bytes.
            uint64_t from = 0, to = 0;
            for (int x = 0; x < scr_w; x += 8) {
                uint64_t w;
                memcpy(&w, m + x, 8);
                if (w != from || x == 0) {
                    from = w;
                    uint8_t b[8];
                    for (int k = 0; k < 8; k++)
                        b[k] = byte_of[m[x + k]];
                    memcpy(&to, b, 8);
                }
                memcpy(o + x, &to, 8);
            }
            continue;
        }
        for (int x = 0; x < scr_w; x++) {
            int bit = x * fm.depth;
            o[bit / 8] |= uint8_t(index[m[x]] << (8 - fm.depth - bit % 8));
        }
    }
    // No filter: on pictures of flat faces the filters only break up the runs.
    png_deflate(rw.data(), rw.size(), stride + 1, z);
    png.clear();
    static const uint8_t sig[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    png.insert(png.end(), sig, sig + 8);
    std::vector<uint8_t> head;
    put32(head, scr_w);
    put32(head, scr_h);
    head.insert(head.end(), {uint8_t(fm.depth), uint8_t(fm.type), 0, 0, 0});
    chunk(png, "IHDR", head.data(), head.size());
    if (fm.type == 3) {
        std::vector<uint8_t> pal;
        for (uint32_t c : colours)
            pal.insert(pal.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
        chunk(png, "PLTE", pal.data(), pal.size());
    }
    chunk(png, "IDAT", z.data(), z.size());
    chunk(png, "IEND", nullptr, 0);
}

bool png_write(FILE *fp, const uint8_t *mem, const uint8_t *dac, std::string *err) {
    std::vector<uint8_t> png;
    png_encode(mem, dac, png);
    (void)err;
    fwrite(png.data(), 1, png.size(), fp);  // a failure stays in fp's error flag
    return true;
}
#endif
