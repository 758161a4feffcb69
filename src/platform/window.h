// window.h -- the presenter that shows the picture in a desktop window (SDL2).
#pragma once

#include "machine.h"

// True when a real graphical display can be opened (SDL's dummy and offscreen drivers do
// not count).
bool window_probe();

// The window presenter. The window opens when the program sets mode 0x13 and closes when it
// restores a text mode; title is shown in its title bar.
presenter window_presenter(const char *title);
