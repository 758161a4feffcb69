// frame_bench.cpp -- one whole frame (normals, face pass, copy, clear, turn) of the program and
// of the literal steps, side by side in one run, on models at the format's limit (a torus,
// the bundled knot, a sphere) and on the cube; each stage's time per frame as a counter; then
// the filler alone on large triangles. Ends with the literal / fast ratio of every model. The
// baseline rows run the fast path in the lanes every x86-64 has, where this one has wider.
#include "core_literal.h"
#include "fast.h"
#include "pc.h"
#include "flatspin.h"
#include "seeds.h"
#include "tri_literal.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

std::vector<float> image;
std::vector<float> normals;
std::vector<int16_t> keys, order;
std::vector<unsigned char> back(scr_bytes), screen(scr_bytes);

std::vector<float> floats(const bytes &b) {
    std::vector<float> f(b.size() / 4);
    memcpy(f.data(), b.data(), f.size() * 4);
    return f;
}

bytes bundled(const char *name) {
    std::ifstream in(std::string(MODELS_DIR) + "/" + name + ".bin", std::ios::binary);
    bytes b((std::istreambuf_iterator<char>(in)), {});
    if (b.empty()) {
        fprintf(stderr, "frame_bench: no bundled model %s in %s\n", name, MODELS_DIR);
        exit(1);
    }
    return b;
}

// The program's tables for this model, as start-up leaves them.
void load(const bytes &file) {
    image = floats(file);
    p = image.data();
    locate();
    normals.assign(size_t(3 * num_f), 0);
    keys.assign(size_t(num_f), 0);
    order.assign(size_t(num_f), 0);
    nrm = normals.data();
    p_z = keys.data();
    iz = order.data();
    vb = back.data();
    rb = screen.data();
    float z[3] = {3, -7, 2};
    axis(z);
    n_mat();
}

// Each stage's time, summed over the frames.
enum stage { s_normals, s_keys, s_sort, s_paint, s_fill, s_copy, s_spin, stages };
const char *stage_name[stages] = {"normals", "keys", "sort", "paint", "fill", "copy+clear", "spin"};
double spent[stages];
std::chrono::steady_clock::time_point mark;

inline void lap(stage s) {
    auto now = std::chrono::steady_clock::now();
    spent[s] += std::chrono::duration<double, std::micro>(now - mark).count();
    mark = now;
}

// The literal paint pass hands its triangles to this list, which the fill stage then fills.
struct tri {
    int16_t c[6];
    unsigned char col;
};
std::vector<tri> tris;
void keep(int16_t x1, int16_t y1, int16_t x2, int16_t y2, int16_t x3, int16_t y3, unsigned char col) {
    tris.push_back({{x1, y1, x2, y2, x3, y3}, col});
}

// create_norm also makes each face's depth key, screen corners and shade from the corners it
// gathers for the normal: that work counts under normals. keys is then the copy of the keys
// and the reset of the draw order, paint the list of faces to fill in painting order.
void frame_fast() {
    create_norm();
    lap(s_normals);
    key_pass();
    lap(s_keys);
    qsrt(p_z, 0, int16_t(num_f - 1));
    lap(s_sort);
    corner_pass();
    lap(s_paint);
    fill_pass();
    lap(s_fill);
}

void frame_literal() {
    create_norm_literal();
    lap(s_normals);
    key_literal();
    lap(s_keys);
    qsrt_literal(p_z, 0, int16_t(num_f - 1));
    lap(s_sort);
    tris.clear();
    paint_literal(keep);
    lap(s_paint);
    for (const tri &t : tris)
        tri_literal(t.c[0], t.c[1], t.c[2], t.c[3], t.c[4], t.c[5], t.col);
    lap(s_fill);
}

// fast, or the literal steps; base: the fast path in the baseline's lanes, where the
// processor has wider ones.
void frame(benchmark::State &st, const bytes &model, bool fast, bool base = false) {
    lanes_base = base;
    load(model);
    tris.reserve(size_t(num_f));
    memset(spent, 0, sizeof spent);
    for (auto _ : st) {
        mark = std::chrono::steady_clock::now();
        if (fast)
            frame_fast();
        else
            frame_literal();
        cls();
        clear_vb();
        lap(s_copy);
        if (fast) {
            prod_all(ver, int32_t(num), matrix);
        } else {
            for (int32_t j = 0; j < int32_t(num); j++)
                prod(&ver[3 * j], matrix);
        }
        lap(s_spin);
        benchmark::DoNotOptimize(screen.data());
    }
    for (int s = 0; s < stages; s++)
        st.counters[stage_name[s]] = spent[s] / double(st.iterations());
    st.counters["faces"] = num_f;
    lanes_base = false;
}

// Large triangles: one covering most of the screen, one crossing it from far outside.
template <void (*fill)(int16_t, int16_t, int16_t, int16_t, int16_t, int16_t, unsigned char)>
void big(benchmark::State &st) {
    vb = back.data();
    for (auto _ : st) {
        fill(5, 3, 318, 100, 20, 198, 200);
        fill(-300, -50, 700, 120, 40, 400, 100);
        benchmark::DoNotOptimize(back.data());
    }
}

