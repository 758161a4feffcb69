// term_bytes.cpp -- the terminal renderer's bytes: the cells that changed written in the
// fewest bytes (cursor jumps, each run of cells in the cheapest order of colour changes,
// reversed video and inverse symbols), and the colours as indices of the terminal's palette.
#include "term_pic.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

char *put_dec(char *o, int v) {
    if (v >= 100)
        *o++ = char('0' + v / 100);
    if (v >= 10)
        *o++ = char('0' + v / 10 % 10);
    *o++ = char('0' + v % 10);
    return o;
}

int dec_len(int v) { return v >= 100 ? 3 : v >= 10 ? 2 : 1; }

const struct dec_lens {
    uint8_t of[256];
    dec_lens() {
        for (int i = 0; i < 256; i++)
            of[i] = uint8_t(dec_len(i));
    }
} dec_lens_of;

inline uint32_t pal_hash(uint32_t key) { return (key * 0x9E3779B1u) >> 22 & (pal_slots - 1); }

// The palette index a colour is written as, or -1: written as 24-bit colour.
inline int pal_code(const term_pic *t, int32_t v) {
    const uint32_t key = uint32_t(v) + 1;
    for (uint32_t i = pal_hash(key);; i = (i + 1) & (pal_slots - 1)) {
        if (t->pal_key[i] == key)
            return t->pal_idx[i];
        if (t->pal_key[i] == 0)
            return -1;
    }
}

// The index a colour is written as: the 240-colour look's own, a palette index, or -1 for
// 24-bit colour.
inline int code_of(const term_pic *t, int32_t v) {
    if (t->look == look_240)
        return v & 255;
    return t->indexed ? pal_code(t, v) : -1;
}

// Bytes of a colour's SGR parameters as foreground and as background: 38;5;n or 38;2;r;g;b,
// and in a palette of the program's own, 3n and 4n for its first 8 entries, 9n and 10n for
// the next 8.
inline void colour_lens(const term_pic *t, int32_t v, int &fore, int &back) {
    const uint8_t *d = dec_lens_of.of;
    int k = code_of(t, v);
    if (k < 0) {
        fore = back = 7 + d[v >> 16 & 255] + d[v >> 8 & 255] + d[v & 255];
    } else if (k < 16 && t->indexed) {
        fore = 2;
        back = k < 8 ? 2 : 3;
    } else {
        fore = back = 5 + d[k];
    }
}

// The digits of every byte value and a ';' after them, four bytes each, to copy whole.
const struct dec_strs {
    char of[256][4];
    dec_strs() {
        for (int i = 0; i < 256; i++) {
            char *e = put_dec(of[i], i);
            *e = ';';
        }
    }
} dec_strs_of;

// v's digits and a ';' (kept only where more follows): the four bytes copied, the pointer
// moved past the digits and the ';'.
inline char *put_dec_semi(char *o, int v) {
    memcpy(o, dec_strs_of.of[v], 4);
    return o + dec_lens_of.of[v] + 1;
}

[[gnu::always_inline]] inline char *put_colour(char *o, const term_pic *t, bool fore, int32_t v) {
    int k = code_of(t, v);
    if (k >= 0 && k < 16 && t->indexed) {
        if (k >= 8 && !fore)
            *o++ = '1';
        *o++ = k < 8 ? (fore ? '3' : '4') : (fore ? '9' : '0');
        *o++ = char('0' + (k & 7));
        return o;
    }
    *o++ = fore ? '3' : '4';
    *o++ = '8';
    *o++ = ';';
    if (k >= 0) {
        *o++ = '5';
        *o++ = ';';
        return put_dec(o, k);
    }
    *o++ = '2';
    *o++ = ';';
    o = put_dec_semi(o, v >> 16 & 255);
    o = put_dec_semi(o, v >> 8 & 255);
    return put_dec(o, v & 255);
}

