// png_deflate.cpp -- deflate for the rows of pictures of flat faces: matches where such rows
// repeat, chosen by what they cost in bits under the codes the picture itself needs.
//
// A picture of flat faces is runs of one value, each row mostly the row above with its edges
// moved by a pixel or two. So at every byte the matches worth having are few and known: the byte
// before (a run), the row above and a byte either side (the edges moving), and, near the end of
// a run, earlier runs that end the same way (found by a hash chain of run ends). With every
// byte's matches known, the cheapest way of coding the rest of the picture from each byte is
// worked out from the last byte back (a shortest path), under the bit costs of the codes that a
// quick parse (the longest match at each byte) needs; the block then gets the codes of the
// cheapest parse. zlib's best level, which takes its matches as it meets them, comes out 5-8 %
// longer on these pictures and takes longer.
#include "png_deflate.h"

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstring>
#include <memory>
#include <mutex>

namespace {

constexpr unsigned max_match = 258, max_dist = 32768;

const uint16_t len_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                               31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t len_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t dist_base[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The symbol of each match length and distance, as zlib keeps them: distances below 257 by
// themselves, longer ones by their 128s.
struct symbol_tables {
    uint8_t len[max_match + 1] = {};
    uint8_t dist[512] = {};
    symbol_tables() {
        for (int s = 0; s < 29; s++)
            for (int l = len_base[s]; l < (s < 28 ? len_base[s + 1] : 259); l++)
                len[l] = uint8_t(s);
        len[258] = 28;
        for (int s = 0; s < 30; s++)
            for (unsigned d = dist_base[s]; d < (s < 29 ? dist_base[s + 1] : max_dist + 1u); d++) {
                unsigned k = d - 1;
                dist[k < 256 ? k : 256 + (k >> 7)] = uint8_t(s);
            }
    }
};
const symbol_tables sym_of;

int dist_sym(unsigned d) {
    unsigned k = d - 1;
    return sym_of.dist[k < 256 ? k : 256 + (k >> 7)];
}

// An item of package-merge's lists: a symbol's weight, or a package of two items.
struct item {
    uint64_t w;
    int leaf;  // the leaf's place in used, or -1 for a package of two items of the list before
};

// Code lengths of at most limit bits that code freq shortest (package-merge); 0 for symbols
// never used. One symbol alone gets a code of one bit.
void code_lengths(const uint32_t *freq, int n, int limit, uint8_t *len) {
    std::fill(len, len + n, 0);
    int used[286], m = 0;
    for (int i = 0; i < n; i++)
        if (freq[i])
            used[m++] = i;
    if (m == 0)
        return;
    if (m == 1) {
        len[used[0]] = 1;
        return;
    }
    // By weight, and by symbol among equal weights (as a stable sort of the symbols would).
    std::sort(used, used + m, [&](int a, int b) { return freq[a] < freq[b] || (freq[a] == freq[b] && a < b); });
    // The lists are kept for the next codes this thread makes, which would otherwise get them
    // afresh several times a picture.
    thread_local std::vector<item> lists[15];
    for (int l = 0; l < limit; l++) {
        std::vector<item> &cur = lists[l];
        cur.clear();
        const std::vector<item> *below = l > 0 ? &lists[l - 1] : nullptr;
        size_t a = 0, b = 0, packages = below ? below->size() / 2 : 0;
        while (a < size_t(m) || b < packages) {
            uint64_t pw = b < packages ? (*below)[2 * b].w + (*below)[2 * b + 1].w : 0;
            if (b >= packages || (a < size_t(m) && freq[used[a]] <= pw))
                cur.push_back({freq[used[a]], int(a++)});
            else
                cur.push_back({pw, -1}), b++;
        }
    }
    // The 2m - 2 cheapest items of the last list; each package there stands for two items of the
    // list before it, and every time a leaf is taken its code grows a bit.
    size_t take = size_t(2 * m - 2);
    for (int l = limit - 1; l >= 0 && take > 0; l--) {
        size_t packages = 0;
        for (size_t k = 0; k < take; k++) {
            if (lists[l][k].leaf >= 0)
                len[used[lists[l][k].leaf]]++;
            else
                packages++;
        }
        take = 2 * packages;
    }
}

// Canonical codes of the lengths, bit-reversed to go out low bit first.
void make_codes(const uint8_t *len, int n, uint16_t *code) {
    int count[16] = {}, next[16] = {};
    for (int i = 0; i < n; i++)
        count[len[i]]++;
    count[0] = 0;
    for (int b = 1, c = 0; b < 16; b++)
        next[b] = c = (c + count[b - 1]) << 1;
    for (int i = 0; i < n; i++) {
        if (!len[i])
            continue;
        unsigned v = unsigned(next[len[i]]++), r = 0;
        for (int k = 0; k < len[i]; k++)
            r |= (v >> k & 1) << (len[i] - 1 - k);
        code[i] = uint16_t(r);
    }
}

struct bit_writer {
    std::vector<uint8_t> &out;
    uint64_t acc = 0;
    int held = 0;
    void put(uint32_t v, int bits) {
        acc |= uint64_t(v) << held;
        held += bits;
        while (held >= 8) {
            out.push_back(uint8_t(acc));
            acc >>= 8;
            held -= 8;
        }
    }
    void flush() {
        if (held > 0)
            out.push_back(uint8_t(acc));
        acc = 0, held = 0;
    }
};

// One step of a parse: a literal (len 0) or a match.
struct step {
    uint16_t len, dist;
};

// How often a parse uses each literal/length symbol and each distance symbol.
struct counts {
    uint32_t lit[286] = {}, dist[30] = {};
};

counts count_steps(const std::vector<step> &steps, const uint8_t *in) {
    counts c;
    size_t at = 0;
    for (const step &s : steps) {
        if (!s.len) {
            c.lit[in[at++]]++;
            continue;
        }
        c.lit[257 + sym_of.len[s.len]]++;
        c.dist[dist_sym(s.dist)]++;
        at += s.len;
    }
    c.lit[256] = 1;
    return c;
}

// Bits each choice costs: a literal, a match length (its symbol and extra bits), a distance
// symbol and its extra bits. A symbol the codes do not have costs a little more than their
// longest, as adding it would.
struct cost_model {
    uint32_t lit[256], len[max_match + 1], dist[30];
};

cost_model model_of(const counts &c) {
    uint8_t ll[286], dl[30];
    code_lengths(c.lit, 286, 15, ll);
    code_lengths(c.dist, 30, 15, dl);
    int lmax = *std::max_element(ll, ll + 286), dmax = std::max<int>(1, *std::max_element(dl, dl + 30));
    cost_model m;
    for (int i = 0; i < 256; i++)
        m.lit[i] = uint32_t(ll[i] ? ll[i] : lmax + 2);
    for (unsigned l = 3; l <= max_match; l++) {
        int s = sym_of.len[l];
        m.len[l] = uint32_t((ll[257 + s] ? ll[257 + s] : lmax + 2) + len_extra[s]);
    }
    for (int s = 0; s < 30; s++)
        m.dist[s] = uint32_t((dl[s] ? dl[s] : dmax + 2) + dist_extra[s]);
    return m;
}


// Run-length codes of the code lengths (16: repeat the last 3-6 times, 17: 3-10 zeros,
// 18: 11-138 zeros), as symbol and extra value.
void rle_lengths(const uint8_t *all, size_t n, std::vector<std::pair<uint8_t, uint8_t>> &out) {
    out.clear();
    for (size_t i = 0; i < n;) {
        uint8_t v = all[i];
        size_t run = 1;
        while (i + run < n && all[i + run] == v)
            run++;
        size_t left = run;
        if (v == 0) {
            while (left >= 11) {
                size_t k = std::min<size_t>(left, 138);
                out.push_back({18, uint8_t(k - 11)});
                left -= k;
            }
            if (left >= 3)
                out.push_back({17, uint8_t(left - 3)}), left = 0;
        } else {
            out.push_back({v, 0}), left--;
            while (left >= 3) {
                size_t k = std::min<size_t>(left, 6);
                out.push_back({16, uint8_t(k - 3)});
                left -= k;
            }
        }
        for (; left > 0; left--)
            out.push_back({v, 0});
        i += run;
    }
}

// The parse as one final block of dynamic codes.
void write_block(const std::vector<step> &steps, const uint8_t *in, const counts &c, bit_writer &w) {
    uint8_t ll[286], dl[30], cl[19];
    code_lengths(c.lit, 286, 15, ll);
    code_lengths(c.dist, 30, 15, dl);
    int nlit = 286, nd = 30;
    while (nlit > 257 && !ll[nlit - 1])
        nlit--;
    while (nd > 1 && !dl[nd - 1])
        nd--;
    if (nd == 1 && !dl[0])
        dl[0] = 1;  // no matches: one unused distance code, as decoders expect one
    uint8_t all[286 + 30];
    memcpy(all, ll, size_t(nlit));
    memcpy(all + nlit, dl, size_t(nd));
    std::vector<std::pair<uint8_t, uint8_t>> rle;
    rle_lengths(all, size_t(nlit + nd), rle);
    uint32_t cf[19] = {};
    for (auto &p : rle)
        cf[p.first]++;
    code_lengths(cf, 19, 7, cl);
    static const uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    int nc = 19;
    while (nc > 4 && !cl[order[nc - 1]])
        nc--;
    w.put(1, 1);  // the last block
    w.put(2, 2);  // of dynamic codes
    w.put(unsigned(nlit - 257), 5);
    w.put(unsigned(nd - 1), 5);
    w.put(unsigned(nc - 4), 4);
    for (int k = 0; k < nc; k++)
        w.put(cl[order[k]], 3);
    uint16_t cc[19] = {}, lc[286] = {}, dc[30] = {};
    make_codes(cl, 19, cc);
    make_codes(ll, 286, lc);
    make_codes(dl, 30, dc);
    static const int rle_extra[3] = {2, 3, 7};
    for (auto &p : rle) {
        w.put(cc[p.first], cl[p.first]);
        if (p.first >= 16)
            w.put(p.second, rle_extra[p.first - 16]);
    }
    size_t at = 0;
    for (const step &s : steps) {
        if (!s.len) {
            uint8_t b = in[at++];
            w.put(lc[b], ll[b]);
            continue;
        }
        int ls = sym_of.len[s.len], ds = dist_sym(s.dist);
        w.put(lc[257 + ls], ll[257 + ls]);
        w.put(unsigned(s.len - len_base[ls]), len_extra[ls]);
        w.put(dc[ds], dl[ds]);
        w.put(unsigned(s.dist - dist_base[ds]), dist_extra[ds]);
        at += s.len;
    }
    w.put(lc[256], ll[256]);
}

// Bytes of a long run, start to end, coded by matches of the run alone (one byte back); the run
// goes on to run_end.
struct span {
    size_t start, end, run_end;
};

// Buffers kept for the next picture, whichever thread codes it: the recorder codes each frame
// on a thread of its own, which would otherwise get its 1.3 MB afresh.
struct buffers {
    std::vector<int32_t> prev, head;  // each byte's last earlier byte of the same hash (-1: none)
    std::vector<uint16_t> far, far_d; // the longest match the run ends found there (0: none)
    std::vector<uint16_t> run_before; // at a run's end: how long the run was
    std::vector<uint32_t> cost;       // bits to code the picture from each byte on
    std::vector<step> choice;         // the first step of that cheapest way
    std::vector<span> spans;          // the long runs' bytes coded by the run alone, in order
};

std::mutex spare_lock;
std::vector<std::unique_ptr<buffers>> spare;  // buffers no picture is using
thread_local buffers *bf;                      // this thread's picture's

// How far matches are sought: the run ends weighed for each run's end (chain_steps, nearest
// first) and the bytes before it given their match (near, at most 64: one bit each where the
// run ends' matches are sorted); matches shorter than whole_below are weighed at every length,
// longer ones only whole.
struct search_rules {
    unsigned near, chain_steps, whole_below;
};

// How many bytes from p and q are alike, at most most; eight at a time.
unsigned common(const uint8_t *p, const uint8_t *q, unsigned from, unsigned most) {
    unsigned l = from;
    while (l + 8 <= most) {
        uint64_t a, b;
        memcpy(&a, p + l, 8);
        memcpy(&b, q + l, 8);
        if (a != b)
            return l + unsigned(__builtin_ctzll(a ^ b)) / 8;
        l += 8;
    }
    while (l < most && p[l] == q[l])
        l++;
    return l;
}

// How many of the bytes just before p are v, at most most; eight at a time.
unsigned same_before(const uint8_t *p, uint8_t v, unsigned most) {
    const uint64_t vs = v * 0x0101010101010101u;
    unsigned l = 0;
    while (l + 8 <= most) {
        uint64_t a;
        memcpy(&a, p - l - 8, 8);
        if (a != vs)
            return l + unsigned(__builtin_clzll(a ^ vs)) / 8;
        l += 8;
    }
    while (l < most && p[-1 - long(l)] == v)
        l++;
    return l;
}

// The zlib stream's check of the bytes: two sums mod 65521, taken in blocks short enough that
// neither overflows. Sixteen bytes at a time: their sum, and each weighted by how many sums of b
// it enters (16 for the first, 1 for the last), side by side where the machine can.
uint32_t adler(const uint8_t *p, size_t n) {
    uint32_t a = 1, b = 0;
    while (n > 0) {
        size_t k = std::min<size_t>(n, 5552);
        n -= k;
#if defined(__SSE2__)
        if (size_t blocks = k / 16) {
            const __m128i zero = _mm_setzero_si128(), w_lo = _mm_set_epi16(9, 10, 11, 12, 13, 14, 15, 16),
                          w_hi = _mm_set_epi16(1, 2, 3, 4, 5, 6, 7, 8);
            // sum: the bytes so far; before: the sums at each block's start; weighted: the bytes
            // each times its weight in its block.
            __m128i sum = zero, before = zero, weighted = zero;
            for (size_t c = 0; c < blocks; c++, p += 16) {
                __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
                before = _mm_add_epi32(before, sum);
                sum = _mm_add_epi32(sum, _mm_sad_epu8(x, zero));
                weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(x, zero), w_lo));
                weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(x, zero), w_hi));
            }
            uint32_t s4[4], b4[4], w4[4];
            _mm_storeu_si128(reinterpret_cast<__m128i *>(s4), sum);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(b4), before);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(w4), weighted);
            uint64_t bb = uint64_t(b) + 16 * uint64_t(a) * blocks + 16 * (uint64_t(b4[0]) + b4[2]) + w4[0] + w4[1] +
                          w4[2] + w4[3];
            a = uint32_t((a + uint64_t(s4[0]) + s4[2]) % 65521);
            b = uint32_t(bb % 65521);
            k -= blocks * 16;
        }