// The tables of 16 frames of a model spread over a whole turn, the filler's triangles of each.
struct sample {
    std::vector<int16_t> keys, order;
    std::vector<tri> tris;
};
std::vector<sample> samples(const bytes &model) {
    load(model);
    std::vector<sample> out;
    for (int k = 0; k < 16 * 5; k++) {
        if (k % 5 == 0) {
            create_norm_literal();
            key_literal();
            sample s{keys, order, {}};
            qsrt_literal(p_z, 0, int16_t(num_f - 1));
            tris.clear();
            paint_literal(keep);
            s.tris = tris;
            out.push_back(std::move(s));
        }
        for (int32_t j = 0; j < int32_t(num); j++)
            prod(&ver[3 * j], matrix);
    }
    return out;
}

// The filler alone on the triangles of those frames.
template <void (*fill)(int16_t, int16_t, int16_t, int16_t, int16_t, int16_t, unsigned char)>
void fill_only(benchmark::State &st, const bytes &model) {
    std::vector<sample> s = samples(model);
    size_t k = 0;
    for (auto _ : st) {
        for (const tri &t : s[k].tris)
            fill(t.c[0], t.c[1], t.c[2], t.c[3], t.c[4], t.c[5], t.col);
        k = (k + 1) % s.size();
        benchmark::DoNotOptimize(back.data());
    }
}

// The sort alone on the keys of those frames.
template <void (*sort)(int16_t *, int16_t, int16_t)>
void sort_only(benchmark::State &st, const bytes &model) {
    std::vector<sample> s = samples(model);
    size_t k = 0;
    for (auto _ : st) {
        memcpy(keys.data(), s[k].keys.data(), keys.size() * 2);
        memcpy(order.data(), s[k].order.data(), order.size() * 2);
        sort(p_z, 0, int16_t(num_f - 1));
        k = (k + 1) % s.size();
        benchmark::DoNotOptimize(order.data());
    }
}

// The console's report, and after it the literal / fast ratio of each model's frame in CPU
// time (the medians when the run has repetitions), which a busy machine disturbs least.
struct ratio_reporter : benchmark::ConsoleReporter {
    std::map<std::string, double> t;
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            std::string n = r.benchmark_name();
            bool agg = r.run_type == Run::RT_Aggregate;
            if (agg && r.aggregate_name != "median")
                continue;
            if (agg)
                n = n.substr(0, n.rfind('_'));
            if (agg || !t.count(n))
                t[n] = r.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto &[name, v] : t) {
            size_t k = name.rfind("/fast");
            if (k == std::string::npos)
                continue;
            std::string lit = name.substr(0, k) + "/literal";
            if (t.count(lit))
                printf("%-28s literal / fast = %.2f\n", name.substr(0, k).c_str(), t[lit] / v);
        }
    }
};

}  // namespace

int main(int argc, char **argv) {
    static const bytes torus = limit_model(), knot = bundled("knot"), sphere = limit_sphere(), cube = cube_file();
    struct {
        const char *name;
        const bytes *file;
    } models[] = {{"torus_limit", &torus}, {"knot", &knot}, {"sphere_limit", &sphere}, {"cube", &cube}};
    for (auto &m : models) {
        const bytes *f = m.file;
        benchmark::RegisterBenchmark((std::string("frame/") + m.name + "/fast").c_str(),
                                     [f](benchmark::State &st) { frame(st, *f, true); })
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((std::string("frame/") + m.name + "/literal").c_str(),
                                     [f](benchmark::State &st) { frame(st, *f, false); })
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((std::string("frame/") + m.name + "/baseline").c_str(),
                                     [f](benchmark::State &st) { frame(st, *f, true, true); })
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("fill/torus_limit/fast", [](benchmark::State &st) { fill_only<triangle>(st, torus); })
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("fill/torus_limit/literal",
                                 [](benchmark::State &st) { fill_only<tri_literal>(st, torus); })
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("fill/sphere_limit/fast", [](benchmark::State &st) { fill_only<triangle>(st, sphere); })
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("fill/sphere_limit/literal",
                                 [](benchmark::State &st) { fill_only<tri_literal>(st, sphere); })
        ->Unit(benchmark::kMicrosecond);
    for (int k = 0; k < 3; k++) {  // the sort alone on the three models at the limit
        const bytes *f = models[k].file;
        benchmark::RegisterBenchmark((std::string("sort/") + models[k].name + "/fast").c_str(),
                                     [f](benchmark::State &st) { sort_only<qsrt>(st, *f); })
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((std::string("sort/") + models[k].name + "/literal").c_str(),
                                     [f](benchmark::State &st) { sort_only<qsrt_literal>(st, *f); })
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("triangle_large/fast", big<triangle>)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("triangle_large/literal", big<tri_literal>)->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    ratio_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    benchmark::Shutdown();
    return 0;
}
