// term_detect.cpp -- which kind of picture this terminal can show, from its environment.
#include "term_detect.h"

#include <chafa.h>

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


bool term_has_colours(char **envp) {
    ChafaTermInfo *ti = chafa_term_db_detect(chafa_term_db_get_default(), envp);
    bool yes = chafa_term_info_have_seq(ti, CHAFA_TERM_SEQ_SET_COLOR_FGBG_256);
    chafa_term_info_unref(ti);
    return yes;
}
