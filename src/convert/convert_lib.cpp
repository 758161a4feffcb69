// convert_lib.cpp -- the converter's job: a mesh read, oriented, joined, placed and simplified
// into the bytes of a model file in a limited child process the kernel walls in; or a model
// file read with the viewer's checks and placed again.
#include "convert_lib.h"

#include "convert_fast.h"
#include "convert_io.h"
#include "convert_mesh.h"
#include "flatspin.h"
#include "objfile.h"
#include "reader_sandbox.h"
#include "convert_poly.h"
#include "safeio.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string lower_ext(const std::string &s) {
    size_t dot = s.rfind('.'), slash = s.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    std::string e = s.substr(dot + 1);
    for (char &c : e)
        c = char(tolower((unsigned char)c));
    return e;
}

// ---- orientation ----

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

// The up axis of a file whose format records none, as the tools that make such files have it:
// z for those from tools with z up (which assimp leaves as they are), else y.
std::string format_up(const std::string &ext) {
    for (const char *e : {"stl", "cob", "scn", "smd", "vta", "hmp"})
        if (ext == e)
            return "z";
    return "y";
}

// The up axis the file itself states, where its format records one and assimp has left the
// geometry in it.
std::string stated_up(const aiScene *s, const std::string &path) {
    int32_t axis = -1, sign = 1;
    if (s->mMetaData && s->mMetaData->Get("UpAxis", axis) && axis >= 0 && axis <= 2) {
        s->mMetaData->Get("UpAxisSign", sign);
        return std::string(sign < 0 ? "-" : "") + "xyz"[axis];
    }
    return format_up(lower_ext(path));
}

