// cli_meshes.cpp -- MODEL as the viewer and the recorder take it beyond a model file:
// standard input read whole, a mesh file converted, and hints for a file of another kind.
#include "cli.h"

#include "objfile.h"
#include "safeio.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool cli_read_stdin(const char *prog, std::vector<unsigned char> *bytes) {
    bytes->clear();
    auto refuse = [&](const std::string &why) {
        fprintf(stderr, "%s: -: %s\n", prog, why.c_str());
        return false;
    };
    if (isatty(0))
        return refuse("standard input is a terminal; give - a file or a pipe");
    unsigned char buf[65536];
    for (;;) {
        ssize_t r = read(0, buf, sizeof buf);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return refuse(std::string("cannot read standard input: ") + strerror(errno));
        if (r == 0)
            break;
        if (bytes->size() + size_t(r) > cli_stdin_max)
            return refuse("more than " + std::to_string(cli_stdin_max >> 20) +
                          " MiB on standard input; give the file's name instead");
        bytes->insert(bytes->end(), buf, buf + r);
    }
    if (bytes->empty())
        return refuse("nothing on standard input");
    return true;
}

// The extension a mesh of this kind (as obj_mesh_kind names it) is known by.
static std::string kind_ext(const char *kind) {
    std::string e = kind;
    for (char &c : e)
        c = char(tolower((unsigned char)c));
    return e;
}

std::string cli_stdin_temp(const char *prog, const std::vector<unsigned char> &bytes, out_dir *d) {
    const char *kind = obj_mesh_kind(bytes.data(), std::min(bytes.size(), size_t(65536)), bytes.size());
    std::string name = std::string("stdin.") + (kind ? kind_ext(kind) : "bin");
    const char *t = getenv("TMPDIR");
    struct stat st{};
    std::string dir = t && *t == '/' && stat(t, &st) == 0 && S_ISDIR(st.st_mode) ? t : "/tmp";
    std::string err;
    FILE *f = out_dir_open(*d, dir, {}, &err) ? out_dir_file(*d, name, &err) : nullptr;
    if (f) {
        bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        if (out_dir_end(*d, f, name, &err) && ok)
            return d->stage + "/" + name;
        if (ok == false && err.empty())
            err = strerror(errno);
    }
    out_dir_discard(*d);
    fprintf(stderr, "%s: -: cannot keep standard input in %s: %s\n", prog, esc(dir).c_str(), err.c_str());
    return "";
}

std::string cli_as_stdin(std::string line, const std::string &tmp) {
    std::string name = esc(tmp);
    for (size_t k; !name.empty() && (k = line.find(name)) != std::string::npos;)
        line.replace(k, name.size(), "-");
    return line;
}

// ---- mesh files ----------------------------------------------------------------------------

int cli_convert(const char *prog, const std::string &path, const conv_opts &o,
                std::vector<unsigned char> *img, std::vector<conv_read> *read) {
    if (read)
        read->clear();
    std::string file = path;
    out_dir tmp;
    if (path == "-") {
        // A model file is served to the program as it came; a mesh is converted from a
        // private copy, as the mesh reader reads files by name.
        std::vector<unsigned char> in;
        if (!cli_read_stdin(prog, &in))
            return -1;
        if (!obj_mesh_kind(in.data(), std::min(in.size(), size_t(65536)), in.size())) {
            *img = std::move(in);
            return 1;
        }
        if ((file = cli_stdin_temp(prog, in, &tmp)).empty())
            return -1;
    } else if (!is_mesh_name(path)) {
        return 0;
    }
    std::string err;
    auto note = [&](conv_note k, const std::string &s) {
        if (k == note_simplified && !o.quiet)
            fprintf(stderr, "%s: %s\n", prog, s.c_str());
    };
    bool ok = convert_file(file, o, img, &err, note, read);
    if (file != path) {
        out_dir_discard(tmp);
        err = cli_as_stdin(err, file);
        if (read)
            read->clear();
    }
    if (!ok) {
        // The converter's reason is one line with names escaped already.
        std::string line = std::string(prog) + ": " + err;
        if (line.empty() || line.back() != '\n')
            line += '\n';
        fputs(line.c_str(), stderr);
        if (file == path)
            cli_kind_hint(prog, path, "open it as");
        return -1;
    }
    return 1;
}

// The first bytes of the regular file path (up to 64 KiB) and its size; empty when it cannot
// be read.
static std::vector<unsigned char> head_of(const std::string &path, uint64_t *size) {
    std::vector<unsigned char> head;
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return head;
    struct stat st{};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        head.resize(65536);
        size_t n = 0;
        ssize_t r;
        while (n < head.size() && (r = read(fd, head.data() + n, head.size() - n)) > 0)
            n += size_t(r);
        head.resize(n);
        *size = uint64_t(st.st_size);
    }
    close(fd);
    return head;
}

// "PROG: PATH looks like an OBJ mesh: WAY NAME.obj", the name path's with the kind's extension.
static std::string looks_like(const char *prog, const std::string &path, const char *kind, const char *way) {
    std::string base = path.substr(path.rfind('/') + 1);
    size_t dot = base.rfind('.');
    std::string renamed = (dot == std::string::npos || dot == 0 ? base : base.substr(0, dot)) + "." + kind_ext(kind);
    return std::string(prog) + ": " + path + " looks like " + (kind[0] == 'O' || kind[0] == 'S' ? "an " : "a ") +
           kind + " mesh: " + way + " " + renamed;
}

void cli_kind_hint(const char *prog, const std::string &path, const char *way) {
    uint64_t size = 0;
    std::vector<unsigned char> head = head_of(path, &size);
    const char *kind = head.empty() ? nullptr : obj_mesh_kind(head.data(), head.size(), size);
    std::string ext = path.substr(path.rfind('/') + 1);
    ext = ext.rfind('.') == std::string::npos ? "" : ext.substr(ext.rfind('.') + 1);
    for (char &c : ext)
        c = char(tolower((unsigned char)c));
    if (kind && ext != kind_ext(kind))
        fputs(esc_line(looks_like(prog, path, kind, way)).c_str(), stderr);
}

void cli_mesh_hint(const char *prog, const std::string &path) {
    if (path == "-")
        return;
    uint64_t size = 0;
    std::vector<unsigned char> head = head_of(path, &size);
    char why[160];
    size_t n = head.size();
    if (n == 0 || (n <= obj_max_len && size == n && check_obj(head.data(), uint32_t(n), why, sizeof why)))
        return;
    const char *kind = obj_mesh_kind(head.data(), n, size);
    // The converter itself reads it once it has its extension.
    bool conv = strcmp(prog, "flatspin-convert") == 0;
    if (kind)
        fputs(esc_line(looks_like(prog, path, kind, conv ? "convert it as" : "open it as") +
                       (conv ? "" : ", or make a model file of it with flatspin-convert"))
                  .c_str(),
              stderr);
}
