// web_convert.cpp -- the page's converter: a mesh file the page was given, converted in the page
// by the converter's own readers, placing and simplifier, into the model file flatspin-convert
// makes of it with its defaults.
//
// A program of its own (flatspin-convert.js and .wasm), loaded when the first mesh file is
// opened. The page puts the file's bytes in this program's memory and calls web_convert; the
// notes, the simplification's steps and the end come back through the Module hooks below. At
// each note and step the conversion sleeps through Asyncify, so the page shows them as they come.
#include "convert_own.h"
#include "safeio.h"

#include <emscripten.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

// ---- the page's side, called from here ----

EM_JS(void, page_note, (int kind, const char *s), { Module.onNote(kind, UTF8ToString(s)); });
EM_JS(void, page_step, (int k, int n), { Module.onStep(k, n); });
// The end: the model file's bytes (len of them at img), or the reason it cannot be converted.
EM_JS(void, page_done, (const unsigned char *img, int len, const char *why),
      { Module.onDone(img >>> 0, len, UTF8ToString(why)); });

namespace {

const int file_fd = 3;             // the one file open: the bytes the page gave
const unsigned char *file_bytes;   // null when no conversion runs
uint64_t file_len;
std::vector<unsigned char> model;  // the last model made, kept until the next conversion
std::string why, name;

// A mesh too large for the memory the browser gives ends the conversion with its reason, and
// this program: the page loads it afresh for the next file.
[[noreturn]] void out_of_memory() {
    why = esc(name) + ": cannot read it as a mesh here: the page ran out of memory for it";
    page_done(nullptr, 0, why.c_str());
    abort();
}

}  // namespace

// The converter's readers read their input with pread; here the input is the page's bytes,
// under the one descriptor there is.
extern "C" ssize_t pread(int fd, void *buf, size_t n, off_t at) {
    if (fd != file_fd || !file_bytes) {
        errno = EBADF;
        return -1;
    }
    if (at < 0) {
        errno = EINVAL;
        return -1;
    }
    if (uint64_t(at) >= file_len)
        return 0;
    n = size_t(std::min<uint64_t>(n, file_len - uint64_t(at)));
    memcpy(buf, file_bytes + at, n);
    return ssize_t(n);
}

// The readers seed their hash of vertices at random; the browser gives the randomness.
extern "C" ssize_t getrandom(void *buf, size_t n, unsigned) {
    n = std::min<size_t>(n, 256);
    return getentropy(buf, n) == 0 ? ssize_t(n) : -1;
}

extern "C" {

// Why a mesh file named file of size bytes is refused before it is read (too large), or null.
EMSCRIPTEN_KEEPALIVE const char *web_too_large(const char *file, double size) {
    why = own_too_large(file, size < 0 ? 0 : uint64_t(size));
    return why.empty() ? nullptr : why.c_str();
}

// The most bytes of a mesh file read, for a file whose size is not known before it is read.
EMSCRIPTEN_KEEPALIVE double web_max_size() { return double(own_max_size); }

// Converts the mesh file named name whose len bytes are at bytes, as flatspin-convert would with
// its defaults. Returns at the first note; the end is told through Module.onDone, after which
// the page may free the bytes.
EMSCRIPTEN_KEEPALIVE void web_convert(const char *file, const unsigned char *bytes, double len) {
    name = file;
    std::set_new_handler(out_of_memory);
    file_bytes = bytes;
    file_len = uint64_t(len);
    model.clear();
    why.clear();
    conv_opts o;
    o.quiet = true;
    bool ok = convert_own(
        file_fd, file_len, name, o,
        [](conv_note k, const std::string &s) {
            page_note(int(k), s.c_str());
            emscripten_sleep(0);
        },
        [](int k, int n) {
            page_step(k, n);
            emscripten_sleep(0);
        },
        &model, &why);
    file_bytes = nullptr;
    if (!ok)
        model.clear();
    page_done(model.data(), int(model.size()), ok ? "" : why.c_str());
}

}  // extern "C"
