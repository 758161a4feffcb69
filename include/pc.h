// pc.h -- the PC the viewer runs on: video BIOS, VGA ports, display memory and run-time services.
//
// This is the whole of what the core (src/app, src/geom, src/scene, src/display) may call.
// The emulated PC in src/platform carries each call out as a PC with a VGA card would;
// which presenter shows the result (a window, a terminal, a recorder) is invisible here.
#pragma once

#include <cstdint>

// ---- video BIOS, interrupt 0x10 ----------------------------------------------------------

// Registers of one video BIOS call. The caller sets ah (the function) and the arguments;
// the call may change them to return values.
struct regs {
    uint8_t ah, al, bh, bl;
};

// Video BIOS interrupt 0x10. Functions carried out:
//   ah = 0x00  set video mode al (0x03: 80x25 text, 0x13: 320x200, 256 colours)
//   ah = 0x05  select active display page al
//   ah = 0x0F  read mode: returns al = mode, ah = text columns, bh = active page
// Called by the video-mode code at start-up and on every way out.
void bios_video(regs *r);

// ---- I/O ports ---------------------------------------------------------------------------

// Write one byte to an I/O port. 0x3C8: palette write index; 0x3C9: palette data
// (red, green, blue in turn, 6 bits each, the index advancing after blue).
void port_out(uint16_t port, uint8_t value);

// Read one byte from an I/O port. 0x3DA: input status; bit 3 is 1 during vertical retrace.
uint8_t port_in(uint16_t port);

// ---- display memory ----------------------------------------------------------------------

// Segment 0xA000, offset 0: 65,536 bytes. In mode 0x13 the first scr_bytes are the picture,
// scr_w columns by scr_h rows, row-major, one palette index per byte.
unsigned char *vga_mem();
constexpr int scr_w = 320, scr_h = 200;   // mode 0x13: pixels per row, rows
constexpr int scr_bytes = scr_w * scr_h;  // 64,000 bytes of picture
constexpr int dac_bytes = 768;  // the DAC: 256 entries x red, green, blue, six bits each

// ---- run-time services -------------------------------------------------------------------

void con_clear();                      // clear the text screen
void con_print(const char *fmt, ...);  // formatted print to the text console, shown at once

int key_test();  // nonzero while a key is waiting; the key stays waiting
int key_read();  // wait for one key and consume it, without echo (0 then a scan code for
                 // function, arrow and editing keys, as a PC keyboard gives them)

void pause_ms(unsigned ms);  // return after about that many milliseconds
uint32_t clock_sec();        // calendar time in seconds

void rnd_seed(uint16_t seed);  // restart the pseudo-random sequence from seed
int rnd_next();                // next pseudo-random integer, 0 to 32,767

void *heap_alloc(uint32_t n);  // a block of n bytes, or nullptr; n = 0 always gives nullptr
void heap_free(void *b);       // give a block back

int file_open(const char *path);                // handle >= 0, or -1 if it cannot be opened
uint32_t file_length(int h);                    // length in bytes (at most 4,294,967,295)
uint64_t file_size(int h);  // the true length, for messages only: file_length stops at 32 bits
uint16_t file_read(int h, void *buf, uint16_t n);  // bytes read from the start onward
void file_close(int h);

double root(double x);  // square root

[[noreturn]] void proc_exit(int status);  // end the program with this status
