// reader_child.cpp -- the reader's child: a process of its own, limited in CPU time and memory
// by the input's size and walled in, that reads the mesh file (with the converter's own
// readers or assimp) and converts it, sending notes, steps and the model up a pipe.
#include "convert_parts.h"

#include "convert_fast.h"
#include "convert_io.h"
#include "reader_sandbox.h"
#include "safeio.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace conv {

namespace {

[[noreturn]] void out_of_memory() { _exit(exit_memory); }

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

}  // namespace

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

namespace {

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

// One record up the pipe; a child that cannot send it has no one left to tell.
void send(int wfd, rec_kind k, const void *p, size_t n, uint32_t a = 0, uint32_t b = 0) {
    rec h{k, a, b, 0, n};
    if (!put_all(wfd, &h, sizeof h) || !put_all(wfd, p, n))
        _exit(1);
}

void send(int wfd, rec_kind k, const std::string &s, uint32_t a = 0) { send(wfd, k, s.data(), s.size(), a); }

// assimp reads the file through jail_io (the input, and a glTF's own files beside it, and
// nothing else): the scene's triangles into cm and cs, turned by the up axis (o's, else the one
// the file states) put in up; the files it read besides the input into files. False, with
// why in err, when it cannot read the file; true when it did (err then says a scene with
// its meshes in other files).
bool assimp_read(const std::string &in, int in_fd, const std::string &ext, const conv_opts &o, mesh &cm,
                 source &cs, std::string &up, std::vector<jail_file> &files, std::string &err) {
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
    if (!err.empty())
        return false;
    up = !o.up.empty() ? o.up : stated_up(sc, in);
    axes a;
    up_axis(up, &a);
    scene_mesh(sc, a, o.keep_winding, cm, cs);
    if (cs.faces == 0 && cs.bad == 0 && io->named_others())
        err = others;
    return true;
}

}  // namespace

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
    std::string ext = lower_ext(in);
    uint64_t flat = 0;
    // The converter's own readers take every OBJ, STL, PLY, OFF and glTF file whose layout they know, and
    // their verdict stands. Only below a size set for the tests does assimp read such a file
    // after them, so that the two can be held to the same model; where assimp then refuses a
    // file the own reader took, the own reader's mesh is taken.
    fast_scene scene;
    scene.beside = [&](const std::string &uri, std::string *why) { return open_beside(in, uri, files, why); };
    bool own = fast_read(in_fd, size, ext, cm, &err, &flat, &scene), took = own && err.empty();
    mesh mine;
    if (took && size < fast_min_size()) {
        own = false;
        mine = std::move(cm);
        cm = mesh();
    }
    if (!own && !assimp_read(in, in_fd, ext, o, cm, cs, up, files, err) && took) {
        err.clear();
        cm = std::move(mine);
        own = true;
    }
    if (own && err.empty())
        own_orient(cm, ext, o, flat, scene, cs, up);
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
    std::vector<unsigned char> img;
    err = convert_read(cm, cs, o, esc(in), up, say,
                       [&](int k, int n) { send(wfd, rec_step, nullptr, 0, uint32_t(k), uint32_t(n)); }, &img);
    if (err.empty())
        send(wfd, rec_model, img.data(), img.size());
    else
        send(wfd, rec_fail, err);
    _exit(0);
}

}  // namespace conv
