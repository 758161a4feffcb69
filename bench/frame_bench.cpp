// frame_bench.cpp -- one whole frame (normals, face pass, copy, clear, turn) on a model at the
// format's limit and on a cube, and the filler alone on large triangles; fast and literal.
#include "flatspin.h"
#include "tri_literal.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <vector>

void draw_literal();  // the face pass built to fill through tri_literal

namespace {

std::vector<float> image;
std::vector<float> normals;
std::vector<int16_t> keys, order;
std::vector<unsigned char> back(64000), screen(64000);

// A torus of nu x nv vertices and 2 nu nv faces, wound outward.
std::vector<float> torus(int nu, int nv, float R, float r) {
    std::vector<float> f = {float(nu * nv)};
    const double pi = std::acos(-1.0);
    for (int i = 0; i < nu; i++)
        for (int j = 0; j < nv; j++) {
            double u = 2 * pi * i / nu, w = 2 * pi * j / nv;
            f.push_back(float((R + r * std::cos(w)) * std::cos(u)));
            f.push_back(float((R + r * std::cos(w)) * std::sin(u)));
            f.push_back(float(r * std::sin(w)));
        }
    f.push_back(float(2 * nu * nv));
    for (int i = 0; i < nu; i++)
        for (int j = 0; j < nv; j++) {
            int a = i * nv + j, b = ((i + 1) % nu) * nv + j, c = ((i + 1) % nu) * nv + (j + 1) % nv,
                d = i * nv + (j + 1) % nv;
            f.insert(f.end(), {float(a), float(c), float(b), float(a), float(d), float(c)});
        }
    return f;
}

std::vector<float> cube() {
    std::vector<float> f = {8};
    for (int i = 0; i < 8; i++)
        f.insert(f.end(), {i & 1 ? 50.f : -50.f, i & 2 ? 50.f : -50.f, i & 4 ? 50.f : -50.f});
    f.push_back(12);
    const int q[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (auto &k : q)
        f.insert(f.end(), {float(k[0]), float(k[1]), float(k[2]), float(k[0]), float(k[2]), float(k[3])});
    return f;
}

// The program's tables for this model, as start-up leaves them.
void load(std::vector<float> img) {
    image = std::move(img);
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

template <void (*pass)()>
void frame(benchmark::State &st, std::vector<float> (*model)()) {
    load(model());
    for (auto _ : st) {
        create_norm();
        pass();
        cls();
        clear_vb();
        for (int32_t j = 0; j < int32_t(num); j++)
            prod(&ver[3 * j], matrix);
        benchmark::DoNotOptimize(screen.data());
    }
    st.counters["faces"] = num_f;
    st.counters["vertices"] = num;
}

std::vector<float> limit_model() { return torus(52, 35, 60, 30); }

void BM_frame_limit_fast(benchmark::State &st) { frame<draw>(st, limit_model); }
void BM_frame_limit_literal(benchmark::State &st) { frame<draw_literal>(st, limit_model); }
void BM_frame_cube_fast(benchmark::State &st) { frame<draw>(st, cube); }
void BM_frame_cube_literal(benchmark::State &st) { frame<draw_literal>(st, cube); }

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
void BM_triangle_large_fast(benchmark::State &st) { big<triangle>(st); }
void BM_triangle_large_literal(benchmark::State &st) { big<tri_literal>(st); }

}  // namespace

BENCHMARK(BM_frame_limit_fast)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_frame_limit_literal)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_frame_cube_fast)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_frame_cube_literal)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_triangle_large_fast)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_triangle_large_literal)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
