// term_detect.h -- which kind of picture a terminal can show, picked from its environment.
#pragma once

// How pictures are drawn, best first: kitty or sixel pixel graphics, else Unicode block
// symbols in 24-bit colour, else symbols in 240 colours (the 256-colour cube and gray ramp,
// leaving out the 16 colours that terminal themes redefine).
enum term_look { look_kitty, look_sixel, look_truecolor, look_240 };

// The look a terminal supports, from its environment (TERM, COLORTERM, TMUX and the like,
// as in environ) through chafa's terminal database. Inside tmux, what tmux passes through.
term_look term_detect(char **envp);
const char *term_look_name(term_look l);

// True when the terminal's environment says it shows at least 256 colours.
bool term_has_colours(char **envp);
