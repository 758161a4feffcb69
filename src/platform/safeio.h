// safeio.h -- the one place where names from outside are escaped for printing, where output
// files are written (whole or not at all, never replacing a link or a device), and where the
// signals that end a program are listed and handled.
//
// Used by all three programs (viewer, recorder, converter) and by the emulated PC's console.
#pragma once

#include <csignal>
#include <cstdio>
#include <sys/types.h>
#include <string>
#include <vector>

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that no file opened
// later can take the place of standard input, output or error (a message written to stderr
// would otherwise land in it). Every program calls this first thing in main.
void std_fds_open();

// s as it may be printed on a terminal: valid UTF-8 stays as it is; ESC becomes \e, a
// backslash \\, every other control character (C0, DEL and the C1 range U+0080-U+009F) and
// every byte that is not part of valid UTF-8 \xNN, two hex digits per byte. The result has no
// line break and no byte a terminal acts on.
std::string esc(const std::string &s);

// A message for stderr: esc of everything but one line break at its end, which is kept (and
// added when missing), so a message is always exactly one line.
std::string esc_line(const std::string &s);

// ---- outputs ---------------------------------------------------------------------------

// One output file. Its name is followed through links as opening it would follow them, and
// what it leads to decides how it is written:
// - one of the program's descriptors (/dev/stdout, /dev/fd/N, /proc/self/fd/N, a link to one):
//   written in place through a copy of that descriptor, as `cat > NAME` would write it;
// - a character device, a FIFO, another link of /proc, or a file in /dev, /proc or /sys:
//   written in place ("-" is standard output);
// - a regular file or a new name in a folder: written to a temporary file beside it and renamed
//   over it by out_commit (an existing file keeps its permission bits). Links that lead there
//   stay links; only out_commit makes the output appear.
// Directories, block devices and sockets are refused; no name in /dev or /proc is ever made,
// renamed or replaced.
struct out_file {
    std::string path;      // the name as given
    std::string real;      // where a renamed output goes: the name with no link left in it
    std::string tmp;       // the temporary file; empty when written in place
    FILE *f = nullptr;     // write here between out_open and out_commit / out_discard
    bool in_place = false; // a descriptor, a device, a FIFO or standard output
    bool ready = false;    // out_prepare passed: only the rename is left
    dev_t dev = 0, rdev = 0; // what it is (rdev: the device written), for out_same
    ino_t ino = 0;
    std::vector<std::string> inputs; // files the output may not replace
};

// Starts the output path. inputs: files this output must not be (compared by device and
// inode, links followed), refused before anything is written, as is a name too long for its
// file system. On failure returns false with a one-line reason in *err (the name escaped),
// and nothing is created.
bool out_open(out_file &o, const std::string &path, const std::vector<std::string> &inputs,
              std::string *err);

// Flushes and closes the output and renames the temporary into place. Any write error
// (a full disk, a device that refuses) fails it: the temporary is removed, *err says why,
// and an existing file under the name is left as it was.
bool out_commit(out_file &o, std::string *err);

// The first half of out_commit, for a program with several outputs that must all appear or
// none: flushes and closes the output and checks again that its name can still be replaced
// (not a folder or another such thing by now, not an input, not someone else's file in a
// sticky folder), moving nothing. On failure the output is discarded and *err says why.
// After it, out_commit only renames, which only a failing disk makes fail.
bool out_prepare(out_file &o, std::string *err);

// Gives the output up: the temporary is removed; an output written in place stays as written.
void out_discard(out_file &o);

// True when out_open would write path in place (a descriptor, a device, a FIFO, "-"), which
// then takes whatever it is given, whatever its name.
bool out_written_in_place(const std::string &path);

// True when two open outputs end in the same place (the same file, descriptor or device, or the
// same new name), which would mix their bytes: such a pair is refused before anything is written.
// The null device mixes nothing and is never the same place.
bool out_same(const out_file &a, const out_file &b);

