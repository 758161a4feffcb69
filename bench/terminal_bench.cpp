// terminal_bench.cpp -- the terminal renderer on pictures recorded from a spinning model:
// bytes written and CPU time per picture, drawing only what changed against drawing every
// cell of every picture.
#include "flatspin.h"
#include "headless.h"
#include "terminal.h"

#include <benchmark/benchmark.h>
#include <string>
#include <vector>

namespace {

struct picture {
    std::vector<uint8_t> mem, dac;
};

std::vector<picture> pictures;

void keep(long, const uint8_t *mem, const uint8_t *dac) {
    pictures.push_back({std::vector<uint8_t>(mem, mem + 64000), std::vector<uint8_t>(dac, dac + 768)});
}

// 144 pictures (two turns of 360 degrees at 5 degrees a picture) of a model on the headless machine.
const std::vector<picture> &record(const char *model) {
    static std::string which;
    if (which != model) {
        which = model;
        pictures.clear();
        pc_reset();
        pc_opt.clock = 4242;
        pc_opt.clock_set = true;
        pc_opt.keys_after_frames = 144;
        std::string path = std::string(MODELS_DIR) + "/" + model;
        char *argv[] = {(char *)"flatspin", path.data(), nullptr};
        pc_run(headless_presenter(keep), fs_main, 2, argv);
    }
    return pictures;
}

void render(benchmark::State &st, const char *model, term_look look, bool full) {
    const std::vector<picture> &pics = record(model);
    if (pics.empty()) {
        st.SkipWithError("no pictures recorded");
        return;
    }
    int cols = int(st.range(0)), rows = int(st.range(1));
    term_pic *t = pic_new(cols, rows, look);
    std::string out;
    size_t k = 0;
    double bytes = 0, n = 0;
    pic_draw(t, pics[0].mem.data(), pics[0].dac.data(), true, out);  // the screen as it starts
    for (auto _ : st) {
        k = (k + 1) % pics.size();
        out.clear();
        pic_draw(t, pics[k].mem.data(), pics[k].dac.data(), full, out);
        bytes += double(out.size());
        n++;
        benchmark::DoNotOptimize(out.data());
    }
    pic_free(t);
    st.counters["bytes_per_picture"] = bytes / n;
}

#define TERM_BENCH(name, model, look, full)                                                  \
    BENCHMARK_CAPTURE(render, name, model, look, full)                                       \
        ->Args({80, 24})->Args({200, 60})->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)

TERM_BENCH(torus_truecolor_changes, "torus.bin", look_truecolor, false);
TERM_BENCH(torus_truecolor_full, "torus.bin", look_truecolor, true);
TERM_BENCH(torus_240_changes, "torus.bin", look_240, false);
TERM_BENCH(torus_240_full, "torus.bin", look_240, true);
TERM_BENCH(cube_truecolor_changes, "cube.bin", look_truecolor, false);
TERM_BENCH(cube_truecolor_full, "cube.bin", look_truecolor, true);

}  // namespace

BENCHMARK_MAIN();
