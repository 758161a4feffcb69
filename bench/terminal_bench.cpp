// terminal_bench.cpp -- the terminal renderer on pictures recorded from every bundled model
// spinning and from a sphere at the model format's limit: bytes written and CPU time per
// picture in each look, drawing only what changed against drawing every cell of every
// picture, and chafa printing the whole canvas for comparison.
#include "flatspin.h"
#include "headless.h"
#include "recorded.h"
#include "kit.h"
#include "terminal.h"

#include <benchmark/benchmark.h>
#include <chafa.h>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {


// A sphere of 60 x 30 quads (the poles' rows as triangles): 1,802 vertices and 3,600 faces,
// a file of 64,832 bytes, just under the format's 64 KiB.
std::vector<unsigned char> limit_sphere() {
    const int nu = 60, nv = 30;
    const double pi = std::acos(-1.0), r = 90;
    std::vector<float> f = {float(nu * (nv - 1) + 2)};
    f.insert(f.end(), {0.f, float(r), 0.f});
    for (int j = 1; j < nv; j++)
        for (int i = 0; i < nu; i++) {
            double th = pi * j / nv, ph = 2 * pi * i / nu;
            f.insert(f.end(), {float(r * std::sin(th) * std::cos(ph)), float(r * std::cos(th)),
                               float(r * std::sin(th) * std::sin(ph))});
        }
    f.insert(f.end(), {0.f, float(-r), 0.f});
    int south = nu * (nv - 1) + 1;
    auto at = [&](int j, int i) { return float(1 + (j - 1) * nu + (i % nu)); };
    std::vector<float> faces;
    for (int i = 0; i < nu; i++) {
        faces.insert(faces.end(), {0.f, at(1, i), at(1, i + 1)});
        for (int j = 1; j + 1 < nv; j++) {
            faces.insert(faces.end(), {at(j, i), at(j + 1, i), at(j + 1, i + 1)});
            faces.insert(faces.end(), {at(j, i), at(j + 1, i + 1), at(j, i + 1)});
        }
        faces.insert(faces.end(), {at(nv - 1, i), float(south), at(nv - 1, i + 1)});
    }
    f.push_back(float(faces.size() / 3));
    f.insert(f.end(), faces.begin(), faces.end());
    std::vector<unsigned char> b(f.size() * 4);
    memcpy(b.data(), f.data(), b.size());
    return b;
}

// 144 pictures (two turns of 360 degrees at 5 degrees a picture) of a model on the headless
// machine: a bundled model by file name, or "limit" for the sphere at the format's limit.
const std::vector<picture> &record(const char *model) {
    static std::string which;
    static std::vector<picture> pictures;
    if (which != model) {
        which = model;
        pictures = which == "limit" ? record_pictures("limit-sphere.bin", 4242, 144, limit_sphere())
                                    : record_pictures(std::string(MODELS_DIR) + "/" + model, 4242, 144);
    }
    return pictures;
}

// The terminal of the goals: 200 x 60 cells of 9 x 18 pixels (1800 x 1080); also 80 x 24
// cells of unknown size.
void sizes(benchmark::internal::Benchmark *b) {
    b->Args({200, 60, 9, 18})->Args({80, 24, 0, 0});
    b->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
}

// A running viewer: the renderer has drawn the model's turn once before (it keeps what chafa
// answered for the blocks it met), then draws the pictures again in turn.
void render(benchmark::State &st, const char *model, term_look look, bool full) {
    const std::vector<picture> &pics = record(model);
    if (pics.empty()) {
        st.SkipWithError("no pictures recorded");
        return;
    }
    term_pic *t = pic_new(int(st.range(0)), int(st.range(1)), look, int(st.range(2)), int(st.range(3)));
    std::string out;
    size_t k = 0;
    double bytes = 0, n = 0;
    for (size_t i = 0; i < pics.size(); i++) {
        out.clear();
        pic_draw(t, pics[i].mem.data(), pics[i].dac.data(), i == 0, out);
    }
    k = pics.size() - 1;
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

// The first turn of the viewer: a new renderer every 72 pictures (a turn), so every block
// of the turn is met for the first time.
void first_turn(benchmark::State &st, const char *model, term_look look) {
    const std::vector<picture> &pics = record(model);
    if (pics.size() < 72) {
        st.SkipWithError("no pictures recorded");
        return;
    }
    int cols = int(st.range(0)), rows = int(st.range(1)), cw = int(st.range(2)), ch = int(st.range(3));
    term_pic *t = nullptr;
    std::string out;
    size_t k = 71;
    double bytes = 0, n = 0;
    for (auto _ : st) {
        k = (k + 1) % 72;
        if (k == 0) {
            st.PauseTiming();
            pic_free(t);
            t = pic_new(cols, rows, look, cw, ch);
            out.clear();
            pic_draw(t, pics[0].mem.data(), pics[0].dac.data(), true, out);
            st.ResumeTiming();
            continue;
        }
        out.clear();
        pic_draw(t, pics[k].mem.data(), pics[k].dac.data(), false, out);
        bytes += double(out.size());
        n++;
    }
    pic_free(t);
    st.counters["bytes_per_picture"] = n ? bytes / n : 0;
}

// The plain way for comparison: chafa's whole canvas drawn and printed for every picture,
// configured as the renderer configures its cells.
void chafa_whole(benchmark::State &st, const char *model, bool truecolor) {
    const std::vector<picture> &pics = record(model);
    term_box b = term_fit(int(st.range(0)), int(st.range(1)), int(st.range(2)), int(st.range(3)));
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

// Every model in every look, drawing the changes, and its first turn in block symbols; the
// torus also drawing every cell.
#define TERM_LOOKS(name, model)                                                                    \
    BENCHMARK_CAPTURE(render, name##_truecolor, model, look_truecolor, false)->Apply(sizes);     \
    BENCHMARK_CAPTURE(render, name##_240, model, look_240, false)->Apply(sizes);                 \
    BENCHMARK_CAPTURE(render, name##_kitty, model, look_kitty, false)->Apply(sizes);             \
    BENCHMARK_CAPTURE(render, name##_sixel, model, look_sixel, false)->Apply(sizes);             \
    BENCHMARK_CAPTURE(first_turn, name##_truecolor, model, look_truecolor)->Apply(sizes);        \
    BENCHMARK_CAPTURE(first_turn, name##_240, model, look_240)->Apply(sizes)

TERM_LOOKS(cube, "cube.bin");
TERM_LOOKS(icosphere, "icosphere.bin");
TERM_LOOKS(torus, "torus.bin");
TERM_LOOKS(knot, "knot.bin");
TERM_LOOKS(gem, "gem.bin");
TERM_LOOKS(star, "star.bin");
TERM_LOOKS(jack, "jack.bin");
TERM_LOOKS(limit_sphere, "limit");

BENCHMARK_CAPTURE(render, torus_truecolor_full, "torus.bin", look_truecolor, true)->Apply(sizes);
BENCHMARK_CAPTURE(render, torus_240_full, "torus.bin", look_240, true)->Apply(sizes);
BENCHMARK_CAPTURE(chafa_whole, torus_truecolor, "torus.bin", true)->Apply(sizes);
BENCHMARK_CAPTURE(chafa_whole, torus_240, "torus.bin", false)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
