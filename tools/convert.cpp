// convert.cpp -- flatspin-convert: any mesh file assimp reads (or a model file) into a model
// file flatspin shows well (placed, oriented, wound and within the format's budget), and
// --info on a model file.
#include "../include/flatspin.h"
#include "../include/objfile.h"
#include "convert_lib.h"
#include "safeio.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

// Parses the command line and then does one of two jobs. With --info it loads a model file, runs
// flatspin's own check on it and prints counts and bounds to stdout. Otherwise it opens OUT, has
// convert_file build the whole model in memory, writes those bytes and commits them, so a failed
// conversion discards the output. Notes and errors go to stderr, because OUT may be stdout. refuse
// and bad_usage end the process, so whatever needs undoing must be undone before they are called.
static const char usage[] =
    "usage: flatspin-convert IN OUT.bin [--fit PIXELS] [--max-faces N] [--up AXIS] [--keep-winding] [--quiet]\n"
    "       flatspin-convert --info FILE.bin\n"
    "\n"
    "Turns a mesh file (OBJ, STL, PLY, OFF, glTF/GLB, 3DS, Collada, FBX and the other formats of\n"
    "the assimp library) into a model file for flatspin: all meshes merged with their node\n"
    "transforms, polygons split into triangles, equal vertices joined, faces of zero area dropped,\n"
    "centred on the origin and scaled to fit, seen from the front with the source's up axis up,\n"
    "and simplified when it is over the file's budget (5460 vertices plus faces). IN may also be\n"
    "a model file (any name without a mesh format's extension, as flatspin takes it), which is\n"
    "read with flatspin's checks and placed, turned and simplified again; its faces keep their\n"
    "order. Only IN is read, and for a glTF file the files beside it that it names; materials\n"
    "and textures are not read. A file the reader cannot finish within its limits of time and\n"
    "memory is refused.\n"
    "  --fit PIXELS     no vertex farther than this from the centre (default 95: the model stays\n"
    "                   inside the 200 rows whichever way it turns)\n"
    "  --max-faces N    at most N faces (simplified to fit)\n"
    "  --up AXIS        the source's up axis: x, y, z, -x, -y or -z (default: as the file says;\n"
    "                   z for STL, whose makers put z up; else y)\n"
    "  --keep-winding   keep each face's vertex order as in the file (for a source whose faces\n"
    "                   run clockwise seen from outside, so that it shows inside out otherwise)\n"
    "  --quiet          say nothing but errors\n"
    "  --info FILE.bin  the model file's counts, bounds, size, zero-area faces, and whether\n"
    "                   flatspin shows it (status 0) or refuses it and why (status 1)\n"
    "OUT is written whole to a temporary file and renamed into place, so it is never left half\n"
    "written, and keeps its permissions; a device or FIFO is written in place; - is stdout.\n"
    "Exit status: 0 done, 1 cannot convert (message on stderr), 2 bad arguments.\n";