#else
        for (; k >= 16; k -= 16, p += 16) {
            uint32_t s = 0, w = 0;
            for (unsigned j = 0; j < 16; j++)
                s += p[j], w += (16 - j) * uint32_t(p[j]);
            b += 16 * a + w;
            a += s;
        }
#endif
        for (; k > 0; k--)
            b += a += *p++;
        a %= 65521, b %= 65521;
    }
    return b << 16 | a;
}

uint32_t hash3(const uint8_t *p) {
    return (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16) * 2654435761u >> 17;
}

// Matches that end a run the way it ends here. A byte t bytes before the end of its run of v
// (the next byte w differs) can match further than the run only where an earlier run of at least
// t v's ends in the same w: so each run's end e is looked up once, among the earlier run ends
// with the same bytes about them (a hash chain of at most steps of them, nearest first), and what
// each earlier end j has in common onward, with the length of its run, gives the match of each of
// the last near bytes of the run: t + that length, from e - j back. Those nearer the run's end
// than near are given it; further back the run itself and the row above match far enough.
void run_ends(const uint8_t *in, size_t n, unsigned row, unsigned steps, unsigned near) {
    bf->head.assign(1 << 15, -1);
    bf->prev.resize(n);
    bf->far.assign(n, 0);
    bf->far_d.resize(n);  // read only where far is set
    int32_t *head = bf->head.data(), *prev = bf->prev.data();
    uint16_t *far = bf->far.data(), *far_d = bf->far_d.data();
    std::vector<uint16_t> &rb = bf->run_before;
    rb.resize(n);
    struct found {
        unsigned common, before, dist;
    } got[256], best[max_match + 1];
    unsigned run = 1;  // the run of in[e - 1] that ends there
    for (size_t e = 1; e + 1 < n; e++) {
        if (in[e] == in[e - 1]) {
            // Inside a run: on to its end, eight bytes at a time.
            size_t to = e + common(in + e - 1, in + e, 0, unsigned(std::min<size_t>(n - 1 - e, 1u << 20)));
            run = unsigned(std::min<size_t>(run + (to - e), max_match));
            e = to - 1;
            continue;
        }
        rb[e] = uint16_t(run);
        uint32_t h = hash3(in + e - 1);
        const unsigned len = run, top = std::min<unsigned>({len, near, unsigned(e)});
        run = 1;
        // At most steps run ends alike, among at most four times as many of the same hash. An
        // end alike as far as can be with a run as long as this one's is the best for every
        // byte of the run, as the nearest such end wins ties: the walk ends there.
        unsigned k = 0, walked = 0, most = unsigned(std::min<size_t>(max_match, n - e));
        for (int32_t j = head[h]; j >= 0 && e - size_t(j) <= max_dist && k < steps && walked < 4 * steps;
             j = prev[j], walked++) {
            const uint8_t *p = in + j, *q = in + e;
            if (p[-1] != q[-1] || p[0] != q[0] || p[1] != q[1])
                continue;
            got[k++] = {common(p, q, 2, most), rb[j], unsigned(e - size_t(j))};
            if (got[k - 1].common == most && got[k - 1].before >= top)
                break;
        }
        prev[e] = head[h];
        head[h] = int32_t(e);
        if (k == 0)
            continue;
        // best[t]: the longest common part of the ends whose runs are t long (as far as near;
        // only where has marks t); then of those at least t long, from the longest runs down.
        // Nearer ends win ties.
        uint64_t has = 0;
        for (unsigned c = 0; c < k; c++) {
            const unsigned t = std::min(got[c].before, top);
            const uint64_t bit = uint64_t(1) << (t - 1);
            if (!(has & bit) || got[c].common > best[t].common)
                best[t] = got[c], has |= bit;
        }
        // From the longest runs down to the next length that has an end, the best stays the same.
        found cur = {0, 0, 0};
        for (unsigned t = top; t >= 1;) {
            if (has >> (t - 1) & 1) {
                const found &b = best[t];
                if (b.common > cur.common || (b.common == cur.common && b.dist < cur.dist))
                    cur = b;
            }
            const uint64_t below = has & ((uint64_t(1) << (t - 1)) - 1);
            const unsigned to = below ? unsigned(64 - __builtin_clzll(below)) : 0;
            // An end a row above (or a byte either side) gives what the row above's match gives
            // at least as far and as cheaply, which the parse weighs anyway: not kept, so the
            // parse has one match fewer to weigh there.
            if (cur.common && (cur.dist + 1 < row || cur.dist > row + 1))
                for (unsigned u = t; u > to; u--)
                    far[e - u] = uint16_t(std::min(u + cur.common, max_match)), far_d[e - u] = uint16_t(cur.dist);
            t = to;
        }
    }
}