struct source {
    uint64_t faces = 0, meshes = 0, bad = 0;  // triangles taken, meshes met, faces not finite
    uint64_t flat = 0;                          // of those taken, of zero area and not kept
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
        std::vector<float> xyz;
        std::vector<uint32_t> tri;
        for (unsigned f = 0; f < me->mNumFaces; f++) {
            const aiFace &fa = me->mFaces[f];
            unsigned nc = fa.mNumIndices;
            if (nc < 3)
                continue;  // points and lines are not surfaces
            // Split in the mesh's own axes, as the converter's own readers split a polygon.
            bool named = true, ears = nc <= poly_max_ears;
            xyz.resize(ears ? 3 * size_t(nc) : 0);
            for (unsigned j = 0; j < nc && named; j++) {
                named = fa.mIndices[j] < me->mNumVertices;
                if (named && ears)
                    memcpy(&xyz[3 * size_t(j)], &me->mVertices[fa.mIndices[j]], 12);
            }
            if (!named) {
                src.bad += nc - 2;
                continue;
            }
            tri.clear();
            triangulate(xyz.data(), nc, tri);
            for (size_t j = 0; j < tri.size(); j += 3) {
                uint32_t a = base + fa.mIndices[tri[j]], b = base + fa.mIndices[tri[j + 1]],
                         c = base + fa.mIndices[tri[j + 2]];
                const float *pa = &m.pos[3 * size_t(a)], *pb = &m.pos[3 * size_t(b)], *pc = &m.pos[3 * size_t(c)];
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
    }
    for (unsigned k = 0; k < n->mNumChildren; k++)
        gather(s, n->mChildren[k], t, up, keep, m, src);
}

// A mesh read by a reader of its own (positions as in the file, one mesh, no transform) turned
// to the viewer's axes as gather turns one: up to y, z negated, each face's order reversed.
void orient(mesh &m, const axes &up, bool keep, source &src) {
    for (size_t k = 0; k < m.pos.size(); k += 3) {
        double x = m.pos[k], y = m.pos[k + 1], z = m.pos[k + 2], r[3];
        for (int d = 0; d < 3; d++)
            r[d] = up.m[d][0] * x + up.m[d][1] * y + up.m[d][2] * z;
        m.pos[k] = float(r[0]), m.pos[k + 1] = float(r[1]), m.pos[k + 2] = float(-r[2]);
    }
    size_t kept = 0;
    for (size_t f = 0; f < m.faces(); f++) {
        uint32_t a = m.idx[3 * f], b = m.idx[3 * f + 1], c = m.idx[3 * f + 2];
        bool finite = true;
        for (uint32_t v : {a, b, c})
            for (int d = 0; d < 3; d++)
                finite = finite && std::isfinite(m.pos[3 * size_t(v) + size_t(d)]);
        if (!finite) {
            src.bad++;
            continue;
        }
        m.idx[3 * kept] = a, m.idx[3 * kept + 1] = keep ? b : c, m.idx[3 * kept + 2] = keep ? c : b;
        kept++;
    }
    m.idx.resize(3 * kept);
    src.faces = kept;
    src.meshes = 1;
}

// How many vertices and vertex numbers gather will take from under node n, at most.
void count(const aiScene *s, const aiNode *n, size_t &verts, size_t &idx) {
    for (unsigned k = 0; k < n->mNumMeshes; k++) {
        verts += s->mMeshes[n->mMeshes[k]]->mNumVertices;
        idx += 3 * size_t(s->mMeshes[n->mMeshes[k]]->mNumFaces);
    }
    for (unsigned k = 0; k < n->mNumChildren; k++)
        count(s, n->mChildren[k], verts, idx);
}

// ---- the reader's child ----

// The reader's text, fit to be shown: its first line only, cut before anything it quotes (a
// quote, a tag), escaped and short.
std::string reader_words(const char *e) {
    std::string s = e ? e : "";
    size_t cut = s.find_first_of("\r\n\"'`<{[");
    if (cut != std::string::npos)
        s.resize(cut);
    while (!s.empty() && strchr(" :,;(-=", s.back()))
        s.pop_back();
    if (s.size() > 120)
        s.resize(120);
    return s.empty() ? "no scene in it" : esc(s);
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

// Resident memory of process pid, in bytes (0 when unknown).
unsigned long long resident(pid_t pid) {
    char name[64];
    snprintf(name, sizeof name, "/proc/%d/statm", int(pid));
    FILE *f = fopen(name, "r");
    unsigned long long size = 0, res = 0;
    if (f) {
        if (fscanf(f, "%llu %llu", &size, &res) != 2)
            res = 0;
        fclose(f);
    }
    return res * (unsigned long long)sysconf(_SC_PAGESIZE);
}

double now_s() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// What ended a wait for the child's bytes.
enum class wait_end { done, closed, late, memory };

// Reads n bytes from the child pid unless the deadline (now_s) passes or the child's resident
// memory grows past max_rss first (looked at every tenth of a second: the address-space limit
// cannot hold a child built with the sanitizers, whose shadow memory is mapped already).
wait_end get_all(int fd, void *p, size_t n, pid_t pid, double deadline, unsigned long long max_rss) {
    char *c = (char *)p;
    while (n) {
        double left = deadline - now_s();
        if (left <= 0)
            return wait_end::late;
        if (resident(pid) > max_rss)
            return wait_end::memory;
        pollfd q{fd, POLLIN, 0};
        int r = poll(&q, 1, int(std::min(left * 1000, 100.0)) + 1);
        if (r <= 0)
            continue;
        ssize_t got = read(fd, c, n);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            return wait_end::closed;
        c += got, n -= size_t(got);
    }
    return wait_end::done;
}

// What the child did to a mesh of millions of faces: its zero-area faces dropped and brought
// down coarsely before its vertices are joined.
struct coarse_out {
    uint64_t done = 0, before = 0, flat = 0;  // done: 1 when it was brought down
    double error = 0;                         // the deviation that made, in the file's units
};

// What comes up the pipe from the child: records, each a head and then len bytes, ending with
// a model or a failure. The child may have been taken over by the file it read: the parent
// bounds every length and count, prints only text a terminal cannot act on, and checks the
// model as the viewer would.
enum rec_kind : uint32_t {
    rec_file,   // a file read besides the input: its device, inode (8 bytes each), then its path
    rec_read,   // the file is read; joining and simplifying begin
    rec_note,   // a note of kind a, its text
    rec_step,   // step a of about b of the simplification
    rec_model,  // the model file's bytes: the end
    rec_fail,   // why it cannot be converted: the end
};

struct rec {
    uint32_t kind, a, b, pad;
    uint64_t len;
};

// Millions of faces are first brought down coarsely (to some sixteen times the budget), before
// their vertices are joined: that takes a few passes, where joining them and the finer
// simplification would take many seconds.
constexpr size_t coarse_above = 32 * size_t(obj_max_items), coarse_to = 16 * size_t(obj_max_items);

constexpr int exit_memory = 3;  // the child ran out of the memory it may use

[[noreturn]] void out_of_memory() { _exit(exit_memory); }

// The limits of one conversion, by the input's size: CPU seconds for reading it, for the
// whole conversion, and bytes of address space (cpu, when above 0, sets both times).
struct limits {
    long cpu, cpu_all;
    unsigned long long mem;
};

limits limits_for(unsigned long long size, long cpu) {
#if defined(__SANITIZE_ADDRESS__)
    const long slow = 10;  // the sanitized build reads several times slower
#else
    const long slow = 1;
#endif
    // Memory follows what a file holds, some 16 bytes for each of its bytes at most, but never
    // more than half the machine's memory: a reader running away on a huge (or sparse) file is
    // stopped before the machine swaps.
    unsigned long long phys =
        (unsigned long long)sysconf(_SC_PHYS_PAGES) * (unsigned long long)sysconf(_SC_PAGESIZE);
    unsigned long long mem = (1ull << 30) + 16 * std::min(size, 1ull << 40);
    if (phys > 0)
        mem = std::min(mem, std::max(2ull << 30, phys / 2));
    // A damaged file that makes the reader loop is stopped after 3 s and 1 s for each 16 MiB;
    // joining and simplifying may take the rest of 9 s (the simplifier tries several targets at
    // once on spare cores, each costing CPU time), or of the reading's time when that is more.
    long read = slow * long(3 + size / (16ull << 20));
    if (cpu > 0)
        return {cpu, cpu, mem};
    return {read, std::max(read, slow * 9), mem};
}

#if !defined(__SANITIZE_ADDRESS__)
// Address space already mapped, which the child's limit comes on top of (a viewer has its
// libraries and threads' stacks mapped before it reads a mesh).
unsigned long long mapped_now() {
    FILE *f = fopen("/proc/self/statm", "r");
    unsigned long long pages = 0;
    if (f) {
        if (fscanf(f, "%llu", &pages) != 1)
            pages = 0;
        fclose(f);
    }
    return pages * (unsigned long long)sysconf(_SC_PAGESIZE);
}
#endif

std::string plural(uint64_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Drops the vertices no face uses; while that leaves the mesh's box another, places it again
// on what is left, joins the vertices that makes equal and drops the faces it leaves without
// area (counted in *flat). Returns the scale those placings applied.
double settle(mesh &m, double fit, size_t *flat) {
    auto box = [&] {
        std::vector<float> b(6, 0);
        for (size_t k = 0; k < m.pos.size(); k++) {
            size_t d = k % 3;
            b[d] = k < 3 ? m.pos[k] : std::min(b[d], m.pos[k]);
            b[3 + d] = k < 3 ? m.pos[k] : std::max(b[3 + d], m.pos[k]);
        }
        return b;
    };
    double scale = 1;
    for (int k = 0; k < 8; k++) {
        std::vector<float> was = box();
        compact(m);
        if (box() == was)
            break;
        scale *= place(m, fit);
        weld(m);
        *flat += drop_flat(m);
    }
    return scale;
}

// The rest of a conversion once the mesh is read: placed, its vertices joined and its faces of
// zero area dropped, simplified until it fits, and the model file's bytes in *img. read_flat:
// faces of zero area the reader left out; co: what the reader's coarsening did; name: the
// input, escaped; what: the read note after the vertex count. Returns why it cannot, or "".
std::string finish(mesh &m, const conv_opts &o, const coarse_out &co, uint64_t read_flat, const std::string &name,
                   const std::string &what, const std::function<void(conv_note, const std::string &)> &say,
                   const std::function<void(int, int)> &step, std::vector<unsigned char> *img) {
    // Placed before the vertices are joined, so that vertices placing makes equal are joined
    // too; on the vertices the faces use only, and again while dropping faces leaves some unused.
    size_t flat = co.flat + read_flat, before = co.before;
    double coarse_err = co.error;
    bool coarse = co.done;
    // The note counts the vertices as read: joined, those of every face, of area or not.
    compact(m);
    coarse_err *= place(m, o.fit);  // in pixels
    weld(m);
    say(note_read, name + ": " + (coarse ? "" : plural(m.verts(), "vertex", "vertices") + ", ") + what);
    if (!coarse) {
        flat = read_flat + drop_flat(m);
        before = m.faces();
    }
    flat += drop_flat(m);
    coarse_err *= settle(m, o.fit, &flat);
    if (m.faces() == 0)
        return "every triangle in it has zero area";
    if (flat)
        say(note_dropped, "dropped " + plural(flat, "face", "faces") + " of zero area");

    size_t cap = o.max_faces > 0 ? size_t(o.max_faces) : size_t(obj_max_items);
    if (coarse || !fits(m, cap)) {
        size_t vbefore = m.verts();
        shrink_out r = shrink(m, cap, step, coarse_err);
        if (!r.ok)
            return r.why + "; it has " + std::to_string(before) + " faces and " + std::to_string(vbefore) +
                   " vertices";
        char line[200];
        snprintf(line, sizeof line, "simplified %zu faces to %zu by %s%s, largest deviation about %.2f pixels",
                 before, m.faces(), coarse ? "vertex clustering, then " : "", r.method.c_str(), r.error);
        say(note_simplified, line);
        // The simplified mesh may have lost its outermost vertices: centred and fitted again.
        compact(m);
        place(m, o.fit);
        size_t dropped = drop_flat(m);
        settle(m, o.fit, &dropped);
        if (m.faces() == 0)
            return "no triangle is left after simplifying";
    }
    *img = model_image(m);
    return "";
}

// A child's start: its own process group, killed with its parent, limited, its output to
// nowhere, and walled in (keep: the descriptors it keeps besides 0, 1 and 2). Returns "" or
// why it cannot be walled in.
std::string child_start(pid_t parent, const limits &lim, const std::string &in, std::initializer_list<int> keep,
                        bool landlock) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(1);
    // Handlers of the parent (which remove its temporary files) are not the child's.
    for (int s = 1; s < NSIG; s++)
        if (s != SIGKILL && s != SIGSTOP)
            signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);  // assimp's own assertion text would only confuse
    }
    rlimit r{};
    r.rlim_cur = rlim_t(lim.cpu);
    r.rlim_max = rlim_t(lim.cpu_all + 1);
    setrlimit(RLIMIT_CPU, &r);
    r.rlim_cur = r.rlim_max = 0;
    setrlimit(RLIMIT_CORE, &r);
#if !defined(__SANITIZE_ADDRESS__)
    // The sanitizers' shadow memory takes terabytes of address space: no limit under them.
    r.rlim_cur = r.rlim_max = rlim_t(mapped_now() + lim.mem);
    setrlimit(RLIMIT_AS, &r);
#endif
    std::set_new_handler(out_of_memory);
    // From here on a file that takes the reader over can reach nothing but the input's folder.
    return wall_in(in.substr(0, in.rfind('/') + 1), keep, landlock);
}