namespace {

const char *prog = "flatspin-convert";
// Set while main parses the arguments and read by say; refusals and usage errors are printed
// regardless.
bool quiet;

// why is one line, its names escaped already.
[[noreturn]] void refuse(const std::string &why) {
    fprintf(stderr, "%s: %s\n", prog, why.c_str());
    exit(1);
}

// Unlike refuse, this takes raw text: messages quote arguments as typed, and the whole line is
// escaped here.
[[noreturn]] void bad_usage(const std::string &why) {
    fputs(esc_line(std::string(prog) + ": " + why).c_str(), stderr);
    fputs(usage, stderr);
    exit(2);
}

// A note on stderr: line is escaped already, where it holds names.
void say(const std::string &line) {
    if (!quiet)
        fprintf(stderr, "%s: %s\n", prog, line.c_str());
}

// ---- --info ----

int info(const char *path) {
    // Returns the exit status: 0 when check_obj accepts the file, 1 when it does not, with the
    // verdict on stdout either way. A file that cannot be opened or fully read gets no verdict and
    // ends in refuse.
    unsigned long long size = 0;
    std::string why, name = esc(path);
    int fd = conv_open_input(path, &size, &why);
    if (fd < 0)
        refuse(name + ": " + why);
    std::vector<unsigned char> img;
    // Stays false for an empty or oversized file, which skips the block below and leaves img
    // empty; the refusal branch then passes a null pointer along with the size.
    bool ok = false;
    // The viewer asks for no memory for a file it cannot take whole; neither does this.
    if (size > 0 && size <= obj_max_len) {
        img.resize(size_t(size));
        ssize_t got = pread(fd, img.data(), img.size(), 0);
        // A short count, for instance from a file that shrank after its size was taken, must stop
        // here: the rest of img would be zeros and be judged as file content.
        if (got != ssize_t(size))
            refuse(name + ": read " + std::to_string(got < 0 ? 0 : got) + " of " + std::to_string(size) + " bytes");
        char reason[160];
        ok = check_obj(img.data(), uint32_t(size), reason, sizeof reason);
    }
    close(fd);
    if (!ok) {
        printf("%s: %llu bytes\n", name.c_str(), size);
        printf("flatspin refuses it: Bad model file %s: %s\n", name.c_str(),
               conv_model_reason(img.empty() ? nullptr : img.data(), size).c_str());
        return 1;
    }
    // k counts floats, not bytes. memcpy is used because img is a plain byte buffer, which may not
    // be read through a float pointer.
    auto at = [&](size_t k) {
        float v;
        memcpy(&v, img.data() + 4 * k, 4);
        return v;
    };
    // The counts as the program converts them (the low 16 bits of the truncated value).
    size_t nv = size_t(to_int(at(0))), nf = size_t(to_int(at(3 * nv + 1)));
    printf("%s: %zu vertices, %zu faces, %llu bytes (vertices + faces %zu of %d)\n", name.c_str(), nv, nf, size,
           nv + nf, obj_max_items);
    double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0}, r2 = 0;
    for (size_t k = 0; k < nv; k++) {
        double s = 0;
        for (int d = 0; d < 3; d++) {
            double x = at(1 + 3 * k + d);
            // The first vertex replaces the initial zeros; otherwise a model lying wholly between
            // 5 and 9 would report a bound of 0.
            lo[d] = k ? std::min(lo[d], x) : x;
            hi[d] = k ? std::max(hi[d], x) : x;
            s += x * x;
        }
        r2 = std::max(r2, s);
    }
    printf("bounds: x %g to %g, y %g to %g, z %g to %g; farthest vertex %g from the origin\n", lo[0], hi[0], lo[1],
           hi[1], lo[2], hi[2], std::sqrt(r2));
    printf("faces of zero area (never drawn): %d\n", obj_degenerate(img.data(), uint32_t(size)));
    printf("flatspin shows it\n");
    return 0;
}

// Takes s only if all of it is a number within lo to hi: "12px" fails because end stops at the p,
// and an empty string because end never moves. The range test is negated so that NaN, which fails
// every comparison, is rejected too. On failure *out keeps its old value.
bool number(const char *s, double lo, double hi, double *out) {
    char *end;
    errno = 0;
    double v = strtod(s, &end);
    if (errno || end == s || *end || !(v >= lo && v <= hi))
        return false;
    *out = v;
    return true;
}

// The written model's radius, from its bytes.
double image_radius(const std::vector<unsigned char> &img) {
    // Nothing here checks the length, so img must hold its count and all the vertices that count
    // promises.
    float nv;
    memcpy(&nv, img.data(), 4);
    double r2 = 0;
    for (size_t k = 0; k < size_t(nv); k++) {
        float p[3];
        memcpy(p, img.data() + 4 + 12 * k, 12);
        r2 = std::max(r2, double(p[0]) * p[0] + double(p[1]) * p[1] + double(p[2]) * p[2]);
    }
    return std::sqrt(r2);
}

}  // namespace