// The long runs of a picture's background and large faces, whose bytes are coded by matches of
// the run alone: no other match there reaches further than the run, so weighing them all at
// each byte finds only what the run gives. A span is the run from its second byte to the first
// of its last reach bytes where another match can start that goes on past the run's end: a
// byte either side of the row above (where that row holds the run's value up to the end and
// then the byte after it) or an earlier run's end (far). Only spans of at least least bytes.
void find_spans(const uint8_t *in, size_t n, unsigned row, unsigned least, unsigned reach) {
    std::vector<span> &spans = bf->spans;
    const uint16_t *far = bf->far.data();
    spans.clear();
    for (size_t i = 1; i < n;) {
        if (in[i] != in[i - 1]) {
            i++;
            continue;
        }
        const uint8_t v = in[i];
        size_t e = i + common(in + i - 1, in + i, 0, unsigned(std::min<size_t>(1u << 30, n - i)));
        size_t p = e;
        if (e < n) {
            for (unsigned d = row - 1; d <= row + 1; d++) {
                if (e < d || in[e - d] != in[e])
                    continue;
                p = std::min(p, e - same_before(in + e - d, v, unsigned(std::min<size_t>({e - i, e - d, reach}))));
            }
        }
        for (size_t j = e - std::min<size_t>(e - i, reach); j < p; j++)
            if (far[j]) {
                p = j;
                break;
            }
        if (p >= i + least)
            spans.push_back({i, p, e});
        i = e;
    }
}

