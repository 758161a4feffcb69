// convert.cpp -- flatspin-convert: any mesh file assimp reads (or a model file) into a model
// file flatspin shows well (placed, oriented, wound and within the format's budget), and
// --info on a model file.
#include "cli.h"
#include "convert_lib.h"
#include "flatspin.h"
#include "objfile.h"
#include "safeio.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

static const char about[] =
    "Turns a mesh file (OBJ, STL, PLY, OFF, glTF/GLB, 3DS, Collada, FBX and the other\n"
    "formats of the assimp library) into a model file for flatspin: all meshes\n"
    "merged with their node transforms, polygons split into triangles, equal vertices\n"
    "joined, faces of zero area dropped, centred on the origin and scaled to fit,\n"
    "seen from the front with the source's up axis up, and simplified when it is\n"
    "over the file's budget (5460 vertices plus faces). IN may also be a model file\n"
    "(any name without a mesh format's extension, as flatspin takes it), which is\n"
    "read with flatspin's checks and placed, turned and simplified again; its faces\n"
    "keep their order. Only IN is read, and for a glTF file the files beside it that\n"
    "it names; materials and textures are not read. A file the reader cannot finish\n"
    "within its limits of time and memory is refused.\n"
    "\n"
    "OUT is written whole to a temporary file and renamed into place, so it is never\n"
    "left half written, and keeps its permissions; a link to it stays a link. A\n"
    "device, a FIFO or an open descriptor (/dev/stdout, /dev/fd/N) is written in\n"
    "place; - is stdout.";

static const char statuses[] =
    "Exit status: 0 done, 1 cannot convert (message on stderr), 2 bad usage.";