int main(int argc, char **argv) {
    std_fds_open();
    const char *in = nullptr, *out = nullptr, *info_file = nullptr, *up_name = nullptr;
    double fit = 95, max_faces = double(obj_max_items);
    bool keep = false;
    for (int a = 1; a < argc; a++) {
        std::string s = argv[a];
        // Advancing a makes the loop skip the value, so "--fit -5" reads -5 as the number, not as
        // an option. s was copied beforehand and still names the option in the message.
        auto value = [&](const char *what) -> const char * {
            if (a + 1 >= argc)
                bad_usage(s + " needs " + what);
            return argv[++a];
        };
        if (s == "--help" || s == "-h") {
            fputs(usage, stdout);
            return finish_stdout(prog, 0);
        } else if (s == "--fit") {
            if (!number(value("a number"), 1e-3, 16000, &fit))
                bad_usage("--fit takes a number of pixels from 0.001 to 16000");
        } else if (s == "--max-faces") {
            // The floor comparison turns away 2.5, and the upper limit keeps the later cast to
            // long in range.
            if (!number(value("a number"), 1, 1e9, &max_faces) || max_faces != std::floor(max_faces))
                bad_usage("--max-faces takes a whole number from 1");
        } else if (s == "--up") {
            up_name = value("an axis");
            static const char *ok[] = {"x", "y", "z", "+x", "+y", "+z", "-x", "-y", "-z"};
            bool known = false;
            for (const char *a : ok)
                known = known || strcmp(a, up_name) == 0;
            if (!known)
                bad_usage(std::string("--up takes x, y, z, -x, -y or -z, not ") + up_name);
        } else if (s == "--keep-winding") {
            keep = true;
        } else if (s == "--quiet" || s == "-q") {
            quiet = true;
        } else if (s == "--info") {
            info_file = value("a model file");
        } else if (s.size() > 1 && s[0] == '-') {
            // A lone "-" is one character long, so it falls through and counts as a file name.
            bad_usage("unknown option " + s);
        } else if (!in) {
            in = argv[a];
        } else if (!out) {
            out = argv[a];
        } else {
            bad_usage("more than two files given");
        }
    }
    // Tested after the loop so that --info may stand before or after other arguments. Checking in
    // is enough, since out is only filled once in is set.
    if (info_file) {
        if (in)
            bad_usage("--info takes one model file and no others");
        return finish_stdout(prog, info(info_file));
    }
    if (!in || !out)
        bad_usage(in ? "no OUT file given" : "no IN file given");

    // OUT is judged before the work: not IN itself (also through a link), not a directory.
    out_cleanup_on_signals();
    out_file o;
    std::string why;
    if (!out_open(o, out, {in}, &why))
        refuse(why);
    conv_opts opt;
    opt.fit = fit;
    // Always a positive count here, obj_max_items unless --max-faces was given, so the -1 default
    // of conv_opts does not come into play.
    opt.max_faces = long(max_faces);
    opt.up = up_name ? up_name : "";
    opt.keep_winding = keep;
    opt.quiet = quiet;
    std::vector<unsigned char> img;
    if (!convert_file(in, opt, &img, &why, [](conv_note, const std::string &s) { say(s); })) {
        // refuse leaves through exit, which runs no destructors of main's locals, so o has to be
        // discarded by hand first.
        out_discard(o);
        refuse(why);
    }
    // The order matters: out_commit runs only once every byte has been accepted, so a short write
    // is never committed.
    if (fwrite(img.data(), 1, img.size(), o.f) != img.size() || !out_commit(o, &why)) {
        // A short fwrite leaves no text in why, so the system's error is used instead.
        if (why.empty())
            why = "cannot write " + esc(out) + ": " + strerror(errno);
        out_discard(o);
        refuse(why);
    }
    float nv, nf;
    memcpy(&nv, img.data(), 4);
    // The face count sits right after the vertices, at 4 + 12 * nv bytes.
    memcpy(&nf, img.data() + 4 + 12 * size_t(nv), 4);
    char line[200];
    // Only numbers go into the fixed buffer; the file name is joined on afterwards as a string, so
    // a long path is not cut off.
    snprintf(line, sizeof line, ": %zu vertices, %zu faces, %zu bytes, radius %.2f", size_t(nv), size_t(nf),
             img.size(), image_radius(img));
    say("wrote " + esc(out) + line);
    return 0;
}
