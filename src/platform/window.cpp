// window.cpp -- placeholder until the SDL2 window presenter lands: reports no display.
#include "window.h"

bool window_probe() { return false; }

presenter window_presenter(const char *) { return presenter{}; }
