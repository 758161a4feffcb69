// terminal.h -- the presenter that draws the picture in the terminal (libchafa).
#pragma once

#include "machine.h"
#include "term_detect.h"
#include "term_keys.h"
#include "term_render.h"

// The terminal presenter, for standard output being a terminal. Mode 0x13 enters the
// terminal's alternate screen with the cursor hidden and the keyboard raw and unechoed; a
// text mode gives the terminal back as it was (also when a signal ends the program).
presenter terminal_presenter();