// A quick parse for a first cost model: at each byte the longest of the run, the row above (or
// a byte either side) and the run ends' match, taken whole.
counts greedy_counts(const uint8_t *in, size_t n, unsigned row) {
    counts c;
    const uint16_t *far = bf->far.data(), *far_d = bf->far_d.data();
    for (size_t i = 0; i < n;) {
        unsigned most = unsigned(std::min<size_t>(max_match, n - i)), best = far[i], bd = far_d[i];
        auto match = [&](unsigned d) {
            if (i < d)
                return;
            unsigned l = common(in + i - d, in + i, 0, most);
            if (l > best)
                best = l, bd = d;
        };
        match(1);
        match(row);
        if (best < most) {
            match(row - 1);
            match(row + 1);
        }
        if (best >= 3) {
            c.lit[257 + sym_of.len[best]]++;
            c.dist[dist_sym(bd)]++;
            i += best;
        } else {
            c.lit[in[i++]]++;
        }
    }
    c.lit[256] = 1;
    return c;
}

// The cheapest parse of in under m, from the last byte back: each byte's cheapest first step
// and the bits from there to the end. The matches of the run and of the row above are counted
// on the way back; those of the run ends were found before.
void parse(const uint8_t *in, size_t n, unsigned row, const cost_model &m, unsigned wb, std::vector<step> &steps) {
    bf->cost.resize(n + 1);
    bf->choice.resize(n);
    uint32_t *cost = bf->cost.data();
    step *choice = bf->choice.data();
    uint16_t *far = bf->far.data(), *far_d = bf->far_d.data();
    const std::vector<span> &spans = bf->spans;
    const uint32_t run_d = m.dist[0], up_d = m.dist[dist_sym(row)];
    const bool run_first = run_d <= up_d;
    cost[n] = 0;
    uint32_t next = 0;  // cost[i + 1], held as the loop goes back
    unsigned run = 0, up0 = 0, up1 = 0, up2 = 0;
    // Each length one more than one byte on where the bytes are alike, else none: counted
    // without branches, as edges make alike and unlike hard to foresee.
    auto longer = [](unsigned len, bool alike) { return std::min(len + 1, max_match) * unsigned(alike); };
    // Eight bytes before i that are one value with the byte before them, with the row above and
    // a byte either side of it, and have no run ends' match: inside a face, where every length
    // only grows by one.
    auto flat = [&](size_t i) {
        uint64_t v = uint64_t(in[i - 1]) * 0x0101010101010101u, a, b, c, d, f[2];
        memcpy(&a, in + i - 9, 8);
        memcpy(&b, in + i - 8, 8);
        memcpy(&c, in + i - row - 9, 8);
        memcpy(&d, in + i - row - 7, 8);
        memcpy(f, far + i - 8, 16);
        return ((a ^ v) | (b ^ v) | (c ^ v) | (d ^ v) | f[0] | f[1]) == 0;
    };
    // Each byte's cheapest first step, given whether it is inside a face as flat tells.
    auto at = [&](size_t i, auto inside) {
        const uint8_t b = in[i];
        if (inside) {
            run = std::min(run + 1, max_match);
            up0 = std::min(up0 + 1, max_match);
            up1 = std::min(up1 + 1, max_match);
            up2 = std::min(up2 + 1, max_match);
        } else if (i > row) {
            run = longer(run, b == in[i - 1]);
            up0 = longer(up0, b == in[i - row + 1]);
            up1 = longer(up1, b == in[i - row]);
            up2 = longer(up2, b == in[i - row - 1]);
        } else {
            run = longer(run, i >= 1 && b == in[i - 1]);
            up0 = longer(up0, i >= row - 1 && b == in[i - row + 1]);
            up1 = longer(up1, i >= row && b == in[i - row]);
            up2 = 0;
        }
        unsigned up = up0, ud = row - 1;
        if (up1 > up)
            up = up1, ud = row;
        if (up2 > up)
            up = up2, ud = row + 1;
        uint32_t best = m.lit[b] + next;
        step pick = {0, 0};
        // The matches from the cheapest distance up: a dearer one is weighed only at lengths
        // the cheaper ones do not reach.
        unsigned reached = 2;
        auto weigh = [&](unsigned len, unsigned d, uint32_t dc) {
            if (len <= reached)
                return;
            for (unsigned l = len < wb ? reached + 1 : len; l <= len; l++) {
                uint32_t v = m.len[l] + dc + cost[i + l];
                if (v < best)
                    best = v, pick = {uint16_t(l), uint16_t(d)};
            }
            reached = len;
        };
        unsigned la = run, da = 1, lb = up, db = ud;
        if (!run_first)
            std::swap(la, lb), std::swap(da, db);
        const uint32_t ca = run_first ? run_d : up_d, cb = run_first ? up_d : run_d;
        if ((inside || !far[i]) && la >= wb && lb > la) {
            // Inside the faces: two long matches, each taken whole.
            uint32_t va = m.len[la] + ca + cost[i + la], vb = m.len[lb] + cb + cost[i + lb];
            if (va < best)
                best = va, pick = {uint16_t(la), uint16_t(da)};
            if (vb < best)
                best = vb, pick = {uint16_t(lb), uint16_t(db)};
        } else if (!far[i]) {
            weigh(la, da, ca);
            weigh(lb, db, cb);
        } else {
            unsigned lf = far[i], df = far_d[i];
            uint32_t cf = m.dist[dist_sym(df)];
            if (cf < ca) {
                weigh(lf, df, cf);
                weigh(la, da, ca);
                weigh(lb, db, cb);
            } else if (cf < cb) {
                weigh(la, da, ca);
                weigh(lf, df, cf);
                weigh(lb, db, cb);
            } else {
                weigh(la, da, ca);
                weigh(lb, db, cb);
                weigh(lf, df, cf);
            }
        }
        cost[i] = next = best;
        choice[i] = pick;
    };
    // From the end back: the bytes after each long run one by one (eight at once inside a
    // face), then the long run's span, which needs no lengths counted: each of its bytes
    // takes the longest match of the run or the one to where the span ends.
    for (size_t sp = spans.size(), i = n;;) {
        const size_t lo = sp > 0 ? spans[sp - 1].end : 0;
        while (i > lo) {
            const bool in_face = i >= lo + 8 && i >= row + 10 && flat(i);
            for (size_t k = std::min<size_t>(8, i - lo); k > 0; k--) {
                if (in_face)
                    at(--i, std::true_type{});
                else
                    at(--i, std::false_type{});
            }
        }
        if (sp == 0)
            break;
        const span &s = spans[--sp];
        // Within max_match of the run's end: a literal, the longest match of the run, or the
        // one to the span's end, whose costs on from there are known and the same for all.
        const size_t tail = std::min<size_t>(s.end, std::max<size_t>(s.start, s.run_end > max_match ? s.run_end - max_match : 0));
        const uint32_t lit = m.lit[in[s.start]], to_end = run_d + cost[s.run_end], to_span = run_d + cost[s.end];
        const unsigned beyond = unsigned(s.run_end - s.end);  // how much longer the run's match is
        for (size_t j = s.end; j-- > tail;) {
            const unsigned lp = unsigned(s.end - j), l = lp + beyond;
            uint32_t best = lit + cost[j + 1];
            step pick = {0, 0};
            if (l >= 3 && m.len[l] + to_end < best)
                best = m.len[l] + to_end, pick = {uint16_t(l), 1};
            if (lp >= 3 && beyond && m.len[lp] + to_span < best)
                best = m.len[lp] + to_span, pick = {uint16_t(lp), 1};
            cost[j] = best, choice[j] = pick;
        }
        // Further back, matches of max_match bytes up to there. Only the first max_match bytes'
        // costs are ever looked at, by the matches that reach into the span from before it.
        const uint32_t whole = m.len[max_match] + run_d;
        std::fill(choice + s.start, choice + tail, step{uint16_t(max_match), 1});
        for (size_t j = s.start; j < std::min<size_t>(tail, s.start + max_match); j++) {
            size_t k = (tail - j + max_match - 1) / max_match;
            cost[j] = uint32_t(k) * whole + cost[j + k * max_match];
        }
        // The lengths at the span's start worked out afresh for the bytes before it: the run's
        // is known.
        i = s.start;
        next = cost[i];
        const unsigned most = unsigned(std::min<size_t>(max_match, n - i));
        run = unsigned(std::min<size_t>(most, s.run_end - i));
        up0 = i + 1 >= row ? common(in + i - row + 1, in + i, 0, most) : 0;
        up1 = i >= row ? common(in + i - row, in + i, 0, most) : 0;
        up2 = i > row ? common(in + i - row - 1, in + i, 0, most) : 0;
    }
    steps.clear();
    for (size_t i = 0; i < n;) {
        step s = choice[i];
        steps.push_back(s);
        i += s.len ? s.len : 1;
    }
}

}  // namespace