namespace {

const char *prog = "flatspin-convert";
bool quiet;

// why is one line, its names escaped already.
[[noreturn]] void refuse(const std::string &why) {
    fprintf(stderr, "%s: %s\n", prog, why.c_str());
    exit(1);
}

// "1 face", "2 faces".
std::string count_of(size_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A note on stderr: line is escaped already, where it holds names.
void say(const std::string &line) {
    if (!quiet)
        fprintf(stderr, "%s: %s\n", prog, line.c_str());
}

// ---- --info ----

int info(const char *path) {
    unsigned long long size = 0;
    std::string why, name = esc(path);
    std::vector<unsigned char> img;
    bool ok = false;
    char reason[160];
    if (strcmp(path, "-") == 0) {
        if (!cli_read_stdin(prog, &img))
            return 1;
        size = img.size();
        if (size > obj_max_len)
            img.clear();
        else
            ok = check_obj(img.data(), uint32_t(size), reason, sizeof reason);
    } else {
        int fd = conv_open_input(path, &size, &why);
        if (fd < 0)
            refuse(name + ": " + why);
        // The viewer asks for no memory for a file it cannot take whole; neither does this.
        if (size > 0 && size <= obj_max_len) {
            img.resize(size_t(size));
            ssize_t got = pread(fd, img.data(), img.size(), 0);
            if (got != ssize_t(size))
                refuse(name + ": read " + std::to_string(got < 0 ? 0 : got) + " of " + std::to_string(size) +
                       " bytes");
            ok = check_obj(img.data(), uint32_t(size), reason, sizeof reason);
        }
        close(fd);
    }
    if (!ok) {
        printf("%s: %llu bytes\n", name.c_str(), size);
        printf("flatspin refuses it: Bad model file %s: %s\n", name.c_str(),
               conv_model_reason(img.empty() ? nullptr : img.data(), size).c_str());
        return 1;
    }
    auto at = [&](size_t k) {
        float v;
        memcpy(&v, img.data() + 4 * k, 4);
        return v;
    };
    obj_tables t = obj_locate(img.data());
    size_t nv = size_t(t.num), nf = size_t(t.num_f);
    printf("%s: %s, %s, %llu bytes (vertices + faces %zu of %d)\n", name.c_str(),
           count_of(nv, "vertex", "vertices").c_str(), count_of(nf, "face", "faces").c_str(), size, nv + nf,
           obj_max_items);
    double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0}, r2 = 0;
    for (size_t k = 0; k < nv; k++) {
        double s = 0;
        for (int d = 0; d < 3; d++) {
            double x = at(1 + 3 * k + d);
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


// The written model's radius, from its bytes.
double image_radius(const std::vector<unsigned char> &img) {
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

// The command line as read.
conv_opts opt;
std::string in_arg, out_arg, info_arg;

void add_options(CLI::App *app) {
    CLI::Option *in_o = app->add_option("IN", in_arg, "a mesh file, or a model file to place again;\n- for standard input");
    app->add_option("OUT", out_arg, "the model file to write (not under a mesh\nformat's extension); - for standard output");
    cli_mesh_options(*app, opt, "Options");
    app->add_flag("-q,--quiet", quiet, "say nothing but errors");
    app->add_option("--info", info_arg, "the model file's counts, bounds, size, zero-area\n"
                                        "faces, and whether flatspin shows it (status 0)\n"
                                        "or refuses it and why (status 1); - reads\n"
                                        "standard input")
        ->option_text("FILE.bin")
        ->excludes(in_o);
}

// OUT is judged before the work: not IN itself (also through a link), not a directory, not
// under a mesh format's name, not a terminal. Claimed into o; a usage error's status, or -1.
int claim_out(CLI::App &app, out_file &o) {
    std::string why;
    if (!out_open(o, out_arg, {in_arg}, &why))
        refuse(why);
    // A model file under a mesh format's name would be read as that format, never as the
    // model file it is.
    if (out_arg != "-" && is_mesh_name(out_arg)) {
        out_discard(o);
        std::string base = out_arg.substr(out_arg.rfind('/') + 1);
        std::string ext = base.substr(base.rfind('.') + 1);
        return cli_usage_error(app, "OUT " + esc(out_arg) + " has a mesh format's extension (." + esc(ext) +
                                        "): flatspin would read it as that format, not as a model file; "
                                        "name it " + esc(base.substr(0, base.rfind('.'))) + ".bin");
    }
    // A model file is binary: its bytes would act on a terminal (also /dev/tty or /dev/stdout).
    if (o.in_place && isatty(fileno(o.f))) {
        out_discard(o);
        refuse("will not write a model file to the terminal; OUT must be a file or a pipe");
    }
    return -1;
}

// IN converted into *img, with the files it named in *read. False after saying why, OUT
// given up.
bool convert_in(out_file &o, std::vector<unsigned char> *img, std::vector<conv_read> *read) {
    opt.quiet = quiet;
    // IN "-": standard input, read whole and converted from a private copy.
    std::string file = in_arg, why;
    out_dir tmp;
    std::vector<unsigned char> bytes;
    if (in_arg == "-" && (!cli_read_stdin(prog, &bytes) || (file = cli_stdin_temp(prog, bytes, &tmp)).empty())) {
        out_discard(o);
        return false;
    }
    bytes = {};
    bool ok = convert_file(file, opt, img, &why,
                           [&](conv_note, const std::string &s) { say(file != in_arg ? cli_as_stdin(s, file) : s); },
                           read);
    if (file != in_arg) {
        out_dir_discard(tmp);
        why = cli_as_stdin(why, file);
        read->clear();
    }
    if (!ok) {
        out_discard(o);
        fprintf(stderr, "%s: %s\n", prog, why.c_str());
        if (file == in_arg && is_mesh_name(in_arg))
            cli_kind_hint(prog, in_arg, "convert it as");
        else if (file == in_arg)
            cli_mesh_hint(prog, in_arg);  // a mesh file without its extension, read as a model file
    }
    return ok;
}

// The image written to OUT and put in place, then said in one line.
void write_out(out_file &o, const std::vector<unsigned char> &img, const std::vector<conv_read> &read) {
    const char *out = out_arg.c_str();
    // A file the input names (a glTF's buffer) is lost if OUT replaces it.
    std::string why = conv_output_clash(out, in_arg.c_str(), read);
    if (!why.empty()) {
        out_discard(o);
        refuse(why);
    }
    if (fwrite(img.data(), 1, img.size(), o.f) != img.size() || !out_commit(o, &why)) {
        if (why.empty())
            why = "cannot write " + esc(out) + ": " + strerror(errno);
        out_discard(o);
        refuse(why);
    }
    float nv, nf;
    memcpy(&nv, img.data(), 4);
    memcpy(&nf, img.data() + 4 + 12 * size_t(nv), 4);
    char line[80];
    snprintf(line, sizeof line, ", %zu bytes, radius %.2f", img.size(), image_radius(img));
    say("wrote " + esc(out) + ": " + count_of(size_t(nv), "vertex", "vertices") + ", " +
        count_of(size_t(nf), "face", "faces") + line);
}

}  // namespace

int main(int argc, char **argv) {
    std_fds_open();
    out_cleanup_on_signals();
    auto app = cli_app(prog, about, "flatspin-convert [OPTIONS] IN OUT.bin\nflatspin-convert --info FILE.bin",
                       statuses);
    add_options(app.get());
    int st = cli_parse(*app, argc, argv);
    if (st >= 0)
        return st;
    if (app->count("--info"))
        return finish_stdout(prog, info(info_arg.c_str()));
    if (!app->count("IN") || !app->count("OUT"))
        return cli_usage_error(*app, app->count("IN") ? "no OUT file given" : "no IN file given");
    out_file o;
    if ((st = claim_out(*app, o)) >= 0)
        return st;
    std::vector<unsigned char> img;
    std::vector<conv_read> read;
    if (!convert_in(o, &img, &read))
        return 1;
    write_out(o, img, read);
    return 0;
}
