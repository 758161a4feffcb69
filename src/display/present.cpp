// present.cpp -- the retrace wait, the copy of the back buffer to the screen, the clear.
#include "flatspin.h"
#include "pc.h"

#include <cstring>

// Lets a retrace in progress end; does not wait for the next one to begin.
void wait_retrace() {
    while (port_in(0x3DA) & 8) {
    }
}

// One copy of the whole picture; moving it in large units gives the same screen.
void cls() { memcpy(rb, vb, scr_bytes); }

void clear_vb() { memset(vb, 0, scr_bytes); }