// One record up the pipe; a child that cannot send it has no one left to tell.
void send(int wfd, rec_kind k, const void *p, size_t n, uint32_t a = 0, uint32_t b = 0) {
    rec h{k, a, b, 0, n};
    if (!put_all(wfd, &h, sizeof h) || !put_all(wfd, p, n))
        _exit(1);
}

void send(int wfd, rec_kind k, const std::string &s, uint32_t a = 0) { send(wfd, k, s.data(), s.size(), a); }

// The reader's child: reads the file with the converter's own readers or with assimp through
// jail_io, and converts it as convert_file would, under the limits, sending notes, steps and
// the model up the pipe.
[[noreturn]] void reader_child(int wfd, pid_t parent, const std::string &in, int in_fd, uint64_t size,
                               const limits &lim, const conv_opts &o) {
    std::string err = child_start(parent, lim, in, {wfd, in_fd}, true), up;
    if (!err.empty()) {
        send(wfd, rec_fail, "cannot read it as a mesh: the reader " + err);
        _exit(0);
    }
    std::vector<jail_file> files;
    mesh cm;
    source cs;
    coarse_out co;
    std::string ext = lower_ext(in);
    uint64_t flat = 0;
    // The converter's own readers take every OBJ, STL and PLY file whose layout they know, and
    // their verdict stands. Only below a size set for the tests does assimp read such a file
    // after them, so that the two can be held to the same model; where assimp then refuses a
    // file the own reader took, the own reader's mesh is taken.
    bool own = fast_read(in_fd, size, ext, cm, &err, &flat), took = own && err.empty();
    mesh mine;
    if (took && size < fast_min_size()) {
        own = false;
        mine = std::move(cm);
        cm = mesh();
    }
    if (!own) {
        jail_io *io = new jail_io(in, in_fd, ext == "gltf" || ext == "glb");
        Assimp::Importer imp;
        imp.SetIOHandler(io);  // the importer owns it from here
        // Polygons are split when the triangles are taken, as the converter's own readers split
        // them (not by assimp's own splitting, which differs); points and lines are passed over
        // then. Vertices are joined afterwards, only where they are exactly the same: assimp's
        // own joining takes points closer than a fixed distance as one, which ruins small meshes.
        const aiScene *sc = imp.ReadFile(in, aiProcess_ValidateDataStructure);
        // A scene whose meshes are in other files (a LightWave scene names its objects) has
        // nothing here; that is said rather than the reader's words, which say little.
        const std::string others = "cannot read it as a mesh: it names other files for its meshes, which "
                                   "are not read; convert each of those files";
        if (!sc || (sc->mFlags & AI_SCENE_FLAGS_INCOMPLETE) || !sc->mRootNode) {
            std::string said = reader_words(imp.GetErrorString());
            err = !io->refused().empty()                        ? "cannot read it as a mesh: " + io->refused()
                  : io->named_others() && said == "no scene in it" ? others
                                                                   : "cannot read it as a mesh: " + said;
        }
        files = io->opened();
        if (err.empty()) {
            up = !o.up.empty() ? o.up : stated_up(sc, in);
            axes a;
            up_axis(up, &a);
            size_t nv = 0, ni = 0;
            count(sc, sc->mRootNode, nv, ni);
            cm.pos.reserve(3 * nv);
            cm.idx.reserve(ni);
            gather(sc, sc->mRootNode, aiMatrix4x4(), a, o.keep_winding, cm, cs);
            if (cs.faces == 0 && cs.bad == 0 && io->named_others())
                err = others;
        } else if (took) {
            err.clear();
            cm = std::move(mine);
            own = true;
        }
    }
    if (own && err.empty()) {
        up = !o.up.empty() ? o.up : format_up(ext);
        axes a;
        up_axis(up, &a);
        orient(cm, a, o.keep_winding, cs);
        cs.faces += flat;
        cs.flat = flat;
    }
    for (const jail_file &f : files) {
        std::string b(16, '\0');
        memcpy(b.data(), &f.dev, 8);
        memcpy(b.data() + 8, &f.ino, 8);
        send(wfd, rec_file, b + f.path);
    }
    if (!err.empty()) {
        send(wfd, rec_fail, err);
        _exit(0);
    }
    send(wfd, rec_read, nullptr, 0);
    // Read: the rest of the conversion's time may be used now.
    rlimit r{rlim_t(lim.cpu_all), rlim_t(lim.cpu_all + 1)};
    setrlimit(RLIMIT_CPU, &r);
    auto say = [&](conv_note k, const std::string &s) { send(wfd, rec_note, s, uint32_t(k)); };
    if (cs.bad)
        say(note_dropped,
            "dropped " + plural(cs.bad, "face", "faces") + " with a coordinate that is not a finite number");
    if (cs.faces == 0)
        err = "no triangles in it";
    else if (cm.faces() == 0)
        err = "every triangle in it has zero area";
    // Clustering does not depend on the mesh's place or scale: the mesh is placed afterwards.
    if (err.empty() && cm.faces() > coarse_above) {
        co.flat = drop_flat(cm);
        co.before = cm.faces();
        co.error = coarsen(cm, coarse_to);
        co.done = cm.faces() != co.before;
    }
    std::vector<unsigned char> img;
    if (err.empty())
        err = finish(cm, o, co, cs.flat, esc(in),
                     plural(cs.faces, "triangle", "triangles") + " in " + plural(cs.meshes, "mesh", "meshes") +
                         "; up is " + up,
                     say, [&](int k, int n) { send(wfd, rec_step, nullptr, 0, uint32_t(k), uint32_t(n)); }, &img);
    if (err.empty())
        send(wfd, rec_model, img.data(), img.size());
    else
        send(wfd, rec_fail, err);
    _exit(0);
}