[[gnu::always_inline]] inline char *put_utf8(char *o, uint32_t c) {
    if (c < 0x80) {
        *o++ = char(c);
    } else if (c < 0x800) {
        *o++ = char(0xC0 | (c >> 6));
        *o++ = char(0x80 | (c & 63));
    } else {
        *o++ = char(0xE0 | (c >> 12));
        *o++ = char(0x80 | ((c >> 6) & 63));
        *o++ = char(0x80 | (c & 63));
    }
    return o;
}

// The terminal's colours as the picture has left them so far (-1: not known), and whether
// it shows them reversed (SGR 7: foreground and background swapped).
struct pen {
    int32_t fg = -1, bg = -1;
    bool rev = false;
};

// One way of writing a cell: the symbol, the colours it needs set, reversed or not.
struct way {
    uint32_t ch;
    int32_t fg, bg;  // the terminal's colours it needs (-1: either)
    bool set_fg, set_bg, rev;
    int cost;  // bytes
};

// A cell to write and its ways (1: as it is; 2: also reversed; 4: also as its inverse
// symbol, its other pixels, with the colours swapped, plain and reversed), each with the
// colours it needs and their SGR parameters' bytes; and the way chosen.
struct to_write {
    way w[4];
    uint8_t len_fg[4], len_bg[4];
    int n;
    int pick;
};

[[gnu::always_inline]] inline void to_write_of(const term_pic *t, const cell &e, to_write &o) {
    // A cell of one colour is always a space: a full block in it would leave the other colour
    // showing wherever the font's glyph falls short of the cell (st draws block symbols from
    // the font, which left thin lines of old colours where the model had been).
    uint32_t ch[2] = {e.ch, t->utf8 && e.ch != ' ' ? inverse_of(e.ch) : 0};
    // Each colour's bytes as foreground and as background.
    int ff, fb, bf, bb;
    colour_lens(t, e.fg, ff, fb);
    colour_lens(t, e.bg, bf, bb);
    auto put = [&](int i, bool inv, bool rev) {
        bool swap = inv != rev;
        way &w = o.w[i];
        w.ch = ch[inv];
        w.rev = rev;
        w.cost = ch[inv] < 0x80 ? 1 : 3;
        // Reversed, the terminal's foreground colour shows the symbol's other pixels.
        if (e.ch == ' ') {  // one colour: a space shows it as background, its inverse as foreground
            w.fg = swap ? e.fg : -1;
            w.bg = swap ? -1 : e.fg;
            o.len_fg[i] = uint8_t(ff);
            o.len_bg[i] = uint8_t(fb);
        } else {
            w.fg = swap ? e.bg : e.fg;
            w.bg = swap ? e.fg : e.bg;
            o.len_fg[i] = uint8_t(swap ? bf : ff);
            o.len_bg[i] = uint8_t(swap ? fb : bb);
        }
    };
    // As it is; reversed; and where the symbol has an inverse, that plain and reversed.
    put(0, false, false);
    if (!t->reuse) {
        o.n = 1;
    } else if (ch[1]) {
        o.n = 4;
        put(1, true, false);
        put(2, false, true);
        put(3, true, true);
    } else {
        o.n = 2;
        put(1, false, true);
    }
}

inline to_write to_write_of(const term_pic *t, const cell &e) {
    to_write o;
    to_write_of(t, e, o);
    return o;
}

// A state of the search for the shortest way of writing a run of cells: the pen after a cell,
// the bytes so far, and the state before it and the way taken from there.
struct dp_step {
    pen p;
    int cost;
    int8_t from, way;
};

// The bytes of way i of a cell from pen p (pen_after gives the pen after it), without making
// the way, for the search.
[[gnu::always_inline]] inline int cost_of(const pen &p, const to_write &o, int i) {
    const way &w = o.w[i];
    // Without branches: which parts are set is as good as random from cell to cell.
    int f = int(w.fg >= 0) & int(w.fg != p.fg), b = int(w.bg >= 0) & int(w.bg != p.bg), tg = int(w.rev != p.rev);
    return w.cost + 2 * (f | b | tg) + (-f & (1 + o.len_fg[i])) + (-b & (1 + o.len_bg[i])) + (-tg & (w.rev ? 2 : 3));
}

