// convert.cpp -- flatspin-convert: any mesh file assimp reads into a model file flatspin shows
// well (placed, oriented, wound and within the format's budget), and --info on a model file.
#include "../include/objfile.h"
#include "convert_mesh.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <cerrno>
#include <cstdarg>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

static const char usage[] =
    "usage: flatspin-convert IN OUT.bin [--fit PIXELS] [--max-faces N] [--up AXIS] [--keep-winding] [--quiet]\n"
    "       flatspin-convert --info FILE.bin\n"
    "\n"
    "Turns a mesh file (OBJ, STL, PLY, OFF, glTF/GLB, 3DS, Collada, FBX and the other formats of\n"
    "the assimp library) into a model file for flatspin: all meshes merged with their node\n"
    "transforms, polygons split into triangles, equal vertices joined, faces of zero area dropped,\n"
    "centred on the origin and scaled to fit, seen from the front with the source's up axis up,\n"
    "and simplified when it is over the file's budget (5460 vertices plus faces).\n"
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
    "written. Exit status: 0 done, 1 cannot convert (message on stderr), 2 bad arguments.\n";

namespace {

const char *prog = "flatspin-convert";
bool quiet;

[[noreturn]] void refuse(const char *file, const std::string &why) {
    fprintf(stderr, "%s: %s: %s\n", prog, file, why.c_str());
    exit(1);
}

[[noreturn]] void bad_usage(const std::string &why) {
    fprintf(stderr, "%s: %s\n%s", prog, why.c_str(), usage);
    exit(2);
}

void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char *fmt, ...) {
    if (quiet)
        return;
    va_list ap;
    va_start(ap, fmt);
    fprintf(stderr, "%s: ", prog);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
}

// A regular file that can be read, or the reason it cannot.
std::string readable(const char *path) {
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return std::string("cannot open it: ") + strerror(errno);
    struct stat st{};
    std::string why;
    if (fstat(fd, &st) != 0)
        why = std::string("cannot open it: ") + strerror(errno);
    else if (S_ISDIR(st.st_mode))
        why = "cannot open it: it is a directory";
    else if (!S_ISREG(st.st_mode))
        why = "cannot open it: not a regular file";
    close(fd);
    return why;
}

// ---- --info ----

int info(const char *path) {
    std::string why = readable(path);
    if (!why.empty())
        refuse(path, why);
    FILE *f = fopen(path, "rb");
    if (!f)
        refuse(path, std::string("cannot open it: ") + strerror(errno));
    struct stat st{};
    fstat(fileno(f), &st);
    uint32_t len = st.st_size > 0xFFFFFFFFLL ? 0xFFFFFFFFu : uint32_t(st.st_size);
    char reason[160];
    bool ok;
    std::vector<unsigned char> img;
    // The viewer asks for no memory for a file it cannot take whole; neither does this.
    if (len == 0 || len > obj_max_len) {
        ok = check_obj(nullptr, len, reason, sizeof reason);
    } else {
        img.resize(len);
        size_t got = fread(img.data(), 1, len, f);
        if (got != len)
            refuse(path, "read " + std::to_string(got) + " of " + std::to_string(len) + " bytes");
        ok = check_obj(img.data(), len, reason, sizeof reason);
    }
    fclose(f);
    if (!ok) {
        printf("%s: %llu bytes\n", path, (unsigned long long)st.st_size);
        printf("flatspin refuses it: Bad model file %s: %s\n", path, reason);
        return 1;
    }
    auto at = [&](size_t k) {
        float v;
        memcpy(&v, img.data() + 4 * k, 4);
        return v;
    };
    size_t nv = size_t(std::trunc(at(0))), nf = size_t(std::trunc(at(3 * nv + 1)));
    printf("%s: %zu vertices, %zu faces, %lu bytes (vertices + faces %zu of %d)\n", path, nv, nf,
           (unsigned long)len, nv + nf, obj_max_items);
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
    printf("faces of zero area (never drawn): %d\n", obj_degenerate(img.data(), len));
    printf("flatspin shows it\n");
    return 0;
}

