// soak.cpp -- flatspin-soak: the unchanged viewer on the headless machine for a long run,
// with the process's memory and the model's size measured as the frames go by.
//
// The model's only state is its vertex table, turned in place every frame by a spin matrix
// whose float entries are not exactly orthogonal, so the model's size drifts. Every K frames
// this prints the mean and the largest distance of the vertices from the spin axis, their
// change since frame 0, and the process's peak and current resident memory; at the end, what
// the spin matrix alone does to a vector across the axis in exact arithmetic, to set beside
// the measured drift (which also holds the rounding of every turn).
#include "flatspin.h"
#include "headless.h"
#include "seeds.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

const char usage[] =
    "usage: flatspin-soak [--frames N] [--every K] [--time SECONDS] [MODEL]\n"
    "\n"
    "Runs flatspin headless on MODEL (default: a built-in torus at the format's limit,\n"
    "V + F = 5460 in 65528 bytes) for N pictures (default 100000) and every K pictures\n"
    "(default 10000, and at picture 1000) prints the model's distance from the spin axis\n"
    "and the process's resident memory. --time sets the calendar second the program reads,\n"
    "which chooses its spin axis (default 1000).\n";

long want = 100000, every = 10000;
double mean0, max0;
bool progress;
std::chrono::steady_clock::time_point started;

long kb_peak() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

long kb_now() {
    long pages = 0, resident = 0;
    FILE *f = fopen("/proc/self/statm", "r");
    if (f) {
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Mean and largest distance of the vertices from the spin axis, the unit third column of c.
void spread(double *mean, double *most) {
    double a[3] = {c[2], c[5], c[8]};
    double la = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    double sum = 0, top = 0;
    for (int k = 0; k < num; k++) {
        const float *v = ver + 3 * k;
        double along = (v[0] * a[0] + v[1] * a[1] + v[2] * a[2]) / (la * la);
        double d[3] = {v[0] - along * a[0], v[1] - along * a[1], v[2] - along * a[2]};
        double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        sum += r;
        top = r > top ? r : top;
    }
    *mean = num ? sum / num : 0;
    *most = top;
}

void report(long n) {
    double mean, most;
    spread(&mean, &most);
    if (n == 0) {
        mean0 = mean;
        max0 = most;
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (progress)
        fputs("\r\033[K", stderr);
    printf("%7ld  %12.6f %+10.5f%%  %12.6f %+10.5f%%  %8ld %8ld  %5ld %6ld  %8.1f\n", n, mean,
           100 * (mean / mean0 - 1), most, 100 * (most / max0 - 1), kb_peak(), kb_now(),
           pc_live_blocks(), pc_allocs(), secs);
    fflush(stdout);
}

void sink(long n, const uint8_t *, const uint8_t *) {
    // Picture n shows the model turned n times: the turn follows the copy.
    if (n % every == 0 || n == 1000 || n + 1 == want)
        report(n);
    if (progress && n % 500 == 0) {
        int width = 40, done = int(n * width / want);
        fprintf(stderr, "\r[%.*s%*s] %ld/%ld", done, "########################################",
                width - done, "", n, want);
    }
}

// How much longer a vector across the axis gets after steps turns by the spin matrix, in
// exact (double) arithmetic: the matrix's own part of the drift.
double matrix_gain(long steps) {
    double v[3] = {c[0], c[3], c[6]};  // the axis frame's X, across the axis
    double l0 = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (long s = 0; s < steps; s++) {
        double w[3];
        for (int i = 0; i < 3; i++)
            w[i] = matrix[3 * i] * v[0] + matrix[3 * i + 1] * v[1] + matrix[3 * i + 2] * v[2];
        memcpy(v, w, sizeof v);
    }
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) / l0;
}

bool whole(const char *s, long lo, long hi, long *out) {
    char *end;
    long v = strtol(s, &end, 10);
    if (end == s || *end || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    const char *model = nullptr;
    long t = 1000;
    for (int a = 1; a < argc; a++) {
        std::string s = argv[a];
        long *dst = s == "--frames" ? &want : s == "--every" ? &every : s == "--time" ? &t : nullptr;
        if (s == "--help" || s == "-h") {
            fputs(usage, stdout);
            return 0;
        } else if (dst) {
            long hi = dst == &t ? 0xFFFFFFFFL : 100000000L;
            if (a + 1 >= argc || !whole(argv[++a], dst == &t ? 0 : 1, hi, dst)) {
                fprintf(stderr, "flatspin-soak: %s takes a whole number\n%s", s.c_str(), usage);
                return 2;
            }
        } else if (s.size() > 1 && s[0] == '-') {
            fprintf(stderr, "flatspin-soak: unknown option %s\n%s", s.c_str(), usage);
            return 2;
        } else if (model) {
            fprintf(stderr, "flatspin-soak: one model only\n%s", usage);
            return 2;
        } else {
            model = argv[a];
        }
    }

    char tmp[] = "/tmp/flatspin-soak-XXXXXX";
    std::string path = model ? model : "";
    if (!model) {
        int fd = mkstemp(tmp);
        bytes b = limit_model();
        if (fd < 0 || write(fd, b.data(), b.size()) != ssize_t(b.size()) || close(fd) != 0) {
            perror("flatspin-soak: cannot write the built-in model");
            return 1;
        }
        path = tmp;
    }

    progress = isatty(2);
    printf("# %ld pictures, clock %ld, model %s\n", want, t, model ? model : "built-in limit torus");
    printf("#  frame   mean from axis     change    max from axis     change   peak KB  now KB  blocks allocs  seconds\n");
    pc_reset();
    pc_opt.clock = uint32_t(t);
    pc_opt.clock_set = true;
    pc_opt.keys_after_frames = want;
    presenter pr = headless_presenter(sink);
    char prog[] = "flatspin";
    char *args[] = {prog, path.data(), nullptr};
    started = std::chrono::steady_clock::now();
    int status = pc_run(pr, fs_main, 2, args);
    if (progress)
        fputs("\r\033[K", stderr);
    if (!model)
        unlink(tmp);
    printf("# status %d after %ld pictures; V %d, F %d\n", status, pc_frames(), num, num_f);
    if (status == 0) {
        double g = matrix_gain(10000);
        printf("# the spin matrix alone, exact arithmetic: x %.8f per 10000 turns (%+.5f%%)\n", g,
               100 * (g - 1));
        printf("# axis (%.6f, %.6f, %.6f), shift %g\n", c[2], c[5], c[8], double(off));
    }
    return status;
}
