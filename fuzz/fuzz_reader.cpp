// fuzz_reader.cpp -- libFuzzer targets: any bytes as an OBJ, STL, PLY, OFF or glTF file (FUZZ_EXT
// says which; a glTF's bytes that begin "glTF" as a .glb), through the converter's own reader of that format; without FUZZ_EXT, the checks
// alone, for the test suite to run on the seeds and the kept inputs.
//
// The bytes are served as a file (a memfd), as the reader child serves the input. Whatever
// they hold, the reader ends, and either declines the file (the general reader's, with
// nothing of it kept), refuses it with a reason, or gives whole triangles of vertices it has.
// A second reading gives the same mesh. Any other outcome aborts, which the fuzzer reports.
#include "convert_fast.h"
#include "fuzz_readers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace {

[[noreturn]] void wrong(const char *ext, const char *what) {
    fprintf(stderr, "fuzz_reader (%s): %s\n", ext, what);
    abort();
}

bool same(const mesh &a, const mesh &b) {
    return a.idx == b.idx && a.pos.size() == b.pos.size() &&
           (a.pos.empty() || memcmp(a.pos.data(), b.pos.data(), 4 * a.pos.size()) == 0);
}

}  // namespace

void fuzz_reader_one(const char *ext, const uint8_t *data, size_t size) {
    static int fd = memfd_create("mesh", 0);
    if (fd < 0 || ftruncate(fd, 0) != 0 || (size && pwrite(fd, data, size, 0) != ssize_t(size))) {
        perror("fuzz_reader: memfd");
        abort();
    }
    // One glTF target for both forms: bytes that begin as a .glb does are read as one.
    if (strcmp(ext, "gltf") == 0 && size >= 4 && memcmp(data, "glTF", 4) == 0)
        ext = "glb";
    mesh m, again;
    std::string err, err2;
    uint64_t flat = 0, flat2 = 0;
    bool took = fast_read(fd, size, ext, m, &err, &flat);
    if (!took && (!m.pos.empty() || !m.idx.empty() || !err.empty()))
        wrong(ext, "a declined file left something behind");
    if (took && !err.empty() && err.rfind("cannot read it as a mesh: ", 0) != 0)
        wrong(ext, "a refusal not in the converter's words");
    if (took && err.empty()) {
        if (m.pos.size() % 3 || m.idx.size() % 3)
            wrong(ext, "a vertex or a face is not whole");
        for (uint32_t k : m.idx)
            if (k >= m.verts())
                wrong(ext, "a face names a vertex the mesh does not have");
        if (flat > size / 50)
            wrong(ext, "more faces of no area than the file has room for");
    }
    bool took2 = fast_read(fd, size, ext, again, &err2, &flat2);
    if (took2 != took || err2 != err || flat2 != flat || !same(m, again))
        wrong(ext, "a second reading gave another mesh");
}

#ifdef FUZZ_EXT
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_reader_one(FUZZ_EXT, data, size);
    return 0;
}
#endif