void png_deflate(const uint8_t *in, size_t n, int row, std::vector<uint8_t> &out) {
    // Rows of 4 or fewer bits a pixel hold several pixels in a byte, so their edges move within
    // bytes and match further back: more run ends are weighed (128: with 64, optipng made a
    // frame of the torus 3 bytes shorter), and more bytes before each, and matches at every
    // length up to 15. They are at most half as long, and get a second parse
    // under the codes of the first. 8-bit rows weigh every length only below 6: the weighing
    // of every length of short matches took more time than all else in the parse (its loop
    // ends where no branch foresees), and the longer ones taken whole cost 0.6 % in bytes.
    const bool narrow = row <= 300;
    const search_rules r = narrow ? search_rules{64, 128, 16} : search_rules{32, 10, 6};
    std::unique_ptr<buffers> mine;
    {
        std::lock_guard<std::mutex> hold(spare_lock);
        if (!spare.empty())
            mine = std::move(spare.back()), spare.pop_back();
    }
    if (!mine)
        mine = std::make_unique<buffers>();
    bf = mine.get();
    run_ends(in, n, unsigned(row), r.chain_steps, r.near);
    if (!narrow)
        find_spans(in, n, unsigned(row), 32, 64);
    else
        bf->spans.clear();
    std::vector<step> steps;
    std::vector<uint8_t> best, block;
    cost_model m = model_of(greedy_counts(in, n, unsigned(row)));
    const int passes = narrow ? 2 : 1;
    for (int pass = 0; pass < passes; pass++) {
        parse(in, n, unsigned(row), m, r.whole_below, steps);
        counts c = count_steps(steps, in);
        block.clear();
        bit_writer w{block};
        write_block(steps, in, c, w);
        w.flush();
        if (pass == 0 || block.size() < best.size())
            best.swap(block);
        if (pass + 1 < passes)
            m = model_of(c);
    }
    {
        std::lock_guard<std::mutex> hold(spare_lock);
        spare.push_back(std::move(mine));
    }
    bf = nullptr;
    // Bytes that code to more than themselves go as they are, in stored blocks of at most
    // 65,535 bytes (5 bytes of header each), as zlib would send them.
    size_t blocks = std::max<size_t>(1, (n + 65534) / 65535);
    bool stored = n + 5 * blocks < best.size();
    out.assign({0x78, 0xDA});  // deflate with a 32 KiB window, marked as the best compression
    if (!stored) {
        out.insert(out.end(), best.begin(), best.end());
    } else {
        for (size_t at = 0, k = 0; k < blocks; k++) {
            size_t len = std::min<size_t>(65535, n - at);
            out.insert(out.end(), {uint8_t(k + 1 == blocks), uint8_t(len), uint8_t(len >> 8), uint8_t(~len),
                                   uint8_t(~len >> 8)});
            out.insert(out.end(), in + at, in + at + len);
            at += len;
        }
    }
    uint32_t sum = adler(in, n);
    out.insert(out.end(), {uint8_t(sum >> 24), uint8_t(sum >> 16), uint8_t(sum >> 8), uint8_t(sum)});
}