// Way i of a cell from pen p, with what it must set and its bytes.
[[gnu::always_inline]] inline way way_of(const pen &p, const to_write &o, int i) {
    way w = o.w[i];
    w.set_fg = w.fg >= 0 && w.fg != p.fg;
    w.set_bg = w.bg >= 0 && w.bg != p.bg;
    w.cost = cost_of(p, o, i);
    return w;
}

[[gnu::always_inline]] inline pen pen_after(pen p, const to_write &o, int i) {
    const way &w = o.w[i];
    if (w.fg >= 0)
        p.fg = w.fg;
    if (w.bg >= 0)
        p.bg = w.bg;
    p.rev = w.rev;
    return p;
}

[[gnu::always_inline]] inline pen after(pen p, const way &w) {
    if (w.set_fg)
        p.fg = w.fg;
    if (w.set_bg)
        p.bg = w.bg;
    p.rev = w.rev;
    return p;
}

// The cheapest way of writing a cell from pen p.
way best_way(const pen &p, const to_write &o) {
    way best = way_of(p, o, 0);
    for (int k = 1; k < o.n; k++) {
        way w = way_of(p, o, k);
        if (w.cost < best.cost)
            best = w;
    }
    return best;
}

[[gnu::always_inline]] inline char *put_way(char *o, const term_pic *t, pen &p, const way &w) {
    if (w.set_fg || w.set_bg || w.rev != p.rev) {
        *o++ = '\x1b';
        *o++ = '[';
        bool more = false;
        if (w.rev != p.rev) {
            if (!w.rev)
                *o++ = '2';
            *o++ = '7';
            more = true;
        }
        if (w.set_fg) {
            if (more)
                *o++ = ';';
            o = put_colour(o, t, true, w.fg);
            more = true;
        }
        if (w.set_bg) {
            if (more)
                *o++ = ';';
            o = put_colour(o, t, false, w.bg);
        }
        *o++ = 'm';
        p = after(p, w);
    }
    return put_utf8(o, w.ch);
}

char *put_chars(char *o, const char *s) {
    while (*s)
        *o++ = *s++;
    return o;
}