// A pipe whose ends are above the standard descriptors, whatever is open.
bool high_pipe(int fd[2]) {
    if (pipe2(fd, O_CLOEXEC) != 0)
        return false;
    for (int k = 0; k < 2; k++)
        if (fd[k] < 3) {
            int n = fcntl(fd[k], F_DUPFD_CLOEXEC, 3);
            close(fd[k]);
            fd[k] = n;
        }
    return fd[0] >= 3 && fd[1] >= 3;
}

// ---- the progress bar ----

bool bar, bar_shown;  // bar: drawn at all; bar_shown: a line of it is on the terminal now
void progress(int k, int n) {
    if (!bar)
        return;
    int width = 30, done = n > 0 ? std::min(k, n) * width / n : width;
    fprintf(stderr, "\rsimplifying [%.*s%*s] %d/%d", done, "##############################", width - done, "", k,
            n);
    bar_shown = k < n;
    if (!bar_shown)
        fprintf(stderr, "\r%*s\r", width + 30, "");
    fflush(stderr);
}

// True when s may be printed as it is: valid UTF-8 without a character a terminal acts on.
bool printable(const std::string &s) {
    std::string twice;  // s with its backslashes doubled, which is all esc changes in such text
    for (char c : s) {
        twice += c;
        if (c == '\\')
            twice += c;
    }
    return esc(s) == twice;
}

