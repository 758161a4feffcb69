// convert_bench.cpp -- convert_file, the converter's whole job, on large meshes of the usual
// formats, each written once into a temporary folder: a lumpy sphere of rows x cols quads.
// Every input below 1 GB should convert within 10 s on one core. Then shapes that make some
// simplifications slow or large (time growing with the square of their size; a cell kept for
// every speck), as files of up to 100 MB: each must be converted or refused within 10 s of
// CPU (cpu_s counts the reader's child too). Each conversion runs in a fresh process of its
// own: peak_MiB is its peak resident memory, the reader's child included, and spare_MiB what
// is left of the input's size plus 256 MiB, the most it may take (negative: over).
#include "convert_lib.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Set by main before a benchmark runs; convert builds its input paths from it.
std::string folder;

void write_sphere(const std::string &path, const std::string &kind, int rows, int cols) {
    std::vector<float> p;
    for (int i = 0; i <= rows; i++)
        for (int j = 0; j < cols; j++) {
            double th = M_PI * i / rows, ph = 2 * M_PI * j / cols, r = 1 + 0.1 * sin(7 * th) * cos(5 * ph);
            p.insert(p.end(), {float(r * sin(th) * cos(ph)), float(r * cos(th)), float(r * sin(th) * sin(ph))});
        }
    std::vector<unsigned> f;
    for (int i = 0; i < rows; i++)
        for (int j = 0; j < cols; j++) {
            unsigned a = unsigned(i * cols + j), b = unsigned(i * cols + (j + 1) % cols), c = a + unsigned(cols),
                     d = b + unsigned(cols);
            f.insert(f.end(), {a, c, b, b, c, d});
        }
    FILE *o = fopen(path.c_str(), "wb");
    setvbuf(o, nullptr, _IOFBF, 1 << 22);
    if (kind == "obj") {
        for (size_t k = 0; k < p.size(); k += 3)
            fprintf(o, "v %.6f %.6f %.6f\n", p[k], p[k + 1], p[k + 2]);
        for (size_t k = 0; k < f.size(); k += 3)
            fprintf(o, "f %u %u %u\n", f[k] + 1, f[k + 1] + 1, f[k + 2] + 1);
    } else if (kind == "stl") {
        char head[80] = {0};
        fwrite(head, 1, 80, o);
        unsigned n = unsigned(f.size() / 3);
        fwrite(&n, 4, 1, o);
        for (size_t k = 0; k < f.size(); k += 3) {
            float rec[12] = {0};
            for (int q = 0; q < 3; q++)
                memcpy(rec + 3 + 3 * q, &p[3 * size_t(f[k + size_t(q)])], 12);
            fwrite(rec, 4, 12, o);
            fwrite("\0", 1, 2, o);
        }
    } else if (kind == "off") {
        fprintf(o, "OFF\n%zu %zu 0\n", p.size() / 3, f.size() / 3);
        for (size_t k = 0; k < p.size(); k += 3)
            fprintf(o, "%.6f %.6f %.6f\n", p[k], p[k + 1], p[k + 2]);
        for (size_t k = 0; k < f.size(); k += 3)
            fprintf(o, "3 %u %u %u\n", f[k], f[k + 1], f[k + 2]);
    } else if (kind == "glb") {
        // One mesh: positions, then 32-bit indices, in the .glb's own body.
        size_t pb = 4 * p.size(), ib = 4 * f.size();
        std::string j = "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{\"mesh\":0}],"
                        "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0},\"indices\":1}]}],"
                        "\"buffers\":[{\"byteLength\":" + std::to_string(pb + ib) + "}],\"bufferViews\":[{\"buffer\":0,"
                        "\"byteLength\":" + std::to_string(pb) + "},{\"buffer\":0,\"byteOffset\":" + std::to_string(pb) +
                        ",\"byteLength\":" + std::to_string(ib) + "}],\"accessors\":[{\"bufferView\":0,\"componentType\":5126,"
                        "\"count\":" + std::to_string(p.size() / 3) + ",\"type\":\"VEC3\"},{\"bufferView\":1,"
                        "\"componentType\":5125,\"count\":" + std::to_string(f.size()) + ",\"type\":\"SCALAR\"}]}";
        j.append((4 - j.size() % 4) % 4, ' ');
        uint32_t head[5] = {0x46546C67, 2, uint32_t(28 + j.size() + pb + ib), uint32_t(j.size()), 0x4E4F534A};
        uint32_t bin[2] = {uint32_t(pb + ib), 0x004E4942};
        fwrite(head, 4, 5, o);
        fwrite(j.data(), 1, j.size(), o);
        fwrite(bin, 4, 2, o);
        fwrite(p.data(), 4, p.size(), o);
        fwrite(f.data(), 4, f.size(), o);
    } else {
        // "ply4": each quad as one face of four corners
        bool quads = kind == "ply4";
        fprintf(o,
                "ply\nformat binary_little_endian 1.0\nelement vertex %zu\nproperty float x\nproperty float y\n"
                "property float z\nelement face %zu\nproperty list uchar int vertex_indices\nend_header\n",
                p.size() / 3, f.size() / (quads ? 6 : 3));
        fwrite(p.data(), 4, p.size(), o);
        for (size_t k = 0; k < f.size(); k += quads ? 6 : 3) {
            unsigned char n = quads ? 4 : 3;
            unsigned q[4] = {f[k], f[k + 1], f[k + 5], f[k + 2]};  // a c d b
            fwrite(&n, 1, 1, o);
            fwrite(quads ? q : &f[k], 4, n, o);
        }
    }
    fclose(o);
}