// Writes n cells from pen p, each the way that makes the whole run shortest: for every cell
// the cheapest ways to reach each of the few colour states its ways lead to, kept from the
// cheapest states before it (at most four), then the path back from the cheapest at the end.
char *put_run(term_pic *t, char *o, pen &p, const cell *cells, int n) {
    constexpr int keep = 2;
    static thread_local std::vector<dp_step> steps;
    static thread_local std::vector<to_write> run;
    if (steps.size() < size_t(n + 1) * keep) {
        steps.resize(size_t(n + 1) * keep);
        run.resize(size_t(n));
    }
    dp_step *st = steps.data();
    st[0] = {p, 0, 0, 0};
    int prev_n = 1;
    dp_step cand[keep * 4];  // out of the loop: its pens' initial colours are set once a run
    for (int i = 0; i < n; i++) {
        to_write &tw = run[size_t(i)];
        to_write_of(t, cells[i], tw);
        int nc = 0;
        const dp_step *prev = &st[size_t(i) * keep];
        if (i > 0 && cells[i] == cells[i - 1]) {
            // The cell again: each state writes it the way it wrote the last, with no colour
            // to set.
            for (int s = 0; s < prev_n; s++) {
                int k = prev[s].way;
                st[size_t(i + 1) * keep + size_t(s)] = {pen_after(prev[s].p, tw, k),
                                                        prev[s].cost + cost_of(prev[s].p, tw, k), int8_t(s), int8_t(k)};
            }
            continue;
        }
        if (cells[i].ch != ' ') {
            // Both colours are set either way: the pen after way k is the same from any state.
            // The ways set the two colours in one of two orders (ways 0 and 1 hold one each),
            // plain or reversed: each state's colour bytes are counted once an order, as
            // cost_of counts them, and each way adds its symbol and its reversal.
            static constexpr int8_t order_of[3][4] = {{0}, {0, 1}, {0, 1, 1, 0}};
            const int8_t *order = order_of[tw.n >> 1];
            int part[keep][2], any[keep][2];
            for (int s = 0; s < prev_n; s++)
                for (int q = 0; q < std::min(tw.n, 2); q++) {
                    const way &w = tw.w[q];
                    int f = int(w.fg != prev[s].p.fg), b = int(w.bg != prev[s].p.bg);
                    part[s][q] = prev[s].cost + (-f & (1 + tw.len_fg[q])) + (-b & (1 + tw.len_bg[q]));
                    any[s][q] = f | b;
                }
            for (int k = 0; k < tw.n; k++) {
                const way &w = tw.w[k];
                const int q = order[k];
                auto cost_from = [&](int s) {
                    int tg = int(w.rev != prev[s].p.rev);
                    return part[s][q] + w.cost + 2 * (any[s][q] | tg) + (-tg & (w.rev ? 2 : 3));
                };
                int best = 0, cost = cost_from(0);
                for (int s = 1; s < prev_n; s++) {
                    int c = cost_from(s);
                    if (c < cost) {
                        cost = c;
                        best = s;
                    }
                }
                cand[nc++] = {pen{w.fg, w.bg, w.rev}, cost, int8_t(best), int8_t(k)};
            }
        } else {
            // One colour is set: the other stays as each state left it.
            // The second state joins the first's candidate where both leave the same colours.
            for (int k = 0; k < tw.n; k++) {
                dp_step &a = cand[nc++];
                a = {pen_after(prev[0].p, tw, k), prev[0].cost + cost_of(prev[0].p, tw, k), 0, int8_t(k)};
                if (prev_n < 2)
                    continue;
                pen q = pen_after(prev[1].p, tw, k);
                int cost = prev[1].cost + cost_of(prev[1].p, tw, k);
                if (q.fg != a.p.fg || q.bg != a.p.bg)
                    cand[nc++] = {q, cost, 1, int8_t(k)};
                else if (cost < a.cost)
                    a = {q, cost, 1, int8_t(k)};
            }
        }
        // The cheapest two, in order: the first of the cheapest, then the first of the
        // cheapest of the others, the first candidate standing where that one stood.
        static_assert(keep == 2);
        int first = 0;
        for (int b = 1; b < nc; b++)
            if (cand[b].cost < cand[first].cost)
                first = b;
        st[size_t(i + 1) * keep] = cand[first];
        prev_n = std::min(nc, keep);
        if (nc > 1) {
            auto at = [&](int q) { return q == first ? 0 : q; };
            int second = 1;
            for (int b = 2; b < nc; b++)
                if (cand[at(b)].cost < cand[at(second)].cost)
                    second = b;
            st[size_t(i + 1) * keep + 1] = cand[at(second)];
        }
    }
    // Back from the cheapest end: the way of each cell.
    int s = 0;
    for (int i = n; i > 0; i--) {
        const dp_step &d = st[size_t(i) * keep + size_t(s)];
        run[size_t(i - 1)].pick = d.way;
        s = d.from;
    }
    for (int i = 0; i < n; i++)
        o = put_way(o, t, p, way_of(p, run[size_t(i)], run[size_t(i)].pick));
    return o;
}

}  // namespace