// Reads and converts the file in a limited child process (reader_child) and brings the model
// back through a pipe. assimp stops or loops on some damaged files, and joining or simplifying
// some shapes takes long: apart and limited, that ends the child only, and the reason is said
// here. Returns the reason it cannot, or "".
std::string convert_apart(const std::string &in, int in_fd, unsigned long long size, const conv_opts &o,
                          const std::function<void(conv_note, const std::string &)> &say,
                          std::vector<unsigned char> *img, std::vector<conv_read> &read) {
    limits lim = limits_for(size, o.cpu_limit);
    int fd[2];
    if (!high_pipe(fd))
        return std::string("cannot start the reader: ") + strerror(errno);
    fflush(nullptr);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        close(fd[0]);
        close(fd[1]);
        return std::string("cannot start the reader: ") + strerror(errno);
    }
    if (pid == 0) {
        close(fd[0]);
        reader_child(fd[1], parent, in, in_fd, size, lim, o);
    }
    setpgid(pid, pid);  // also here, so that a kill of the group cannot come before the child's
    close(fd[1]);
    // A bound on the wait as well, for a child that neither works nor ends.
    double wall = 60 + 4.0 * double(lim.cpu_all), deadline = now_s() + wall;
#if defined(__SANITIZE_ADDRESS__)
    unsigned long long max_rss = 2 * lim.mem;  // shadow and red zones on top