// convert_file on path in a fresh process of this program (run as bench_convert --one PATH),
// whose heap starts as a converter's does: whether it converted (else *err says why), and its
// peak resident memory in KiB, its own reader's child included.
bool convert_apart(const std::string &path, std::string *err, long *peak_kib) {
    int fd[2];
    if (pipe(fd) != 0) {
        *err = "no pipe";
        return false;
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fd[1], 1);
        close(fd[0]);
        close(fd[1]);
        execl("/proc/self/exe", "bench_convert", "--one", path.c_str(), (char *)nullptr);
        _exit(127);
    }
    close(fd[1]);
    err->clear();
    char b[4096];
    for (ssize_t n; (n = read(fd[0], b, sizeof b)) > 0;)
        err->append(b, size_t(n));
    close(fd[0]);
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    *peak_kib = ru.ru_maxrss;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The converting process: the error, if any, to standard output.
int convert_one(const char *path) {
    conv_opts o;
    o.quiet = true;
    std::vector<unsigned char> img;
    std::string e;
    if (convert_file(path, o, &img, &e))
        return 0;
    fputs(e.c_str(), stdout);
    return 1;
}

void memory(benchmark::State &st, const std::string &path, long peak_kib) {
    double size = double(std::filesystem::file_size(path));
    st.counters["MB"] = size / 1e6;
    st.counters["peak_MiB"] = double(peak_kib) / 1024;
    st.counters["spare_MiB"] = (size + 256.0 * 1048576 - 1024.0 * double(peak_kib)) / 1048576;
}

void convert(benchmark::State &st, const std::string &kind, int rows, int cols) {
    std::string ext = kind == "ply4" ? "ply" : kind;
    std::string path = folder + "/" + kind + std::to_string(rows) + "x" + std::to_string(cols) + "." + ext;
    if (!std::filesystem::exists(path))
        write_sphere(path, kind, rows, cols);
    long peak = 0;
    for (auto _ : st) {
        std::string err;
        if (!convert_apart(path, &err, &peak))
            st.SkipWithError(err.c_str());
    }
    st.counters["faces"] = 2.0 * rows * cols;
    memory(st, path, peak);
}

