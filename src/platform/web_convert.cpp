// web_convert.cpp -- the page's converter: a mesh file the page was given, converted in the page
// by the converter's own readers, placing and simplifier, into the model file flatspin-convert
// makes of it with its defaults.
//
// A program of its own (flatspin-convert.js and .wasm), loaded when the first mesh file is
// opened. The page puts the file's bytes in this program's memory and calls web_convert; the
// notes, the simplification's steps and the end come back through the Module hooks below. At
// each note and step the conversion sleeps through Asyncify, so the page shows them as they come.
// A glTF's buffers in files of their own come from the page too (chosen with it, or fetched
// from beside it on the site): web_files says which it names, and the page puts those it has
// in memory with web_beside first.
#include "convert_fast.h"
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

const int file_fd = 3;             // the mesh file: the bytes the page gave; its others from 4 on
const unsigned char *file_bytes;   // null when no conversion runs
uint64_t file_len;
std::vector<unsigned char> model;  // the last model made, kept until the next conversion
std::string why, name, names;

// A file given with the mesh file for the next conversion, under the name it was given by: its
// bytes, or (bytes null) why it could not be had, in words that follow "which ".
struct given {
    std::string name, why;
    const unsigned char *bytes;
    uint64_t len;
};
std::vector<given> others;

// The name of the file a glTF names as uri beside it, as the page has the files chosen together
// and no folders: the name whole, with no folder in it but "./"; "" when it has one.
std::string plain_name(const std::string &uri) {
    size_t at = 0;
    while (uri.compare(at, 2, "./") == 0)
        for (at += 2; at < uri.size() && uri[at] == '/'; at++) {
        }
    std::string plain = uri.substr(at);
    return plain == "." || plain.find('/') != std::string::npos ? "" : plain;
}

// The file a glTF names as uri, among those given with it, by the rules that hold beside any
// glTF: its descriptor, or -1 and why not.
int beside(const std::string &uri, std::string *why) {
    *why = beside_refused(uri);
    if (!why->empty())
        return -1;
    std::string plain = plain_name(uri);
    if (plain.empty()) {
        *why = "it refers to " + esc(uri) + ", a file in a folder; the page reads the files beside it by their "
               "names alone";
        return -1;
    }
    for (size_t k = 0; k < others.size(); k++)
        if (others[k].name == plain) {
            *why = "it refers to " + esc(plain) + ", which " + others[k].why;
            return others[k].bytes ? file_fd + 1 + int(k) : -1;
        }
    *why = "it refers to " + esc(plain) + ", which is not among the files opened with it: choose " + esc(plain) +
           " together with " + esc(name);
    return -1;
}

// A mesh too large for the memory the browser gives ends the conversion with its reason, and
// this program: the page loads it afresh for the next file.
[[noreturn]] void out_of_memory() {
    why = esc(name) + ": cannot read it as a mesh here: the page ran out of memory for it";
    page_done(nullptr, 0, why.c_str());
    abort();
}

// The bytes and length of descriptor fd, or false.
bool file_of(int fd, const unsigned char **bytes, uint64_t *len) {
    if (!file_bytes || fd < file_fd || size_t(fd - file_fd) > others.size())
        return false;
    if (fd == file_fd) {
        *bytes = file_bytes, *len = file_len;
        return true;
    }
    const given &g = others[size_t(fd - file_fd - 1)];
    *bytes = g.bytes, *len = g.len;
    return g.bytes != nullptr;
}

}  // namespace

// The converter's readers read their input with pread; here the input is the page's bytes,
// under the descriptors above.
extern "C" ssize_t pread(int fd, void *buf, size_t n, off_t at) {
    const unsigned char *bytes;
    uint64_t len;
    if (!file_of(fd, &bytes, &len)) {
        errno = EBADF;
        return -1;
    }
    if (at < 0) {
        errno = EINVAL;
        return -1;
    }
    if (uint64_t(at) >= len)
        return 0;
    n = size_t(std::min<uint64_t>(n, len - uint64_t(at)));
    memcpy(buf, bytes + at, n);
    return ssize_t(n);
}

// The glTF reader finds a buffer file's length by seeking to its end.
extern "C" off_t lseek(int fd, off_t at, int from) {
    const unsigned char *bytes;
    uint64_t len;
    if (!file_of(fd, &bytes, &len)) {
        errno = EBADF;
        return -1;
    }
    if (from != SEEK_END || at != 0) {
        errno = EINVAL;
        return -1;
    }
    return off_t(len);
}

// The readers seed their hash of vertices at random; the browser gives the randomness.
extern "C" ssize_t getrandom(void *buf, size_t n, unsigned) {
    n = std::min<size_t>(n, 256);
    return getentropy(buf, n) == 0 ? ssize_t(n) : -1;
}

extern "C" {

// Why a mesh file named file of size bytes (with the files it names: n of them, size theirs and
// its own) is refused before it is read (too large), or null.
EMSCRIPTEN_KEEPALIVE const char *web_too_large(const char *file, double size, int n) {
    why = own_too_large(file, size < 0 ? 0 : uint64_t(size), size_t(std::max(n, 0)));
    return why.empty() ? nullptr : why.c_str();
}

// The names of the files a glTF file (glb: its binary form; len bytes at bytes) holds its
// buffers in, as beside matches them to the files given with it: each ended by a zero byte
// (a name may come more than once), the bytes web_files_len says; none when its JSON is damaged.
EMSCRIPTEN_KEEPALIVE const char *web_files(const unsigned char *bytes, double len, int glb) {
    names.clear();
    file_bytes = bytes, file_len = uint64_t(len);
    for (const std::string &uri : gltf_files(file_fd, file_len, glb != 0))
        if (beside_refused(uri).empty() && !plain_name(uri).empty())
            names += plain_name(uri) + '\0';
    file_bytes = nullptr;
    return names.data();
}
EMSCRIPTEN_KEEPALIVE double web_files_len() { return double(names.size()); }

// A file given with the next mesh file to convert, named file: len bytes at bytes, kept by the
// page until the conversion ends; or (bytes null) why it cannot be had, in words that complete
// "it refers to FILE, which ".
EMSCRIPTEN_KEEPALIVE void web_beside(const char *file, const unsigned char *bytes, double len, const char *no) {
    others.push_back({file, bytes ? "" : no, bytes, bytes ? uint64_t(len) : 0});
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
        &model, &why, [](const std::string &uri, std::string *no) { return beside(uri, no); });
    file_bytes = nullptr;
    others.clear();
    if (!ok)
        model.clear();
    page_done(model.data(), int(model.size()), ok ? "" : why.c_str());
}

}  // extern "C"