#else
    unsigned long long max_rss = lim.mem;
#endif
    bool reading = true, ended = false;
    std::string err;
    wait_end end = wait_end::done;
    for (int records = 0; !ended && end == wait_end::done && records < 8192; records++) {
        rec h{};
        end = get_all(fd[0], &h, sizeof h, pid, deadline, max_rss);
        uint64_t most = h.kind == rec_model ? obj_max_len : h.kind == rec_file ? 16 + 4096 : 4096;
        if (end != wait_end::done || h.len > most || (h.kind == rec_file && (h.len < 16 || read.size() >= 4096)))
            break;
        std::string b(h.len, '\0');
        end = get_all(fd[0], b.data(), b.size(), pid, deadline, max_rss);
        if (end != wait_end::done)
            break;
        bool bad = false;
        if (h.kind == rec_file) {
            conv_read f;
            memcpy(&f.dev, b.data(), 8);
            memcpy(&f.ino, b.data() + 8, 8);
            f.path = b.substr(16);
            read.push_back(std::move(f));
        } else if (h.kind == rec_read) {
            reading = false;
        } else if (h.kind == rec_note) {
            bad = h.a > note_simplified || !printable(b);
            if (!bad)
                say(conv_note(h.a), b);
        } else if (h.kind == rec_step) {
            progress(int(std::min(h.a, 1000u)), int(std::min(h.b, 1000u)));
        } else if (h.kind == rec_model) {
            img->assign(b.begin(), b.end());
            ended = true;
        } else if (h.kind == rec_fail) {
            err = b;
            bad = err.empty() || !printable(err);
            ended = true;
        } else {
            bad = true;
        }
        if (bad) {
            end = wait_end::closed;
            err.clear();
        }
    }
    if (end == wait_end::done && !ended)
        end = wait_end::closed;
    close(fd[0]);
    // A child that sent its last record ends at once; one that does not (taken over, or
    // stopped) is not waited for past the deadline.
    int st = 0;
    while (end == wait_end::done) {
        pid_t w = waitpid(pid, &st, WNOHANG);
        if (w == pid || (w < 0 && errno != EINTR))
            break;
        if (now_s() > deadline)
            end = wait_end::late;
        else
            usleep(2000);
    }
    if (end != wait_end::done) {
        kill(-pid, SIGKILL);
        while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
    }
    if (bar_shown)
        progress(1, 1);
    // Reading fails on damaged files; the rest fails on shapes that are slow to simplify.
    std::string damaged = "; the file is damaged, cut short, or not in the format its name says";
    std::string head =
        reading ? "cannot read it as a mesh: the reader" : "cannot convert it: joining and simplifying it";
    std::string tail = reading ? damaged : "", on = reading ? " on it" : "", for_it = reading ? " for it" : "";
    std::string seconds = plural(uint64_t(reading ? lim.cpu : lim.cpu_all), "second", "seconds");
    if (end == wait_end::late)
        return head + " did not end within " + std::to_string(long(wall)) + " seconds";
    if (end == wait_end::memory || (WIFEXITED(st) && WEXITSTATUS(st) == exit_memory))
        return head + " needed more than its " + std::to_string(lim.mem >> 20) + " MiB of memory" + for_it + tail;
    // The soft CPU limit sends SIGXCPU, the hard one a little later SIGKILL.
    if (WIFSIGNALED(st) && (WTERMSIG(st) == SIGXCPU || WTERMSIG(st) == SIGKILL))
        return head + " used up its " + seconds + " of CPU time" + on + tail;
    if (WIFSIGNALED(st))
        return head + " failed on it (" + strsignal(WTERMSIG(st)) + ")" + tail;
    if (end != wait_end::done || !WIFEXITED(st) || WEXITSTATUS(st) != 0)
        return "cannot read it as a mesh: the reader ended without a result";
    return err;
}

}  // namespace

