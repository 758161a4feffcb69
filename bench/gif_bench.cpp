// gif_bench.cpp -- the recorder's GIF and PNG writers on the pictures of a recording: time and
// bytes, and gifsicle -O3 over the same GIF and optipng -o2 over the same PNG frames (their
// bytes and time) when those are installed; the PNG frames' CPU beside the GIF's in one run, and
// as the recorder codes them, a thread each.
//
// Models: the bundled torus and knot, and FLATSPIN_GIF_MODEL (any model file) when set; each
// at three clock seeds, 72 pictures, as flatspin-record makes them.
#include "flatspin.h"
#include "headless.h"
#include "recorded.h"
#include "image_out.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <deque>
#include <future>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The pictures the recorder sees for model at this clock.
std::vector<picture> record(const std::string &model, uint32_t clock, long frames) {
    return record_pictures(model, clock, frames);
}

// Writes the GIF of pics into path; returns its size in bytes.
long write_gif(const std::vector<picture> &pics, const std::string &path, int k) {
    FILE *f = fopen(path.c_str(), "wb");
    std::string err;
    gif_writer *g = gif_open(f, k, 2, &err);
    for (auto &p : pics)
        gif_frame(g, p.mem.data(), p.dac.data(), &err);
    gif_close(g, &err);
    long n = ftell(f);
    fclose(f);
    return n;
}

// CPU seconds used so far by this process's threads (self) or its waited-for children.
double cpu_seconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

std::string scratch(const std::string &name) { return "/tmp/flatspin-bench-" + std::to_string(getpid()) + "-" + name; }

void bm_write(benchmark::State &st, std::string model, uint32_t clock, int k) {
    auto pics = record(model, clock, 72);
    std::string out = scratch("ours.gif");
    long bytes = 0;
    double cpu0 = cpu_seconds(RUSAGE_SELF);
    for (auto _ : st)
        bytes = write_gif(pics, out, k);
    // All threads' CPU time per GIF: what the writing costs whatever the cores at hand.
    st.counters["cpu_ms"] = 1e3 * (cpu_seconds(RUSAGE_SELF) - cpu0) / double(st.iterations());
    st.counters["bytes"] = double(bytes);
    st.counters["frames"] = double(pics.size());
    st.SetItemsProcessed(st.iterations() * long(pics.size()));
    unlink(out.c_str());
}

