// terminal_crash.cpp -- a program that faults while the terminal presenter shows a picture:
// the picture is put up through the video BIOS, then a store to an unmapped address raises
// SIGSEGV on the program's thread. The terminal tests check that the terminal comes back.
#include "pc.h"
#include "terminal.h"

#include <cstdint>
#include <cstring>

static int crash(int, char **) {
    regs r{0x00, 0x13, 0, 0};
    bios_video(&r);
    for (int i = 0; i < 256; i++) {
        port_out(0x3C8, uint8_t(i));
        for (int k = 0; k < 3; k++)
            port_out(0x3C9, uint8_t(i >> 2));
    }
    unsigned char *m = vga_mem();
    for (int step = 0; step < 300; step++) {
        for (int i = 0; i < 64000; i++)
            m[i] = uint8_t((i % 320 + step * 3) ^ (i / 320));
        pause_ms(10);
    }
    volatile uintptr_t where = 16;  // an address no mapping covers
    *(volatile int *)where = 1;
    return 0;
}

int main(int argc, char **argv) {
    pc_reset();
    return pc_run(terminal_presenter(), crash, argc, argv);
}
