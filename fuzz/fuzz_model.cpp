// fuzz_model.cpp -- libFuzzer target: any bytes as a model file, through the whole program.
//
// The bytes are served as a file (a memfd, opened by its /proc path like any other file)
// and the unchanged program runs on the headless machine for a few frames. What it must do
// is known from the file's own checks: a file the checks accept is shown for every frame
// and ends with status 0; any other is refused with its reason and status 1, before a frame.
// Either way the text mode is back, every block is given back, and row 0 and column 0 of
// the screen stay black. Any other outcome aborts, which the fuzzer reports as a crash.
#include "flatspin.h"
#include "headless.h"
#include "objfile.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr long frames_shown = 4;
std::string printed;
int bad_border;

void text(const char *s) { printed += s; }

void frame(long, const uint8_t *mem, const uint8_t *) {
    for (int x = 0; x < 320; x++)
        bad_border |= mem[x];
    for (int y = 0; y < 200; y++)
        bad_border |= mem[320 * y];
}

// The calendar second the program reads, from the bytes, so inputs explore many spins.
uint32_t clock_of(const uint8_t *d, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t k = 0; k < n; k++)
        h = (h ^ d[k]) * 16777619u;
    return h;
}

[[noreturn]] void wrong(const char *what, int status, const std::string &want) {
    fprintf(stderr, "fuzz_model: %s\n  status %d, %ld frames, mode %d, page %d, %ld blocks left\n"
            "  printed: \"%s\"\n  expected: \"%s\"\n", what, status, pc_frames(), pc_mode(),
            pc_page(), pc_live_blocks(), printed.c_str(), want.c_str());
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static int fd = memfd_create("model", 0);
    static std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || ftruncate(fd, 0) != 0 ||
        (size && pwrite(fd, data, size, 0) != ssize_t(size))) {
        perror("fuzz_model: memfd");
        abort();
    }
    char why[160] = "";
    bool ok = check_obj(data, uint32_t(size), why, sizeof why);
    std::string want = ok ? "" : "Bad model file " + path + ": " + why + "\n";

    printed.clear();
    bad_border = 0;
    pc_reset();
    pc_opt.clock = clock_of(data, size);
    pc_opt.clock_set = true;
    pc_opt.keys_after_frames = frames_shown;
    presenter pr = headless_presenter(frame);
    pr.text = text;
    char prog[] = "flatspin";
    char *argv[] = {prog, path.data(), nullptr};
    int status = pc_run(pr, fs_main, 2, argv);

    if (status != (ok ? 0 : 1) || printed != want)
        wrong(ok ? "an accepted file was not shown" : "a refused file was not refused", status, want);
    if (pc_frames() != (ok ? frames_shown : 0))
        wrong("wrong number of frames", status, want);
    if (pc_mode() != 3 || pc_page() != 0)
        wrong("the text mode was not restored", status, want);
    if (pc_live_blocks() != 0)
        wrong("blocks left after the end", status, want);
    if (bad_border)
        wrong("row 0 or column 0 was written", status, want);
    return 0;
}
