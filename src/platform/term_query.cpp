// term_query.cpp -- asking the terminal what pictures it takes, and its answers told apart
// from keys typed meanwhile.
#include "term_query.h"

#include <cstdlib>
#include <cstring>

const char term_query_seq[] =
    "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\"  // kitty: a 1x1 image, queried, not kept
    "\x1b[38;2;1;2;3m\x1bP$qm\x1b\\\x1b[0m"       // the pen as the terminal keeps it
    "\x1b[?1;1;0S"                                // sixel colour registers
    "\x1b[?2;1;0S"                                // the largest sixel image
    "\x1b[14t"                                    // text area in pixels
    "\x1b[c";                                     // primary device attributes

namespace {

// The numbers of a parameter string ("63;1;4"), at most max of them; -1 for an empty one.
int numbers(const unsigned char *s, int n, int *v, int max) {
    int k = 0, cur = -1;
    for (int i = 0; i <= n; i++) {
        if (i == n || s[i] == ';') {
            if (k < max)
                v[k++] = cur;
            cur = -1;
        } else if (s[i] >= '0' && s[i] <= '9') {
            cur = (cur < 0 ? 0 : cur) * 10 + (s[i] - '0');
            if (cur > 1000000)
                cur = 1000000;
        }
    }
    return k;
}

// A control string's body as an answer: kitty's (G...;OK) or DECRQSS's (1$r...m).
void control_string(const unsigned char *s, int n, bool apc, term_answers *a) {
    std::string body(reinterpret_cast<const char *>(s), size_t(n));
    if (apc) {
        if (body.rfind("Gi=31", 0) == 0 && body.find(";OK") != std::string::npos)
            a->kitty = true;
        return;
    }
    // "1$r" then the pen's SGR parameters: the colour set is there as 38:2::1:2:3,
    // 38:2:1:2:3 or 38;2;1;2;3 when the terminal keeps 24-bit colour.
    if (body.rfind("1$r", 0) != 0)
        return;
    for (const char *form : {"38:2::1:2:3", "38:2:1:2:3", "38;2;1;2;3"})
        if (body.find(form) != std::string::npos)
            a->direct = true;
}

// The answer at the start of s (s[0] is ESC): its length, 0 when it is none (a key), -1 when
// more must come to tell.
int answer_len(const unsigned char *s, int n, term_answers *a) {
    if (n < 2)
        return -1;
    if (s[1] == '[') {
        // CSI ? ... c (device attributes), CSI ? ... S (graphics attributes), CSI 4 ; ... t
        // (pixels): the shapes of answers; the keys' sequences have none of them.
        if (n < 3)
            return -1;
        bool q = s[2] == '?';
        if (!q && s[2] != '4')
            return 0;
        int k = q ? 3 : 2;
        while (k < n && ((s[k] >= '0' && s[k] <= '9') || s[k] == ';'))
            k++;
        if (k == n)
            return k < 64 ? -1 : 0;
        int v[16];
        int m = numbers(s + (q ? 3 : 2), k - (q ? 3 : 2), v, 16);
        if (q && s[k] == 'c') {
            a->attributes = true;
            if (m > 0 && v[0] >= 62)  // a VT220 or later: the rest are its attributes
                for (int i = 1; i < m; i++)
                    a->sixel |= v[i] == 4;
            return k + 1;
        }
        if (q && s[k] == 'S') {
            if (m >= 3 && v[0] == 1 && v[1] == 0)
                a->registers = v[2];
            if (m >= 4 && v[0] == 2 && v[1] == 0 && v[2] > 0 && v[3] > 0) {
                a->six_w = v[2];
                a->six_h = v[3];
            }
            return k + 1;
        }
        if (!q && s[k] == 't' && m == 3 && v[0] == 4) {
            a->px_h = v[1] > 0 ? v[1] : 0;
            a->px_w = v[2] > 0 ? v[2] : 0;
            return k + 1;
        }
        return 0;
    }
    if (s[1] == 'P' || s[1] == '_') {
        // DCS 0/1 $ r ... ST, or APC G ... ST. What else starts so (Alt+Shift+P, Alt+_) is
        // a key unless the answer's next bytes follow.
        const char *lead = s[1] == 'P' ? "$r" : "G";
        int j = 2;
        if (s[1] == 'P') {
            if (n < 3)
                return -1;
            if (s[2] != '0' && s[2] != '1')
                return 0;
            j = 3;
        }
        for (const char *l = lead; *l; l++, j++) {
            if (j >= n)
                return -1;
            if (s[j] != *l)
                return 0;
        }
        for (int k = j; k + 1 < n; k++)
            if (s[k] == 0x1b && s[k + 1] == '\\') {
                control_string(s + 2, k - 2, s[1] == '_', a);
                return k + 2;
            }
        return n < 4096 ? -1 : 0;
    }
    return 0;
}

}  // namespace

bool term_settled(char **envp, std::string *why) {
    if (term_forced()) {
        *why = "named by --format";
        return true;
    }
    const char *term = env_get(envp, "TERM");
    std::string t = term ? term : "";
    if (env_get(envp, "TMUX") || env_get(envp, "STY") || t.rfind("tmux", 0) == 0 || t.rfind("screen", 0) == 0) {
        *why = "inside tmux or screen, the kind it passes through";
        return true;
    }
    if (t == "linux") {  // the console takes neither, and would print what it cannot parse
        *why = "the Linux console shows neither pixel graphics nor 24-bit colour";
        return true;
    }
    term_look l = term_detect(envp);
    if (l == look_kitty || l == look_sixel) {
        *why = std::string("the environment names a terminal that takes ") +
               (l == look_kitty ? "kitty graphics" : "sixel graphics");
        return true;
    }
    return false;
}

size_t term_take_answers(std::vector<unsigned char> &buf, term_answers *a, bool final) {
    size_t w = 0, i = 0, waiting = 0;
    while (i < buf.size()) {
        if (buf[i] != 0x1b) {
            buf[w++] = buf[i++];
            continue;
        }
        int len = answer_len(&buf[i], int(buf.size() - i), a);
        if (len > 0) {
            i += size_t(len);
            continue;
        }
        if (len < 0 && !final) {
            waiting = buf.size() - i;  // the rest stays, to be told when more has come
            while (i < buf.size())
                buf[w++] = buf[i++];
            break;
        }
        buf[w++] = buf[i++];
    }
    buf.resize(w);
    return waiting;
}

term_look term_choose(term_look from_env, const term_answers &a, bool answered, std::string *why) {
    if (a.kitty) {
        *why = "the terminal answered the kitty graphics query";
        return look_kitty;
    }
    if (a.sixel && (a.registers < 0 || a.registers >= 256)) {
        *why = "the terminal lists sixel graphics in its device attributes";
        return look_sixel;
    }
    if (a.direct) {
        *why = "the terminal kept a 24-bit colour";
        return look_truecolor;
    }
    std::string said = !answered ? "the terminal did not answer within " + std::to_string(query_ms) + " ms"
                       : a.sixel ? "the terminal has sixel graphics with only " + std::to_string(a.registers) +
                                       " colour registers"
                                 : "the terminal answered with neither pixel graphics nor 24-bit colour";
    *why = said + "; from the environment";
    return from_env;
}