// A fan of n faces around one apex, a book of n faces on one edge, n faces in one place, a
// ribbon of n slivers a millionth as wide, or (a binary STL) n specks scattered in a cube,
// which the clustering keeps a cell each.
void write_shape(const std::string &path, const std::string &kind, int n) {
    FILE *o = fopen(path.c_str(), "wb");
    setvbuf(o, nullptr, _IOFBF, 1 << 22);
    if (kind == "specks") {
        char head[84] = {0};
        memcpy(head + 80, &n, 4);
        fwrite(head, 1, 84, o);
        uint32_t r = 1;
        auto next = [&] { return float((r = r * 1664525u + 1013904223u) >> 8) / 16777216.0f; };
        for (int i = 0; i < n; i++) {
            float rec[12] = {0}, x = next(), y = next(), z = next();
            float c[9] = {x, y, z, x + 1e-5f, y, z, x, y + 1e-5f, z};
            memcpy(rec + 3, c, 36);
            fwrite(rec, 4, 12, o);
            fwrite("\0", 1, 2, o);
        }
        fclose(o);
        return;
    }
    auto ring = [&](double z) {
        for (int i = 0; i < n; i++)
            fprintf(o, "v %.7f %.7f %.3f\n", cos(2 * M_PI * i / n), sin(2 * M_PI * i / n), z);
    };
    if (kind == "fan") {
        fprintf(o, "v 0 0 1\n");
        ring(0);
        for (int i = 0; i < n; i++)
            fprintf(o, "f 1 %d %d\n", i + 2, (i + 1) % n + 2);
    } else if (kind == "book") {
        fprintf(o, "v 0 0 0\nv 0 0 1\n");
        ring(0.5);
        for (int i = 0; i < n; i++)
            fprintf(o, "f 1 2 %d\n", i + 3);
    } else {
        for (int i = 0; i < n + 2; i++)
            if (kind == "point")
                fprintf(o, "v 1 2 3\n");
            else
                fprintf(o, "v %d %g %g\n", i, (i % 2) * 1e-6, (i % 3) * 1e-6);
        for (int i = 0; i < n; i++)
            fprintf(o, "f %d %d %d\n", i + 1, i + 2, i + 3);
    }
    fclose(o);
}

double cpu_now() {
    rusage s{}, c{};
    getrusage(RUSAGE_SELF, &s);
    getrusage(RUSAGE_CHILDREN, &c);
    auto t = [](const timeval &v) { return double(v.tv_sec) + double(v.tv_usec) * 1e-6; };
    return t(s.ru_utime) + t(s.ru_stime) + t(c.ru_utime) + t(c.ru_stime);
}

void hostile(benchmark::State &st, const std::string &kind, int n) {
    std::string path = folder + "/" + kind + std::to_string(n) + (kind == "specks" ? ".stl" : ".obj");
    if (!std::filesystem::exists(path))
        write_shape(path, kind, n);
    double cpu = 0;
    bool ok = false;
    std::string err;
    long peak = 0;
    for (auto _ : st) {
        double t = cpu_now();
        ok = convert_apart(path, &err, &peak);
        cpu = cpu_now() - t;
    }
    st.counters["cpu_s"] = cpu;
    memory(st, path, peak);
    st.SetLabel(ok ? "converted" : err.substr(err.find(": ") + 2, 60));
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 3 && strcmp(argv[1], "--one") == 0)
        return convert_one(argv[2]);
    char t[] = "/tmp/flatspin-bench-XXXXXX";
    folder = mkdtemp(t);
    struct c {
        const char *name, *kind;
        int rows, cols;
    };
    // 3.3 million triangles in each of five formats; 10^7 vertices (2 * 10^7 triangles) as
    // OBJ (818 MB), binary PLY (380 MB) and binary STL (1 GB); 13.7 million quads as binary PLY
    // (397 MB).
    for (c k : {c{"stl_3.3M_faces", "stl", 1000, 1650}, c{"ply_3.3M_faces", "ply", 1000, 1650},
                c{"obj_3.3M_faces", "obj", 1000, 1650}, c{"off_3.3M_faces", "off", 1000, 1650},
                c{"glb_3.3M_faces", "glb", 1000, 1650}, c{"obj_10M_vertices", "obj", 2500, 4000},
                c{"ply_20M_faces", "ply", 2500, 4000}, c{"stl_20M_faces", "stl", 2500, 4000},
                c{"ply_13.7M_quads", "ply4", 3700, 3700}})
        benchmark::RegisterBenchmark(k.name, convert, std::string(k.kind), k.rows, k.cols)
            ->Unit(benchmark::kSecond)
            ->UseRealTime()
            ->Iterations(1);
    for (const char *kind : {"fan", "book", "point", "sliver", "specks"})
        for (int n : {170000, kind == std::string("specks") ? 2000000 : 1800000})
            benchmark::RegisterBenchmark((std::string(kind) + "_" + std::to_string(n)).c_str(), hostile,
                                         std::string(kind), n)
                ->Unit(benchmark::kSecond)
                ->UseRealTime()
                ->Iterations(1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::filesystem::remove_all(folder);
    return 0;
}