// ---- reading a scene ----

// The turn that brings the source's up axis to y, as a proper rotation (never a mirror).
struct axes {
    double m[3][3];
};

bool up_axis(const std::string &s, axes *a) {
    static const struct {
        const char *name;
        double m[3][3];
    } table[] = {
        {"y", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},   {"+y", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
        {"-y", {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}}, {"z", {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}},
        {"+z", {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}},  {"-z", {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}},
        {"x", {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}},   {"+x", {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}},
        {"-x", {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}},
    };
    for (auto &t : table)
        if (s == t.name) {
            memcpy(a->m, t.m, sizeof a->m);
            return true;
        }
    return false;
}

std::string lower_ext(const char *path) {
    std::string s = path;
    size_t dot = s.rfind('.'), slash = s.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    std::string e = s.substr(dot + 1);
    for (char &c : e)
        c = char(tolower((unsigned char)c));
    return e;
}

// The up axis the file itself states, where its format records one and assimp has left the
// geometry in it.
std::string stated_up(const aiScene *s, const char *path) {
    int32_t axis = -1, sign = 1;
    if (s->mMetaData && s->mMetaData->Get("UpAxis", axis) && axis >= 0 && axis <= 2) {
        s->mMetaData->Get("UpAxisSign", sign);
        return std::string(sign < 0 ? "-" : "") + "xyz"[axis];
    }
    return lower_ext(path) == "stl" ? "z" : "y";
}

struct source {
    size_t faces = 0, meshes = 0, bad = 0;  // triangles taken, meshes met, faces not finite
};

// Every triangle of every mesh under node n, with the node transforms applied, turned to the
// viewer's axes: up to y, then z negated so that the viewer, looking along +z, sees the
// source's front. Negating z alone would mirror each face's turning sense, so each face's
// vertex order is reversed to keep outward faces drawn; a node transform that mirrors (negative
// determinant) reverses it once more.
void gather(const aiScene *s, const aiNode *n, aiMatrix4x4 t, const axes &up, bool keep, mesh &m, source &src) {
    t = t * n->mTransformation;
    double det = t.a1 * (t.b2 * t.c3 - t.b3 * t.c2) - t.a2 * (t.b1 * t.c3 - t.b3 * t.c1) +
                 t.a3 * (t.b1 * t.c2 - t.b2 * t.c1);
    bool flip = !keep && det >= 0;
    for (unsigned k = 0; k < n->mNumMeshes; k++) {
        const aiMesh *me = s->mMeshes[n->mMeshes[k]];
        src.meshes++;
        uint32_t base = uint32_t(m.verts());
        for (unsigned v = 0; v < me->mNumVertices; v++) {
            const aiVector3D &q = me->mVertices[v];
            double x = t.a1 * double(q.x) + t.a2 * double(q.y) + t.a3 * double(q.z) + t.a4;
            double y = t.b1 * double(q.x) + t.b2 * double(q.y) + t.b3 * double(q.z) + t.b4;
            double z = t.c1 * double(q.x) + t.c2 * double(q.y) + t.c3 * double(q.z) + t.c4;
            double r[3];
            for (int d = 0; d < 3; d++)
                r[d] = up.m[d][0] * x + up.m[d][1] * y + up.m[d][2] * z;
            m.pos.insert(m.pos.end(), {float(r[0]), float(r[1]), float(-r[2])});
        }
        for (unsigned f = 0; f < me->mNumFaces; f++) {
            const aiFace &fa = me->mFaces[f];
            if (fa.mNumIndices != 3)
                continue;  // points and lines are not surfaces
            uint32_t a = base + fa.mIndices[0], b = base + fa.mIndices[1], c = base + fa.mIndices[2];
            const float *pa = &m.pos[3 * a], *pb = &m.pos[3 * b], *pc = &m.pos[3 * c];
            bool finite = true;
            for (int d = 0; d < 3; d++)
                finite = finite && std::isfinite(pa[d]) && std::isfinite(pb[d]) && std::isfinite(pc[d]);
            if (!finite) {
                src.bad++;
                continue;
            }
            src.faces++;
            if (flip)
                m.idx.insert(m.idx.end(), {a, c, b});
            else
                m.idx.insert(m.idx.end(), {a, b, c});
        }
    }
    for (unsigned k = 0; k < n->mNumChildren; k++)
        gather(s, n->mChildren[k], t, up, keep, m, src);
}

// ---- the import, apart ----

// A PLY file must close its header with an end_header line; assimp's reader, given one that
// does not, never returns. Returns the reason when path is such a file, else "".
std::string ply_unclosed(const char *path) {
    FILE *f = fopen(path, "rb");
    if (!f)
        return "";
    std::string head(1 << 20, '\0');
    head.resize(fread(head.data(), 1, head.size(), f));
    fclose(f);
    if (head.compare(0, 4, "ply\n") != 0 && head.compare(0, 5, "ply\r\n") != 0)
        return "";
    for (size_t at = head.find("end_header"); at != std::string::npos; at = head.find("end_header", at + 1))
        if (head[at - 1] == '\n' && (at + 10 == head.size() || head[at + 10] == '\n' || head[at + 10] == '\r' ||
                                     head[at + 10] == ' '))
            return "";
    return "cannot read it as a mesh: a PLY file whose header has no end_header line (cut short?)";
}


bool put_all(int fd, const void *p, size_t n) {
    const char *c = (const char *)p;
    while (n) {
        ssize_t w = write(fd, c, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        c += w, n -= size_t(w);
    }
    return true;
}

bool get_all(int fd, void *p, size_t n) {
    char *c = (char *)p;
    while (n) {
        ssize_t r = read(fd, c, n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        c += r, n -= size_t(r);
    }
    return true;
}

struct wire {
    source src;
    uint64_t pos, idx, up, err;
};

// Reads the file with assimp in a child process and brings its triangles back through a pipe.
// assimp stops the process on some damaged files (an assertion, or a fault); apart, that ends
// the child only, and the reason is said here. Returns the reason it cannot, or "".
std::string read_scene(const char *in, const char *up_name, bool keep, mesh &m, source &src, std::string &upn) {
    std::string why = ply_unclosed(in);
    if (!why.empty())
        return why;
    int fd[2];
    if (pipe(fd) != 0)
        return std::string("cannot start the reader: ") + strerror(errno);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        return std::string("cannot start the reader: ") + strerror(errno);
    if (pid == 0) {
        close(fd[0]);
        int null = open("/dev/null", O_WRONLY);  // assimp's own assertion text would only confuse
        if (null >= 0)
            dup2(null, 2);
        std::string err, up;
        mesh cm;
        source cs;
        Assimp::Importer imp;
        // Polygons become triangles; points and lines are passed over when the triangles are
        // taken. Vertices are joined afterwards, only where they are exactly the same: assimp's
        // own joining takes points closer than a fixed distance as one, which ruins small meshes.
        const aiScene *sc = imp.ReadFile(in, aiProcess_Triangulate | aiProcess_ValidateDataStructure);
        if (!sc || (sc->mFlags & AI_SCENE_FLAGS_INCOMPLETE) || !sc->mRootNode) {
            const char *e = imp.GetErrorString();
            err = std::string("cannot read it as a mesh: ") + (e && *e ? e : "no scene in it");
        } else {
            up = up_name ? up_name : stated_up(sc, in);
            axes a;
            up_axis(up, &a);
            gather(sc, sc->mRootNode, aiMatrix4x4(), a, keep, cm, cs);
        }
        wire w{cs, cm.pos.size(), cm.idx.size(), up.size(), err.size()};
        bool ok = put_all(fd[1], &w, sizeof w) && put_all(fd[1], cm.pos.data(), 4 * cm.pos.size()) &&
                  put_all(fd[1], cm.idx.data(), 4 * cm.idx.size()) && put_all(fd[1], up.data(), up.size()) &&
                  put_all(fd[1], err.data(), err.size());
        _exit(ok ? 0 : 1);
    }
    close(fd[1]);
    wire w{};
    std::string err;
    bool got = get_all(fd[0], &w, sizeof w);
    if (got) {
        m.pos.resize(w.pos);
        m.idx.resize(w.idx);
        upn.resize(w.up);
        err.resize(w.err);
        got = get_all(fd[0], m.pos.data(), 4 * w.pos) && get_all(fd[0], m.idx.data(), 4 * w.idx) &&
              get_all(fd[0], upn.data(), w.up) && get_all(fd[0], err.data(), w.err);
    }
    close(fd[0]);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(st))
        return std::string("cannot read it as a mesh: the reader failed on it (") + strsignal(WTERMSIG(st)) +
               "); the file is damaged, cut short, or not in the format its name says";
    if (!got || !WIFEXITED(st) || WEXITSTATUS(st) != 0)
        return "cannot read it as a mesh: the reader ended without a result";
    src = w.src;
    if (!err.empty())
        return err;
    for (uint32_t k : m.idx)
        if (k >= m.verts())
            return "cannot read it as a mesh: a face names a vertex it does not have";
    return "";
}

// ---- writing ----

// The whole image into a temporary file beside path, then renamed over it.
std::string write_held(const char *path, const std::vector<unsigned char> &img) {
    std::string tmp = std::string(path) + ".XXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0)
        return std::string("cannot write it: ") + strerror(errno);
    mode_t mask = umask(0);
    umask(mask);
    std::string why;
    size_t done = 0;
    while (done < img.size() && why.empty()) {
        ssize_t w = write(fd, img.data() + done, img.size() - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            why = std::string("cannot write it: ") + strerror(w < 0 ? errno : ENOSPC);
        else
            done += size_t(w);
    }
    if (why.empty() && fchmod(fd, 0666 & ~mask) != 0)
        why = std::string("cannot write it: ") + strerror(errno);
    if (why.empty() && fsync(fd) != 0)
        why = std::string("cannot write it: ") + strerror(errno);
    if (close(fd) != 0 && why.empty())
        why = std::string("cannot write it: ") + strerror(errno);
    if (why.empty() && rename(tmp.c_str(), path) != 0)
        why = std::string("cannot write it: ") + strerror(errno);
    if (!why.empty())
        unlink(tmp.c_str());
    return why;
}

// Interrupts are held off meanwhile, so that no temporary file is left behind by one.
std::string write_whole(const char *path, const std::vector<unsigned char> &img) {
    sigset_t hold, was;
    sigemptyset(&hold);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaddset(&hold, sig);
    sigprocmask(SIG_BLOCK, &hold, &was);
    std::string why = write_held(path, img);
    sigprocmask(SIG_SETMASK, &was, nullptr);
    return why;
}

// A bar on stderr while the simplifier works, only when stderr is a terminal.
bool bar;
void progress(int k, int n) {
    if (!bar)
        return;
    int width = 30, done = n ? k * width / n : width;
    fprintf(stderr, "\rsimplifying [%.*s%*s] %d/%d", done, "##############################", width - done, "", k,
            n);
    if (k >= n)
        fprintf(stderr, "\r%*s\r", width + 30, "");
    fflush(stderr);
}

bool number(const char *s, double lo, double hi, double *out) {
    char *end;
    errno = 0;
    double v = strtod(s, &end);
    if (errno || end == s || *end || !(v >= lo && v <= hi))
        return false;
    *out = v;
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    const char *in = nullptr, *out = nullptr, *info_file = nullptr, *up_name = nullptr;
    double fit = 95, max_faces = double(obj_max_items);
    bool keep = false;
    for (int a = 1; a < argc; a++) {
        std::string s = argv[a];
        auto value = [&](const char *what) -> const char * {
            if (a + 1 >= argc)
                bad_usage(s + " needs " + what);
            return argv[++a];
        };
        if (s == "--help" || s == "-h") {
            fputs(usage, stdout);
            return 0;
        } else if (s == "--fit") {
            if (!number(value("a number"), 1e-3, 16000, &fit))
                bad_usage("--fit takes a number of pixels from 0.001 to 16000");
        } else if (s == "--max-faces") {
            if (!number(value("a number"), 1, 1e9, &max_faces) || max_faces != std::floor(max_faces))
                bad_usage("--max-faces takes a whole number from 1");
        } else if (s == "--up") {
            up_name = value("an axis");
            axes t;
            if (!up_axis(up_name, &t))
                bad_usage(std::string("--up takes x, y, z, -x, -y or -z, not ") + up_name);
        } else if (s == "--keep-winding") {
            keep = true;
        } else if (s == "--quiet" || s == "-q") {
            quiet = true;
        } else if (s == "--info") {
            info_file = value("a model file");
        } else if (s.size() > 1 && s[0] == '-') {
            bad_usage("unknown option " + s);
        } else if (!in) {
            in = argv[a];
        } else if (!out) {
            out = argv[a];
        } else {
            bad_usage("more than two files given");
        }
    }
    if (info_file) {
        if (in)
            bad_usage("--info takes one model file and no others");
        return info(info_file);
    }
    if (!in || !out)
        bad_usage(in ? "no OUT file given" : "no IN file given");

    std::string why = readable(in);
    if (!why.empty())
        refuse(in, why);
    mesh m;
    source src;
    std::string upn;
    why = read_scene(in, up_name, keep, m, src, upn);
    if (!why.empty())
        refuse(in, why);
    if (src.bad)
        say("dropped %zu faces with a coordinate that is not a finite number\n", src.bad);
    if (src.faces == 0)
        refuse(in, "no triangles in it");

    weld(m);
    say("%s: %zu vertices, %zu triangles in %zu mesh%s; up is %s\n", in, m.verts(), src.faces, src.meshes,
        src.meshes == 1 ? "" : "es", upn.c_str());
    place(m, fit);
    size_t flat = drop_flat(m);
    compact(m);
    if (m.faces() == 0)
        refuse(in, "every triangle in it has zero area");
    if (flat)
        say("dropped %zu faces of zero area\n", flat);

    size_t cap = size_t(max_faces);
    if (!fits(m, cap)) {
        size_t before = m.faces(), vbefore = m.verts();
        bar = !quiet && isatty(2);
        shrink_out r = shrink(m, cap, progress);
        if (!r.ok)
            refuse(in, r.why + "; it has " + std::to_string(before) + " faces and " + std::to_string(vbefore) +
                           " vertices");
        say("simplified %zu faces to %zu by %s, largest deviation about %.2f pixels\n", before, m.faces(),
            r.method.c_str(), r.error);
        // The simplified mesh may have lost its outermost vertices: centred and fitted again.
        place(m, fit);
        drop_flat(m);
        compact(m);
        if (m.faces() == 0)
            refuse(in, "no triangle is left after simplifying");
    }

    std::vector<unsigned char> img = model_image(m);
    char reason[160];
    if (!check_obj(img.data(), uint32_t(img.size()), reason, sizeof reason))
        refuse(out, std::string("made a file flatspin would refuse: ") + reason);
    why = write_whole(out, img);
    if (!why.empty())
        refuse(out, why);
    say("wrote %s: %zu vertices, %zu faces, %zu bytes, radius %.2f\n", out, m.verts(), m.faces(), img.size(),
        radius(m));
    return 0;
}
