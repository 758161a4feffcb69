// fuzz_model.cpp -- libFuzzer target: any bytes as a model file, through the whole program.
//
// The bytes are served as a file (a memfd, opened by its /proc path like any other file)
// and the unchanged program runs on the headless machine for a few frames. What it must do
// is known from the file's own checks: a file the checks accept is shown for every frame
// and ends with status 0; any other is refused with its reason and status 1, before a frame.
// Either way the text mode and page are back before anything is printed, the program has
// given back every block it may (all five on a normal end; on a refusal only the image is
// still held, for the process end to release), and row 0 and column 0 of the screen stay
// black. Any other outcome aborts, which the fuzzer reports as a crash.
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
int restores;           // switches back to a text mode
long blocks_at_restore; // heap blocks the program still held at the last one
int mode_at_print = -1, page_at_print = -1;

void text(const char *s) {
    if (printed.empty()) {
        mode_at_print = pc_mode();
        page_at_print = pc_page();
    }
    printed += s;
}

bool mode(int m) {
    if (m != 0x13) {
        restores++;
        blocks_at_restore = pc_live_blocks();
    }
    return true;
}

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
    fprintf(stderr, "fuzz_model: %s\n  status %d, %ld frames, mode %d, page %d, %d restores, "
            "%ld blocks held at the restore\n  printed: \"%s\"\n  expected: \"%s\"\n", what, status,
            pc_frames(), pc_mode(), pc_page(), restores, blocks_at_restore, printed.c_str(), want.c_str());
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
    restores = 0;
    blocks_at_restore = -1;
    mode_at_print = page_at_print = -1;
    pc_reset();
    pc_opt.clock = clock_of(data, size);
    pc_opt.clock_set = true;
    pc_opt.keys_after_frames = frames_shown;
    presenter pr = headless_presenter(frame);
    pr.text = text;
    pr.mode = mode;
    char prog[] = "flatspin";
    char *argv[] = {prog, path.data(), nullptr};
    int status = pc_run(pr, fs_main, 2, argv);

    if (status != (ok ? 0 : 1) || printed != want)
        wrong(ok ? "an accepted file was not shown" : "a refused file was not refused", status, want);
    if (pc_frames() != (ok ? frames_shown : 0))
        wrong("wrong number of frames", status, want);
    if (pc_mode() != 3 || pc_page() != 0 || restores != 1)
        wrong("the text mode was not restored once", status, want);
    if (!ok && (mode_at_print != 3 || page_at_print != 0))
        wrong("the message came before the text mode and page were back", status, want);
    // A refused file was read into the image unless its length alone refused it.
    long held = ok ? 0 : size >= 1 && size <= obj_max_len ? 1 : 0;
    if (blocks_at_restore != held)
        wrong("the program held the wrong number of blocks at its end", status, want);
    if (pc_live_blocks() != 0)
        wrong("blocks left after the process end", status, want);
    if (bad_border)
        wrong("row 0 or column 0 was written", status, want);
    return 0;
}
