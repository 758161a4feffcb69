// terminal.h -- the presenter that draws the picture in the terminal (libchafa).
#pragma once

#include "machine.h"
#include "term_detect.h"
#include "term_keys.h"
#include "term_render.h"

#include <string>

// Makes the terminal of standard output ready for pictures, before anything is written to
// it. format: the kind of picture a user named (kitty, sixel, symbols, 256; null or empty:
// the one the terminal supports, detected once). The terminal is then claimed for this
// process until it ends. False, with a one-line reason in *why (no program name, no line
// break, names escaped), when the name is unknown, standard output is not a terminal, TERM
// is unset or dumb, nothing says it shows colours and no format was named, or another
// flatspin holds this terminal.
bool terminal_check(const char *format, std::string *why);

// The terminal presenter, for standard output being a terminal. When terminal_check was not
// called, mode 0x13 calls terminal_check(null) first; on failure it prints the reason
// ("flatspin: REASON") and refuses the mode, so the machine ends the program with status 1.
// Mode 0x13 enters the terminal's alternate screen with the cursor hidden and the keyboard
// raw and unechoed; a text mode gives the terminal back as it was, also when a signal ends
// the program, and within a bounded time when the terminal has stopped reading. Ctrl+D that
// ended the picture is consumed; other keys that did stay unread. Messages to a standard
// error on the same terminal are written with a time limit too.
presenter terminal_presenter();

// After a run: the kind of picture drawn and why (the user named it, the environment says,
// the terminal answered so, or did not answer), one line without a line end; empty when no
// picture was drawn.
std::string terminal_report();
