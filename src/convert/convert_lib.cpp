// convert_lib.cpp -- the converter's calls: a mesh file converted in the reader's child
// (reader_parent.cpp), or a model file read with the viewer's checks and placed again
// (convert_finish.cpp); the input opened, the names of mesh files, outputs that would replace
// an input, and the progress bar.
#include "convert_lib.h"

#include "convert_fast.h"
#include "convert_parts.h"
#include "flatspin.h"
#include "safeio.h"

#include <assimp/Importer.hpp>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace conv {

bool bar, bar_shown;  // bar: drawn at all; bar_shown: a line of it is on the terminal now
void progress(int k, int n) {
    if (!bar)
        return;
    // A total of zero or less draws a full bar, which also keeps the division from dividing by
    // zero. At 5 of 20, 5 * 30 / 20 gives 7 marks and the padding makes the other 23 columns.
    int width = 30, done = n > 0 ? std::min(k, n) * width / n : width;
    fprintf(stderr, "\rsimplifying [%.*s%*s] %d/%d", done, "##############################", width - done, "", k,
            n);
    bar_shown = k < n;
    // The finished bar is overwritten with 60 blanks and the cursor goes back to the first column,
    // so the next message starts on an empty line. The fixed text and bar take 45 columns, leaving
    // 15 for the counts.
    if (!bar_shown)
        fprintf(stderr, "\r%*s\r", width + 30, "");
    fflush(stderr);
}

}  // namespace conv

using namespace conv;

// ---- the input ----

int conv_open_input(const std::string &path, unsigned long long *size, std::string *why) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = std::string("cannot open it: ") + strerror(errno);
        return -1;
    }
    // The type is taken from the open descriptor, not from the path again, so the file judged is
    // the file that gets read.
    struct stat st{};
    if (fstat(fd, &st) != 0)
        *why = std::string("cannot open it: ") + strerror(errno);
    else if (S_ISDIR(st.st_mode))
        *why = "cannot open it: it is a directory";
    else if (!S_ISREG(st.st_mode))
        *why = "cannot open it: not a regular file";
    // *why doubles as the failure flag, so it must be empty on entry: text left there by the
    // caller would close a good file.
    if (!why->empty()) {
        close(fd);
        return -1;
    }
    *size = (unsigned long long)st.st_size;
    return fd;
}

std::string conv_model_reason(const unsigned char *img, unsigned long long size) {
    char why[160];
    // Tested before img is touched, so a null image will do for a file too long, and the narrowing
    // cast below loses nothing.
    if (size > obj_max_len) {
        snprintf(why, sizeof why, "%llu bytes; a model file is shorter than 65536 bytes", size);
        return why;
    }
    check_obj(img, uint32_t(size), why, sizeof why);
    return why;
}

namespace {

// A model file as the viewer takes it: whole, checked; its vertices and faces as a mesh in
// the viewer's axes, wound as they are.
std::string read_model_file(const std::string &path, int fd, unsigned long long size, mesh &m) {
    std::vector<unsigned char> img;
    if (size == 0 || size > obj_max_len)
        return "Bad model file " + esc(path) + ": " + conv_model_reason(nullptr, size);
    img.resize(size_t(size));
    size_t got = 0;
    while (got < img.size()) {
        ssize_t r = pread(fd, img.data() + got, img.size() - got, off_t(got));
        if (r < 0 && errno == EINTR)
            continue;
        // End of file here means the file became shorter after its size was taken; the short count
        // is reported below.
        if (r <= 0)
            break;
        got += size_t(r);
    }
    if (got != img.size())
        return "Bad model file " + esc(path) + ": read " + std::to_string(got) + " of " + std::to_string(size) +
               " bytes";
    char why[160];
    if (!check_obj(img.data(), uint32_t(size), why, sizeof why))
        return "Bad model file " + esc(path) + ": " + why;
    // The k-th 4-byte float of the file, copied out because the byte buffer holds no float
    // objects. Positions start at float 1: the y of vertex 2 (from 0) is k = 7 below, float 8,
    // byte 32.
    auto at = [&](size_t k) {
        float v;
        memcpy(&v, img.data() + 4 * k, 4);
        return v;
    };
    // Counts and vertex numbers as the program converts them (checked: not negative, within V).
    obj_tables t = obj_locate(img.data());
    size_t nv = size_t(t.num), nf = size_t(t.num_f);
    m.pos.assign(nv * 3, 0);
    for (size_t k = 0; k < 3 * nv; k++)
        m.pos[k] = at(1 + k);
    m.idx.resize(3 * nf);
    for (size_t k = 0; k < 3 * nf; k++)
        m.idx[k] = uint32_t(to_int(at(t.at_fac + k)));
    return "";
}

}  // namespace

