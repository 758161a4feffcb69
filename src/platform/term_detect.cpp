// term_detect.cpp -- which kind of picture this terminal can show, from its environment.
#include "term_detect.h"

#include "safeio.h"

#include <chafa.h>
#include <term.h>

#include <clocale>
#include <cstring>
#include <langinfo.h>
#include <string>
#include <strings.h>

// Works out from the environment which kind of picture the terminal can show, whether it may be
// sent pictures at all, and whether the locale is UTF-8. The functions given envp work their
// answer out afresh on each call, while term_pick and term_utf8 keep theirs for the process.
// term_pick looks at the value stored by term_force first, so a forced look wins even after a
// detected one has been kept. Here the sequences are tried from pixel graphics down to direct
// colour, and look_240 is left when none is found.
term_look term_detect(char **envp) {
    ChafaTermInfo *ti = chafa_term_db_detect(chafa_term_db_get_default(), envp);
    term_look l = look_240;
    if (chafa_term_info_have_seq(ti, CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1))
        l = look_kitty;
    else if (chafa_term_info_have_seq(ti, CHAFA_TERM_SEQ_BEGIN_SIXELS))
        l = look_sixel;
    else if (chafa_term_info_have_seq(ti, CHAFA_TERM_SEQ_SET_COLOR_FGBG_DIRECT))
        l = look_truecolor;
    chafa_term_info_unref(ti);
    return l;
}

const char *term_look_name(term_look l) {
    switch (l) {
    case look_kitty: return "kitty";
    case look_sixel: return "sixel";
    case look_truecolor: return "truecolor";
    case look_240: return "240";
    }
    return "?";
}

bool term_look_parse(const char *name, term_look *l) {
    static const struct {
        const char *name;
        term_look look;
    } names[] = {{"kitty", look_kitty}, {"sixel", look_sixel}, {"symbols", look_truecolor}, {"256", look_240}};
    for (const auto &n : names)
        if (name && !strcmp(name, n.name)) {
            *l = n.look;
            return true;
        }
    return false;
}

bool term_has_colours(char **envp) {
    ChafaTermInfo *ti = chafa_term_db_detect(chafa_term_db_get_default(), envp);
    bool yes = chafa_term_info_have_seq(ti, CHAFA_TERM_SEQ_SET_COLOR_FGBG_256);
    chafa_term_info_unref(ti);
    return yes;
}

// The '=' must follow straight after the name, so "TERM" does not match "TERMINFO=x". For
// "TERM=xterm" n is 4 and the result points at "xterm", inside the envp string itself, not a copy.
const char *env_get(char **envp, const char *name) {
    size_t n = strlen(name);
    for (char **e = envp; e && *e; e++)
        if (!strncmp(*e, name, n) && (*e)[n] == '=')
            return *e + n + 1;
    return nullptr;
}

namespace {

// The colours of the terminfo entry for term: the count, -1 for an entry without colours,
// -2 when there is no entry. Nothing is printed.
int terminfo_colours(const char *term) {
    TERMINAL *was = cur_term;
    int err = 0;
    // With a non-null err, setupterm returns its failure instead of printing a message and ending
    // the program.
    if (setupterm(term, -1, &err) != 0)
        return -2;
    int n = tigetnum("colors");
    del_curterm(cur_term);
    cur_term = was;
    // tigetnum gives negative numbers for a missing or non-numeric capability; folding them into
    // -1 keeps -2 for a missing entry, which term_usable words differently.
    return n < 0 ? -1 : n;
}

}  // namespace

bool term_own_palette(char **envp) { return env_get(envp, "TMUX") && !env_get(envp, "STY"); }

bool term_usable(char **envp, bool forced, std::string *why) {
    const char *term = env_get(envp, "TERM");
    if (!term || !*term || !strcmp(term, "dumb")) {
        *why = std::string("this terminal (TERM=") + (term ? esc(term) : "") +
               ") cannot show pictures";
        return false;
    }
    if (forced)
        return true;
    // Chafa answers every unknown name with a generic entry of 256 colours, so only what it
    // recognises beyond that (24-bit colour, pixel graphics) counts as its word.
    const char *ct = env_get(envp, "COLORTERM");
    bool said = ct && *ct;
    ChafaTermInfo *ti = chafa_term_db_detect(chafa_term_db_get_default(), envp);
    said |= chafa_term_info_have_seq(ti, CHAFA_TERM_SEQ_SET_COLOR_FGBG_DIRECT) ||
            chafa_term_info_have_seq(ti, CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1) ||
            chafa_term_info_have_seq(ti, CHAFA_TERM_SEQ_BEGIN_SIXELS);
    chafa_term_info_unref(ti);
    if (said)
        return true;
    int n = terminfo_colours(term);
    // Both negative answers fall through to the refusal along with counts of 0 to 7.
    if (n >= 8)
        return true;
    *why = "this terminal (TERM=" + esc(term) + ") " +
           (n == -2 ? "is unknown and not said to show colours" : "shows no colours") +
           "; --format names a kind of picture to draw anyway";
    return false;
}

bool term_locale_utf8() {
    const char *cur = setlocale(LC_CTYPE, nullptr);
    // A copy is needed because the next setlocale call may overwrite the string cur points at.
    std::string was = cur ? cur : "C";
    bool utf8 = false;
    if (setlocale(LC_CTYPE, "")) {
        const char *cs = nl_langinfo(CODESET);
        utf8 = cs && (!strcasecmp(cs, "UTF-8") || !strcasecmp(cs, "utf8"));
    }
    setlocale(LC_CTYPE, was.c_str());
    return utf8;
}

namespace {
// An int, since look_kitty is 0 and -1 has to mean that no look was forced.
int forced_look = -1;
}

void term_force(term_look l) { forced_look = l; }
bool term_forced() { return forced_look >= 0; }

term_look term_pick() {
    extern char **environ;
    if (forced_look >= 0)
        return term_look(forced_look);
    static term_look found = term_detect(environ);
    return found;
}

bool term_utf8() {
    static bool yes = term_locale_utf8();
    return yes;
}
