// video.cpp -- video mode saved, set and restored through the BIOS; the gray palette.
#include "flatspin.h"
#include "pc.h"

void scan_vid() {
    regs r{0x0F, 0, 0, 0};
    bios_video(&r);
    old_vid = r.al;  // columns (ah) are dropped
    old_page = r.bh;
}

void set_vid(uint16_t v) {
    regs r{0x00, uint8_t(v & 0xFF), 0, 0};
    bios_video(&r);
}

// Mode first, page second: setting a mode selects page 0.
void reset_vid() {
    regs r{0x00, uint8_t(old_vid & 0xFF), 0, 0};
    bios_video(&r);
    r = regs{0x05, uint8_t(old_page & 0xFF), 0, 0};
    bios_video(&r);
}

// The four values go out unmasked; the DAC keeps the low 6 bits.
void set_col(unsigned char col, unsigned char r, unsigned char g, unsigned char b) {
    port_out(0x3C8, col);
    port_out(0x3C9, r);
    port_out(0x3C9, g);
    port_out(0x3C9, b);
}

// Entry i is gray level i / 4, so entries 4k to 4k + 3 share level k. The index is sent
// afresh for every entry.
void grayscale() {
    for (uint32_t i = 0; i < 256; i++) {
        unsigned char k = (unsigned char)(i >> 2);
        set_col((unsigned char)(i & 0xFF), k, k, k);
    }
}
