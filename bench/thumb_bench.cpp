// thumb_bench.cpp -- how long a file manager waits for a thumbnail: flatspin-record run as the
// thumbnailer runs it (--thumbnail OUT --size S -- IN) on a binary STL of 1 MB (a lumpy sphere
// of 21,000 triangles, simplified to fit), in wall-clock time; and convert_file alone on it.
#include "convert_lib.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

// Times two routes over the same generated mesh: a fresh child process per iteration, and a direct
// call of the converter inside this process. Both benchmarks call setup first, so whichever runs
// first creates the temporary folder and the STL, and later runs reuse them. The folder has to
// outlive every benchmark, so main removes it only after the run.
extern char **environ;

namespace {

std::string folder, stl;

// Each grid cell gives two triangles of 50 bytes, so 70 rows by 150 columns make 21,000 triangles
// and 80 + 4 + 21,000 * 50 = 1,050,084 bytes.
void write_stl(const std::string &path, int rows, int cols) {
    auto at = [&](int i, int j, float *v) {
        double th = M_PI * i / rows, ph = 2 * M_PI * j / cols, r = 1 + 0.1 * sin(7 * th) * cos(5 * ph);
        v[0] = float(r * sin(th) * cos(ph)), v[1] = float(r * cos(th)), v[2] = float(r * sin(th) * sin(ph));
    };
    FILE *o = fopen(path.c_str(), "wb");
    char head[80] = {0};
    fwrite(head, 1, 80, o);
    unsigned n = unsigned(2 * rows * cols);
    fwrite(&n, 4, 1, o);
    for (int i = 0; i < rows; i++)
        for (int j = 0; j < cols; j++) {
            // The first three floats are the normal and stay zero; the corners fill floats 3 to
            // 11.
            float rec[12] = {0};
            const int corners[2][3][2] = {{{0, 0}, {1, 0}, {0, 1}}, {{0, 1}, {1, 0}, {1, 1}}};
            for (const auto &tri : corners) {
                // The column wraps, so cell 149 takes its right edge from column 0 and the seam's
                // coordinates match exactly.
                for (int q = 0; q < 3; q++)
                    at(i + tri[q][0], (j + tri[q][1]) % cols, rec + 3 + 3 * q);
                fwrite(rec, 4, 12, o);
                fwrite("\0", 1, 2, o);  // attribute bytes
            }
        }
    fclose(o);
}

void setup() {
    if (!folder.empty())
        return;
    char d[] = "/tmp/flatspin-thumb-bench-XXXXXX";
    folder = mkdtemp(d);
    stl = folder + "/sphere.stl";
    write_stl(stl, 70, 150);
}

void BM_thumbnailer(benchmark::State &state) {
    setup();
    std::string out = folder + "/thumb.png", size = std::to_string(state.range(0));
    std::vector<std::string> a = {RECORD_BIN, "--thumbnail", out, "--size", size, "--", stl};
    // These pointers lead into the strings of a, which must stay unchanged while children are
    // spawned.
    std::vector<char *> argv;
    for (std::string &s : a)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    std::string said = folder + "/stderr";  // the simplification note
    posix_spawn_file_actions_addopen(&fa, 2, said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    for (auto _ : state) {
        pid_t pid;
        int st = -1;
        // Waiting for the exit inside the loop makes one iteration span the child's whole life.
        if (posix_spawn(&pid, RECORD_BIN, &fa, nullptr, argv.data(), environ) != 0 || waitpid(pid, &st, 0) < 0 ||
            !WIFEXITED(st) || WEXITSTATUS(st) != 0) {
            state.SkipWithError("flatspin-record failed");
            break;
        }
    }
    posix_spawn_file_actions_destroy(&fa);
    struct stat s{};
    stat(stl.c_str(), &s);
    state.counters["stl_bytes"] = double(s.st_size);
}
BENCHMARK(BM_thumbnailer)->Arg(128)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_convert(benchmark::State &state) {
    setup();
    conv_opts o;
    o.quiet = true;
    std::vector<unsigned char> img;
    std::string err;
    for (auto _ : state)
        if (!convert_file(stl, o, &img, &err)) {
            state.SkipWithError(err.c_str());
            break;
        }
}
BENCHMARK(BM_convert)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Empty when a filter selected no benchmark, so there is nothing to remove.
    if (!folder.empty())
        std::filesystem::remove_all(folder);
    return 0;
}