// ---- the input ----

int conv_open_input(const std::string &path, unsigned long long *size, std::string *why) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = std::string("cannot open it: ") + strerror(errno);
        return -1;
    }
    struct stat st{};
    if (fstat(fd, &st) != 0)
        *why = std::string("cannot open it: ") + strerror(errno);
    else if (S_ISDIR(st.st_mode))
        *why = "cannot open it: it is a directory";
    else if (!S_ISREG(st.st_mode))
        *why = "cannot open it: not a regular file";
    if (!why->empty()) {
        close(fd);
        return -1;
    }
    *size = (unsigned long long)st.st_size;
    return fd;
}

std::string conv_model_reason(const unsigned char *img, unsigned long long size) {
    char why[160];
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

// A model turned so that the given axis of it is up: in the viewer's axes z points away, so
// the turn is taken with z negated on both sides, which keeps it a proper rotation and the
// faces' winding as it is.
void turn_model(mesh &m, const axes &a) {
    for (size_t k = 0; k < m.pos.size(); k += 3) {
        double x = m.pos[k], y = m.pos[k + 1], z = -double(m.pos[k + 2]);
        double r[3];
        for (int d = 0; d < 3; d++)
            r[d] = a.m[d][0] * x + a.m[d][1] * y + a.m[d][2] * z;
        m.pos[k] = float(r[0]), m.pos[k + 1] = float(r[1]), m.pos[k + 2] = float(-r[2]);
    }
}

}  // namespace

bool is_mesh_name(const std::string &path) {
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
    if (!(o.fit > 0) || !std::isfinite(o.fit)) {
        *err = "--fit takes a number of pixels above 0";
        return false;
    }
    unsigned long long size = 0;
    std::string why;
    int fd = conv_open_input(path, &size, &why);
    if (fd < 0)
        return fail(why);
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
        if (read)
            *read = std::move(files);
        close(fd);
    }
    bar = false;
    if (!why.empty())
        return fail(why);
    char reason[160];
    if (!check_obj(img->data(), uint32_t(std::min<size_t>(img->size(), UINT32_MAX)), reason, sizeof reason))
        return fail(std::string("it made a model file flatspin would refuse: ") + reason);
    return true;
}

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
    return convert_file(path, o, img, err, [&](conv_note k, const std::string &s) {
        if (k == note_simplified && !o.quiet)
            fprintf(stderr, "%s: %s\n", program_invocation_short_name, s.c_str());
    });
}

int conv_reader_probe(const std::string &in, const std::function<int()> &probe, bool landlock) {
    limits lim = limits_for(0, 0);
    fflush(nullptr);
    pid_t parent = getpid(), pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (!child_start(parent, lim, in, {}, landlock).empty())
            _exit(125);
        _exit(probe());
    }
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return st;
}