// Defines in the palette the colours of the changed cells that have no index yet, the most
// used first (the first picture gives the 16 shortest to the colours it shows most), while
// indices are left.
void define_colours(term_pic *t, std::string &out) {
    if (!t->indexed || t->pal_n == 256)
        return;
    uint32_t fresh[256];
    int uses[256], n = 0, room = 256 - t->pal_n;
    const size_t cols = size_t(t->box.cols);
    for (size_t r = 0; r < size_t(t->box.rows); r++)
    for (size_t i = r * cols + size_t(t->span_lo[r]); i < r * cols + size_t(t->span_hi[r]); i++) {
        const cell &c = t->now[i];
        if (c == t->shown[i])
            continue;
        for (int32_t v : {c.fg, c.bg}) {
            if (pal_code(t, v) >= 0)
                continue;
            int k = 0;
            while (k < n && fresh[k] != uint32_t(v))
                k++;
            if (k == n) {
                if (n == room)
                    continue;
                fresh[n] = uint32_t(v);
                uses[n++] = 0;
            }
            uses[k]++;
        }
    }
    if (n == 0)
        return;
    int order[256];
    for (int k = 0; k < n; k++)
        order[k] = k;
    std::stable_sort(order, order + n, [&](int a, int b) { return uses[a] > uses[b]; });
    static const char hex[] = "0123456789abcdef";
    out += "\x1b]4";
    for (int j = 0; j < n; j++) {
        uint32_t v = fresh[order[j]], key = v + 1, i = pal_hash(key);
        while (t->pal_key[i] != 0)
            i = (i + 1) & (pal_slots - 1);
        t->pal_key[i] = key;
        t->pal_idx[i] = uint8_t(t->pal_n);
        out += ';';
        put_num(out, t->pal_n++);
        out += ";rgb:";
        for (int shift : {16, 8, 0}) {
            out += hex[v >> (shift + 4) & 15];
            out += hex[v >> shift & 15];
            if (shift)
                out += '/';
        }
    }
    out += "\x1b\\";
}

// Rewrites the changed cells of every row. The cursor jumps over a stretch of unchanged
// cells unless writing them again is as short as the jump.
void emit_symbols(term_pic *t, std::string &out) {
    int cols = t->box.cols, rows = t->box.rows;
    // Each cell at most: its colours (2 x 19 bytes and 3 more) and a 3-byte symbol, and a
    // cursor move before it.
    t->obuf.resize(size_t(cols) * size_t(rows) * 56 + 16);
    char *o = t->obuf.data();
    pen p;
    for (int r = 0; r < rows; r++) {
        cell *now = &t->now[r * cols], *was = &t->shown[r * cols];
        // Past the row's span every cell is as shown.
        const int end = t->span_hi[size_t(r)];
        int c = t->span_lo[size_t(r)];
        while (c < end && now[c] == was[c])
            c++;
        if (c == end)
            continue;
        *o++ = '\x1b';
        *o++ = '[';
        o = put_num(o, t->box.row + r + 1);
        *o++ = ';';
        o = put_num(o, t->box.col + c + 1);
        *o++ = 'H';
        while (c < end) {
            int e = c;
            while (e < end && !(now[e] == was[e]))
                e++;
            o = put_run(t, o, p, now + c, e - c);
            for (int i = c; i < e; i++)
                was[i] = now[i];
            c = e;
            int k = c;
            while (k < end && now[k] == was[k])
                k++;
            if (k == end)
                break;
            // An unchanged stretch c..k-1 before the next change: written again or jumped.
            int jump = 3 + dec_len(k - c > 999 ? 999 : k - c) + (k - c > 999 ? 1 : 0);
            pen q = p;
            int cost = 0;
            for (int i = c; i < k && cost <= jump; i++) {
                way v = best_way(q, to_write_of(t, now[i]));
                cost += v.cost;
                q = after(q, v);
            }
            if (cost <= jump) {
                for (; c < k; c++)
                    o = put_way(o, t, p, best_way(p, to_write_of(t, now[c])));
                continue;
            }
            *o++ = '\x1b';
            *o++ = '[';
            o = put_num(o, k - c);
            *o++ = 'C';
            c = k;
        }
    }
    if (p.rev)
        o = put_chars(o, "\x1b[27m");  // the next picture, and the presenter, start unreversed
    out.append(t->obuf.data(), size_t(o - t->obuf.data()));
}