// A folder of output files (the recorder's frames), all of them in place at once or none.
// Files are made in a private folder inside it (.flatspin-XXXXXX, mode 700). out_dir_commit
// then swaps the whole folder for one holding the new files, when it holds nothing but this
// output's files (made now, or named as an earlier run names them: own_prefix, digits,
// own_suffix) and is not the current folder, so that not even a crash leaves a mix of two
// runs; the earlier files go with the old folder. Otherwise the files are moved in one by one, each replacing what its name
// held (a regular file, whose permission bits the new file keeps, or a symbolic link, never
// followed), and an earlier run's files this run did not make are removed. A name held by
// anything else (a folder, a device, a FIFO, one of the inputs) fails the commit before any
// file is moved. The folder itself is made when missing (in its parent's real folder, never in
// /dev, /proc or /sys), and removed again by out_dir_discard when it was made here.
struct out_dir {
    std::string path;                // the folder as given
    std::string real;                // the folder with no link left in its name
    std::string stage;               // the private folder inside it
    std::string own_prefix, own_suffix; // how an earlier run named its files ("" : no such names)
    bool made = false;               // path did not exist before out_dir_open
    std::vector<std::string> inputs; // files that no output may replace
    std::vector<std::string> names;  // files made so far, in the order made
    bool ready = false;              // out_dir_prepare passed: only the renames are left
};

// Starts the folder path (made when missing, its parent must exist). On failure returns false
// with a one-line reason in *err, and nothing is left behind.
bool out_dir_open(out_dir &d, const std::string &path, const std::vector<std::string> &inputs,
                  std::string *err);

// A new file called name (no slash) in the folder, open for writing; null with *err set on
// failure. End it with out_dir_end.
FILE *out_dir_file(out_dir &d, const std::string &name, std::string *err);

// Closes a file from out_dir_file; a write error (a full disk) fails it with *err set.
bool out_dir_end(out_dir &d, FILE *f, const std::string &name, std::string *err);

// Moves every file made into the folder. On failure *err says why and nothing was moved
// (unless a rename itself failed half way, which only a failing disk does).
bool out_dir_commit(out_dir &d, std::string *err);

// The checks of out_dir_commit, moving nothing: every name's place is judged (see out_dir).
// On failure the folder's files are discarded and *err says why.
bool out_dir_prepare(out_dir &d, std::string *err);

// Gives the folder's files up: nothing is moved, the private folder is removed.
void out_dir_discard(out_dir &d);

// True when the file output o goes into the folder d under a name of d's own files.
bool out_dir_holds(const out_dir &d, const out_file &o);

// ---- signals -----------------------------------------------------------------------------

// Every signal whose default action ends the process: HUP, INT, QUIT, ILL, TRAP, ABRT, BUS,
// FPE, USR1, SEGV, USR2, PIPE, ALRM, TERM, STKFLT, XCPU, XFSZ, VTALRM, PROF, IO, PWR, SYS and
// the real-time signals. Every program's handlers take this list. Fills sigs, which has room
// for max_ending_signals, and returns how many.
constexpr int max_ending_signals = 64;
int ending_signals(int *sigs);

// True for the SIGXFSZ the kernel sends a process that wrote past its file size limit (ulimit
// -f): the write itself fails with EFBIG and is reported as a write error, so a handler passes
// this signal over. A SIGXFSZ sent by another process ends the program as any other.
bool file_limit_signal(int sig, const siginfo_t *info);

// From a handler of an ending signal, once its clean-up is done: installs `then` (the default
// action, or the handler found at the start) and lets the signal take it. A fault the kernel
// raised at an address is left to happen again on return, so a core dump shows where; any
// other signal is raised again.
void signal_hand_on(int sig, const siginfo_t *info, const struct sigaction *then);

// Installs the handler for every ending signal but those ignored when the program started
// (nohup): it removes every temporary file of an open out_file and every private folder of an
// open out_dir, then ends the process by the signal's default action (a crash still dumps core
// where cores are kept). Every program calls it first thing in main.
void out_cleanup_on_signals();

// Holds the ending signals off (not a crash): one that comes is acted on at out_release_signals,
// after the outputs were moved into place, so a signal never leaves some moved and some not.
// Pairs nest.
void out_hold_signals();
void out_release_signals();

// True when a and b name the same file (device and inode, links followed).
bool same_file(const std::string &a, const std::string &b);

// Flushes standard output and reports a write error there (a closed pipe, /dev/full) as
// "prog: cannot write standard output: REASON" on stderr. Returns status, or 1 after an
// error. Programs end with `return finish_stdout(prog, status);` after printing help, a
// version, --info or any other output to stdout.
int finish_stdout(const char *prog, int status);
