// terminal.h -- the presenter that draws the picture in the terminal (libchafa).
#pragma once

#include "machine.h"

// The terminal presenter, for standard output being a terminal. Mode 0x13 enters the
// terminal's alternate screen in raw mode; a text mode gives the terminal back as it was.
presenter terminal_presenter();
