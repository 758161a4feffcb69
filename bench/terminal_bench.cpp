// terminal_bench.cpp -- the terminal renderer on pictures recorded from a spinning model:
// bytes written and CPU time per picture, drawing only what changed against drawing every
// cell of every picture.
#include "flatspin.h"
#include "headless.h"
#include "terminal.h"

#include <benchmark/benchmark.h>
#include <chafa.h>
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

// The plain way for comparison: chafa's whole canvas drawn and printed for every picture,
// configured as the renderer configures its cells.
void chafa_whole(benchmark::State &st, const char *model, bool truecolor) {
    const std::vector<picture> &pics = record(model);
    term_box b = term_fit(int(st.range(0)), int(st.range(1)));
    chafa_set_n_threads(1);
    ChafaSymbolMap *map = chafa_symbol_map_new();
    chafa_symbol_map_add_by_tags(map, ChafaSymbolTags(CHAFA_SYMBOL_TAG_BLOCK | CHAFA_SYMBOL_TAG_SPACE));
    ChafaCanvasConfig *cfg = chafa_canvas_config_new();
    chafa_canvas_config_set_geometry(cfg, b.cols, b.rows);
    chafa_canvas_config_set_canvas_mode(cfg, truecolor ? CHAFA_CANVAS_MODE_TRUECOLOR : CHAFA_CANVAS_MODE_INDEXED_240);
    chafa_canvas_config_set_symbol_map(cfg, map);
    chafa_canvas_config_set_dither_mode(cfg, CHAFA_DITHER_MODE_NONE);
    chafa_canvas_config_set_preprocessing_enabled(cfg, FALSE);
    chafa_canvas_config_set_color_extractor(cfg, CHAFA_COLOR_EXTRACTOR_MEDIAN);
    chafa_canvas_config_set_work_factor(cfg, 0.1f);
    ChafaCanvas *cv = chafa_canvas_new(cfg);
    const char *env[] = {truecolor ? "TERM=xterm-256color" : "TERM=screen-256color", nullptr};
    ChafaTermInfo *ti = chafa_term_db_detect(chafa_term_db_get_default(), (char **)env);
    std::vector<uint8_t> rgba(64000 * 4);
    size_t k = 0;
    double bytes = 0, n = 0;
    for (auto _ : st) {
        k = (k + 1) % pics.size();
        const picture &p = pics[k];
        for (int i = 0; i < 64000; i++)
            for (int c = 0; c < 3; c++)
                rgba[4 * i + c] = dac8(p.dac[3 * p.mem[i] + c]);
        for (int i = 0; i < 64000; i++)
            rgba[4 * i + 3] = 255;
        chafa_canvas_draw_all_pixels(cv, CHAFA_PIXEL_RGBA8_UNASSOCIATED, rgba.data(), 320, 200, 1280);
        GString *s = chafa_canvas_print(cv, ti);
        bytes += double(s->len);
        n++;
        g_string_free(s, TRUE);
    }
    st.counters["bytes_per_picture"] = bytes / n;
    chafa_term_info_unref(ti);
    chafa_canvas_unref(cv);
    chafa_canvas_config_unref(cfg);
    chafa_symbol_map_unref(map);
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

BENCHMARK_CAPTURE(chafa_whole, torus_truecolor, "torus.bin", true)
    ->Args({80, 24})->Args({200, 60})->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(chafa_whole, torus_240, "torus.bin", false)
    ->Args({80, 24})->Args({200, 60})->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(chafa_whole, cube_truecolor, "cube.bin", true)
    ->Args({80, 24})->Args({200, 60})->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