// gifsicle -O3 over the recorder's own GIF of the same pictures: its output's bytes and its
// time for the pass.
void bm_gifsicle(benchmark::State &st, std::string model, uint32_t clock, int k) {
    if (system("test -n \"$(command -v gifsicle)\"") != 0) {
        st.SkipWithError("gifsicle is not installed");
        return;
    }
    auto pics = record(model, clock, 72);
    std::string in = scratch("in.gif"), out = scratch("o3.gif");
    write_gif(pics, in, k);
    double cpu0 = cpu_seconds(RUSAGE_CHILDREN);
    for (auto _ : st) {
        pid_t pid = fork();
        if (pid == 0) {
            execlp("gifsicle", "gifsicle", "-O3", in.c_str(), "-o", out.c_str(), (char *)nullptr);
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
    }
    st.counters["cpu_ms"] = 1e3 * (cpu_seconds(RUSAGE_CHILDREN) - cpu0) / double(st.iterations());
    struct stat s{};
    stat(out.c_str(), &s);
    st.counters["bytes"] = double(s.st_size);
    unlink(in.c_str());
    unlink(out.c_str());
}

// The recorder's PNG frames of the same pictures: time and bytes of all of them.
void bm_png(benchmark::State &st, std::string model, uint32_t clock) {
    auto pics = record(model, clock, 72);
    std::vector<uint8_t> png;
    long bytes = 0;
    double cpu0 = cpu_seconds(RUSAGE_SELF);
    for (auto _ : st) {
        bytes = 0;
        for (auto &p : pics) {
            png_encode(p.mem.data(), p.dac.data(), png);
            bytes += long(png.size());
        }
    }
    st.counters["cpu_ms"] = 1e3 * (cpu_seconds(RUSAGE_SELF) - cpu0) / double(st.iterations());
    st.counters["bytes"] = double(bytes);
    st.SetItemsProcessed(st.iterations() * long(pics.size()));
}

// The PNG frames' CPU beside the GIF's, frame for frame, in the same iterations: each iteration
// writes the GIF of the pictures (all its threads' CPU) and then their PNG frames, so both meet
// the same load; ms a frame of each, and their ratio.
void bm_png_gif(benchmark::State &st, std::string model, uint32_t clock) {
    auto pics = record(model, clock, 72);
    std::string out = scratch("ours.gif");
    std::vector<uint8_t> png;
    double gif_s = 0, png_s = 0;
    for (auto _ : st) {
        double t0 = cpu_seconds(RUSAGE_SELF);
        write_gif(pics, out, 1);
        double t1 = cpu_seconds(RUSAGE_SELF);
        for (auto &p : pics)
            png_encode(p.mem.data(), p.dac.data(), png);
        gif_s += t1 - t0;
        png_s += cpu_seconds(RUSAGE_SELF) - t1;
    }
    // The PNG frames as the recorder codes them: each on a thread of its own, at most four at once.
    double async_s = 0;
    for (int k = 0; k < 3; k++) {
        double t0 = cpu_seconds(RUSAGE_SELF);
        std::deque<std::future<size_t>> coding;
        for (auto &p : pics) {
            if (coding.size() == 4)
                coding.front().get(), coding.pop_front();
            coding.push_back(std::async(std::launch::async, [&p] {
                std::vector<uint8_t> one;
                png_encode(p.mem.data(), p.dac.data(), one);
                return one.size();
            }));
        }
        for (auto &c : coding)
            c.get();
        async_s += cpu_seconds(RUSAGE_SELF) - t0;
    }
    double frames = double(st.iterations()) * double(pics.size());
    st.counters["png_threads_ms_frame"] = 1e3 * async_s / (3.0 * double(pics.size()));
    st.counters["gif_ms_frame"] = 1e3 * gif_s / frames;
    st.counters["png_ms_frame"] = 1e3 * png_s / frames;
    st.counters["png_over_gif"] = gif_s > 0 ? png_s / gif_s : 0;
    unlink(out.c_str());
}

// optipng -o2 over the recorder's PNG frames: its bytes, to be no fewer than the recorder's,
// and the frames it made smaller (none wanted).
void bm_optipng(benchmark::State &st, std::string model, uint32_t clock) {
    if (system("test -n \"$(command -v optipng)\"") != 0) {
        st.SkipWithError("optipng is not installed");
        return;
    }
    auto pics = record(model, clock, 72);
    std::string dir = scratch("png");
    mkdir(dir.c_str(), 0700);
    std::vector<std::string> names;
    std::vector<uint8_t> png;
    for (size_t k = 0; k < pics.size(); k++) {
        names.push_back(dir + "/f" + std::to_string(k) + ".png");
        png_encode(pics[k].mem.data(), pics[k].dac.data(), png);
        FILE *f = fopen(names.back().c_str(), "wb");
        fwrite(png.data(), 1, png.size(), f);
        fclose(f);
    }
    double cpu0 = cpu_seconds(RUSAGE_CHILDREN);
    long bytes = 0, smaller = 0;
    for (auto _ : st) {
        bytes = 0, smaller = 0;
        for (const std::string &n : names) {
            std::string out = n + ".o2";
            pid_t pid = fork();
            if (pid == 0) {
                execlp("optipng", "optipng", "-quiet", "-o2", "-out", out.c_str(), n.c_str(), (char *)nullptr);
                _exit(127);
            }
            int status = 0;
            waitpid(pid, &status, 0);
            struct stat s{}, ours{};
            stat(out.c_str(), &s);
            stat(n.c_str(), &ours);
            bytes += s.st_size;
            smaller += s.st_size < ours.st_size;
            unlink(out.c_str());
        }
    }
    st.counters["cpu_ms"] = 1e3 * (cpu_seconds(RUSAGE_CHILDREN) - cpu0) / double(st.iterations());
    st.counters["bytes"] = double(bytes);
    st.counters["smaller_frames"] = double(smaller);
    for (const std::string &n : names)
        unlink(n.c_str());
    rmdir(dir.c_str());
}

// The program's own pictures alone, with no writer: what a recording costs without output.
void bm_frames(benchmark::State &st, std::string model, uint32_t clock) {
    for (auto _ : st)
        benchmark::DoNotOptimize(record(model, clock, 72).size());
    st.SetItemsProcessed(st.iterations() * 72);
}

int reg = [] {
    std::vector<std::pair<std::string, std::string>> models = {{"torus", MODELS_DIR "/torus.bin"},
                                                               {"knot", MODELS_DIR "/knot.bin"}};
    if (const char *m = getenv("FLATSPIN_GIF_MODEL"))
        models.insert(models.begin(), {"model", m});
    for (auto &[name, path] : models) {
        benchmark::RegisterBenchmark(("frames/" + name).c_str(), bm_frames, path, 1u)->Unit(benchmark::kMillisecond);
        for (uint32_t seed : {1u, 1000u, 123456u}) {
            std::string tag = name + "/seed:" + std::to_string(seed);
            benchmark::RegisterBenchmark(("gif_write/" + tag).c_str(), bm_write, path, seed, 1)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("gifsicle_O3/" + tag).c_str(), bm_gifsicle, path, seed, 1)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(5);
            benchmark::RegisterBenchmark(("png_write/" + tag).c_str(), bm_png, path, seed)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("png_vs_gif/" + tag).c_str(), bm_png_gif, path, seed)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("optipng_o2/" + tag).c_str(), bm_optipng, path, seed)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
        }
        benchmark::RegisterBenchmark(("gif_write_scale3/" + name).c_str(), bm_write, path, 1u, 3)
            ->Unit(benchmark::kMillisecond);
    }
    return 0;
}();

}  // namespace

BENCHMARK_MAIN();
