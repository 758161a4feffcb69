// term_detect.h -- which kind of picture a terminal can show, picked from its environment
// once, and whether it can be sent pictures at all.
#pragma once

#include <string>

// How pictures are drawn, best first: kitty or sixel pixel graphics, else Unicode block
// symbols in 24-bit colour, else symbols in 240 colours (the 256-colour cube and gray ramp,
// leaving out the 16 colours that terminal themes redefine).
enum term_look { look_kitty, look_sixel, look_truecolor, look_240 };

// The value of variable name in envp (as environ holds them), or null when it is not set.
const char *env_get(char **envp, const char *name);

// The look a terminal supports, from its environment (TERM, COLORTERM, TMUX and the like,
// as in environ) through chafa's terminal database. Inside tmux, what tmux passes through.
term_look term_detect(char **envp);
const char *term_look_name(term_look l);

// A look by the name a user gives it: "kitty", "sixel", "symbols" (24-bit colour) or "256"
// (240 colours). False, *l untouched, for any other name.
bool term_look_parse(const char *name, term_look *l);

// True inside tmux (TMUX set, and no screen inside it): tmux keeps a palette for each pane,
// which a program there may set (OSC 4) and reset (OSC 104), and draws the pane's indexed
// colours in it, so the program's colours may be written as short palette indices.
bool term_own_palette(char **envp);

// True when the environment says the terminal shows at least 256 colours (chafa's view).
bool term_has_colours(char **envp);

// Whether a terminal of this environment may be sent pictures at all. False, with a one-line
// reason in *why (no program name, no newline, names escaped), when TERM is unset, empty or
// "dumb", or when nothing says it shows colours: its terminfo entry, where one exists, has
// fewer than 8, or it has none and neither COLORTERM nor chafa knows it. forced: the user
// named a look; only TERM unset or dumb is refused then.
bool term_usable(char **envp, bool forced, std::string *why);

// True when the C library's locale from the environment (LC_ALL, LC_CTYPE, LANG) encodes
// text in UTF-8, so block symbols can be printed. Leaves the program's own locale as it was.
bool term_locale_utf8();

// The look pictures are drawn in: term_force's when it was called, else term_detect(environ)
// worked out at the first call and kept for the rest of the process.
term_look term_pick();
void term_force(term_look l);
bool term_forced();  // term_force was called

// term_locale_utf8(), worked out at the first call and kept.
bool term_utf8();
