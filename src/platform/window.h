// window.h -- the presenter that shows the picture in a desktop window (SDL2).
#pragma once

#include "machine.h"

// True when a real graphical display can be opened (SDL's dummy and offscreen drivers do
// not count, nor a console framebuffer: the window needs a desktop).
bool window_probe();

// The window presenter. The window opens when the program sets mode 0x13 and closes when it
// restores a text mode; title is shown in its title bar. A key pressed in the window, or the
// window being closed, becomes a waiting key of the machine.
presenter window_presenter(const char *title);

// The code a PC keyboard buffer gets for a key press, from SDL's key symbol, scan code and
// modifier state: 13, 27, 8 and 9 for Enter, Esc, Backspace and Tab, 1 to 31 for Ctrl with a
// letter or one of [ \ ] 6 -, 0x100 | scan code for function, arrow and editing keys (the
// keypad's too while Num Lock is off). 0 for a key that gives nothing here: a modifier or
// lock key alone, Alt with Tab (the switch to another window), and the keys that give a
// character, which come as text instead (window_text).
int window_key(int sym, int scancode, int mod);

// The codes of the characters of one piece of typed text (UTF-8), at most max of them, into
// out; returns how many. ASCII stays as it is; any other character gives '?'.
int window_text(const char *utf8, int *out, int max);
