// machine.h -- the emulated PC as its hosts see it: presenters, the keyboard buffer, a run.
//
// A host (the viewer, the recorder, a test) fills a presenter, sets the machine's options and
// calls pc_run with the program's entry. The program then talks only to include/pc.h; the
// machine turns those calls into presenter calls. Everything here runs on the program's thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// What a presenter is told. Every member may be left null: the machine then does the plain
// thing (text to stderr, keys from its own buffer, sleeping in real time).
struct presenter {
    // The video mode changed (BIOS function 0x00). mode is 0x13 for the picture; any other
    // value is a text mode, so a presenter closes its picture then. Returns false when it
    // cannot show the mode (it has said why, once, on stderr): the machine then ends the
    // program with status 1, as an error exit would. A presenter never ends the program itself.
    bool (*mode)(int mode);
    // Text printed on the console (formatted already).
    void (*text)(const char *s);
    // The text screen was cleared.
    void (*clear)();
    // The emulated display began a vertical retrace (about 70 times a second) and shows what
    // display memory holds now: 64,000 bytes and the DAC's 256 x 3 six-bit levels. Called
    // from inside a service call, so memory does not change while it runs.
    void (*refresh)(const uint8_t *mem, const uint8_t *dac);
    // The program copied picture n (counted from 0) to display memory: called at the
    // program's first request after its retrace wait, with memory as the copy left it.
    void (*frame)(long n, const uint8_t *mem, const uint8_t *dac);
    // Real-time hosts: let up to this many seconds pass (sleep, pump window events); it may
    // return early. The machine sleeps by itself when this is null.
    void (*idle)(double seconds);
    // The key services. Null: the machine's own keyboard buffer (kb_push) is used.
    int (*key_test)();
    int (*key_read)();
    // Real time (steady clock, sleeping pauses) when true; virtual time when false.
    bool realtime;
    // Real-time hosts that look at the display only when they draw it (the browser, whose
    // every wake-up costs): a pause is one idle call of its whole length, and a refresh that
    // falls inside it reaches refresh at its end, or sooner through pc_catch_up. Display
    // memory and the DAC do not change while the program pauses, so the picture is the same.
    bool late_refresh;
    // Hosts built without C++ exceptions (the browser): the program ended with status. The
    // machine has already given back what the program left, as pc_run does; this must not
    // return (the host drops the program's stack). Null: the run unwinds to pc_run.
    void (*exit)(int status);
};

// Machine options for one run. Reset to these defaults by pc_reset.
struct pc_options {
    uint32_t clock = 0;          // calendar seconds that clock_sec reports
    bool clock_set = false;      // false: the host's clock
    long heap_fail_at = 0;       // the n-th allocation (1-based) fails; 0: none fails
    long keys_after_frames = -1; // a key becomes waiting after this many copies; -1: never
    FILE *trace = nullptr;       // JSON Lines of every platform event, or null
    // A file served from memory: the program's file_open of exactly this name gets these
    // bytes, as if a regular file held them (a mesh converted in memory). Empty name: none.
    std::string image_name;
    std::vector<unsigned char> image;
    // The image's file length when only its start was read (a file too long for a model
    // file, of which the program reads nothing); 0: the image is the whole file.
    uint32_t image_len = 0;
};

extern pc_options pc_opt;  // set by the host before pc_run

// Put the machine in its power-on state: text mode 0x03, page 0, DAC and memory zero,
// keyboard empty, virtual clock at 0, options to their defaults. pc_run does not reset.
void pc_reset();

// Run the program on the machine with this presenter and return the status it ended with.
// Blocks and files the program left behind are released, as a process end would.
int pc_run(const presenter &pr, int (*entry)(int, char **), int argc, char **argv);

// Lets the emulated display catch up with the clock while the program pauses (inside the
// presenter's idle call, or between the sleeps of a host that drops the program's stack): a
// refresh that began since the program's last service reaches the presenter now.
void pc_catch_up();

// Put a key in the keyboard buffer (an ASCII code, or 0x100 | scan code for a key that
// gives none). Hosts call it from the program's thread, inside presenter calls.
void kb_push(int code);

// The machine's state, for hosts and tests.
int pc_mode();
int pc_page();
const uint8_t *pc_dac();        // 768 six-bit levels, red, green, blue per entry
long pc_frames();               // pictures copied so far
long pc_allocs();               // allocations requested so far
long pc_live_blocks();          // heap blocks not yet given back
double pc_now();                // seconds on the machine's clock since the run began

// The raster clock of mode 0x13: 449 lines per refresh at 31,469 lines a second, the last 2
// lines of each refresh in vertical retrace.
constexpr int line_rate = 31469;
constexpr int lines_per_refresh = 449;
constexpr int retrace_lines = 2;