bool is_mesh_name(const std::string &path) {
    // Built once, on the first call. The semicolons put at both ends let the search below match
    // whole entries, first and last included: "st" does not match ";*.stl;".
    static const std::string list = [] {
        Assimp::Importer imp;
        std::string s;
        imp.GetExtensionList(s);  // "*.3d;*.3ds;..."
        return ";" + s + ";";
    }();
    std::string e = lower_ext(path);
    return !e.empty() && list.find(";*." + e + ";") != std::string::npos;
}

bool convert_file(const std::string &path, const conv_opts &o, std::vector<unsigned char> *img, std::string *err,
                  const std::function<void(conv_note, const std::string &)> &note, std::vector<conv_read> *read) {
    // Emptied before the options are checked, so an early failure leaves no files from a previous
    // call.
    if (read)
        read->clear();
    auto say = [&](conv_note k, const std::string &s) {
        if (note)
            note(k, s);
    };
    auto fail = [&](const std::string &why) {
        *err = esc(path) + ": " + why;
        return false;
    };
    axes turn;
    if (!o.up.empty() && !up_axis(o.up, &turn)) {
        *err = "--up takes x, y, z, -x, -y or -z, not " + esc(o.up);
        return false;
    }
    // Written as a negated comparison so that NaN is refused too; infinity needs the second test.
    if (!(o.fit > 0) || !std::isfinite(o.fit)) {
        *err = "--fit takes a number of pixels above 0";
        return false;
    }
    unsigned long long size = 0;
    std::string why;
    int fd = conv_open_input(path, &size, &why);
    if (fd < 0)
        return fail(why);
    // progress is a plain function and reads this shared switch, so conversions running at the
    // same time would share one bar setting.
    bar = !o.quiet && isatty(2);
    if (!is_mesh_name(path)) {
        mesh m;
        why = read_model_file(path, fd, size, m);
        close(fd);
        if (!why.empty()) {
            *err = why;  // the viewer's own words, which name the file
            return false;
        }
        if (!o.up.empty())
            turn_model(m, turn);
        std::string what = plural(m.faces(), "face", "faces") + " (a model file); up is " + (o.up.empty() ? "y" : o.up);
        why = finish(m, o, coarse_out{}, 0, esc(path), what, say, progress, img);
    } else {
        if (lower_ext(path) == "ply")
            why = ply_unclosed(fd);
        std::vector<conv_read> files;
        if (why.empty())
            why = convert_apart(path, fd, size, o, say, img, files);
        // Handed over before why is looked at, so the caller gets the list after a failed
        // conversion as well.
        if (read)
            *read = std::move(files);
        close(fd);
    }
    bar = false;
    if (!why.empty())
        return fail(why);
    char reason[160];
    // The length is capped, not just cast: an image of 4 GiB and 100 bytes would otherwise be
    // checked as one of 100 bytes.
    if (!check_obj(img->data(), uint32_t(std::min<size_t>(img->size(), UINT32_MAX)), reason, sizeof reason))
        return fail(std::string("it made a model file flatspin would refuse: ") + reason);
    return true;
}

// Needs the list convert_file filled, so it belongs after the conversion and before the output is
// opened for writing.
std::string conv_output_clash(const std::string &out, const std::string &in, const std::vector<conv_read> &read) {
    struct stat st{};
    if (out == "-" || stat(out.c_str(), &st) != 0)
        return "";
    for (const conv_read &f : read)
        if (st.st_dev == f.dev && st.st_ino == f.ino)
            return "will not write " + esc(out) + ": it is " + esc(f.path) + ", which the input " + esc(in) +
                   " reads";
    return "";
}

bool convert_file(const std::string &path, const conv_opts &o, std::vector<unsigned char> *img,
                  std::string *err) {
    // Dropped faces and the read summary are discarded here; only the overload taking note passes
    // them on.
    return convert_file(path, o, img, err, [&](conv_note k, const std::string &s) {
        if (k == note_simplified && !o.quiet)
            fprintf(stderr, "%s: %s\n", program_invocation_short_name, s.c_str());
    });
}

int conv_reader_probe(const std::string &in, const std::function<int()> &probe, bool landlock) {
    limits lim = limits_for(0, 0);
    // Pending stdio text would otherwise be copied into the child, and a flush there would print
    // it twice.
    fflush(nullptr);
    pid_t parent = getpid(), pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        // 125 marks a child that could not be set up, so a probe should not return it. Only the
        // low 8 bits of the probe's value survive: 256 arrives as 0.
        if (!child_start(parent, lim, in, {}, landlock).empty())
            _exit(125);
        _exit(probe());
    }
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return st;
}
