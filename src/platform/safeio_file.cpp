// safeio_file.cpp -- one output file written whole or not at all: to a temporary beside it
// and renamed into place, or in place where it is a descriptor, a device or a FIFO.
#include "safeio_parts.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace safeio;

namespace {

// The output written in place through fd, which it now owns.
bool open_in_place(out_file &o, int fd, std::string *err) {
    struct stat st{};
    if (fd < 0 || fstat(fd, &st) != 0) {
        *err = why_errno(o.path, "write");
        if (fd >= 0)
            close(fd);
        return false;
    }
    o.dev = st.st_dev, o.ino = st.st_ino, o.rdev = S_ISCHR(st.st_mode) ? st.st_rdev : 0;
    o.in_place = true;
    o.f = fdopen(fd, "wb");
    if (!o.f) {
        *err = why_errno(o.path, "write");
        close(fd);
    }
    return o.f != nullptr;
}

// Opened as cat > NAME opens it, without waiting: a FIFO with no reader is refused instead.
int open_nonblocking(const std::string &path, bool truncate, const std::string &shown, std::string *err) {
    int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (truncate ? O_TRUNC : 0));
    if (fd < 0) {
        *err = errno == ENXIO ? "cannot write " + esc(shown) + ": nothing reads that FIFO" : why_errno(shown, "write");
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// The temporary file beside p.real (in dir, its folder) that out_commit renames over it,
// with the permission bits of the file it replaces, or a new file's.
bool open_temporary(out_file &o, const place &p, const std::string &dir, std::string *err) {
    const struct stat &ls = p.st;
    // The temporary: the folder of the real name, a dot, the name cut so the suffix still fits.
    std::string base = p.real.substr(p.real.rfind('/') + 1);
    if (base.size() > 200)
        base.resize(200);
    std::string t = (dir == "/" ? "" : dir) + "/." + base + ".tmpXXXXXX";
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back(0);
    // Made and remembered with signals held, so no signal finds it made but not known.
    out_hold_signals();
    int fd = mkostemp(buf.data(), O_CLOEXEC);
    if (fd >= 0) {
        o.tmp = buf.data();
        tmp_remember(o.tmp);
    }
    int e = errno;
    out_release_signals();
    if (fd < 0) {
        errno = e;
        *err = why_errno(o.path, "write");
        return false;
    }
    mode_t mode;
    if (p.exists) {
        mode = ls.st_mode & 07777;
    } else {
        mode_t um = umask(0);
        umask(um);
        mode = 0666 & ~um;
    }
    fchmod(fd, mode);
    o.f = fdopen(fd, "wb");
    if (!o.f) {
        *err = why_errno(o.path, "write");
        close(fd);
        out_discard(o);
        return false;
    }
    return true;
}

}  // namespace

bool out_open(out_file &o, const std::string &path, const std::vector<std::string> &inputs,
              std::string *err) {
    o = out_file{};
    o.path = path;
    if (path.empty()) {
        *err = "an output needs a name";
        return false;
    }
    if (path == "-") {
        struct stat st{};
        fstat(1, &st);
        o.dev = st.st_dev, o.ino = st.st_ino, o.rdev = S_ISCHR(st.st_mode) ? st.st_rdev : 0;
        o.in_place = true;
        o.f = stdout;
        return true;
    }
    o.inputs = inputs;
    for (const std::string &in : inputs)
        if (same_file(path, in)) {
            *err = "will not write " + esc(path) + ": it is the input " + esc(in);
            return false;
        }
    if (path.back() == '/') {
        *err = "cannot write " + esc(path) + ": it names a directory";
        return false;
    }
    place p;
    if (!resolve(path, &p, err))
        return false;
    if (p.fd >= 0) {
        // One of our descriptors (/dev/stdout): written through a copy of it, at its place in
        // the file, as the shell that opened it meant.
        int fl = fcntl(p.fd, F_GETFL);
        if (fl == -1 || (fl & O_ACCMODE) == O_RDONLY) {
            errno = EBADF;
            *err = why_errno(path, "write");
            return false;
        }
        return open_in_place(o, fcntl(p.fd, F_DUPFD_CLOEXEC, 3), err);
    }
    if (p.opaque) {
        int fd = open_nonblocking(path, true, path, err);
        return fd >= 0 && open_in_place(o, fd, err);
    }
    std::string dir = folder_of(p.real);
    bool sys = system_folder(dir);
    const struct stat &ls = p.st;
    if (p.exists && (S_ISCHR(ls.st_mode) || S_ISFIFO(ls.st_mode) || (sys && S_ISREG(ls.st_mode)))) {
        int fd = open_nonblocking(p.real, S_ISREG(ls.st_mode), path, err);
        return fd >= 0 && open_in_place(o, fd, err);
    }
    if (p.exists && !S_ISREG(ls.st_mode)) {
        *err = "cannot write " + esc(path) + ": " +
               (S_ISDIR(ls.st_mode) ? "it is a directory" : "it is not a regular file");
        return false;
    }
    if (sys) {
        // No file is made in /dev or /proc: a descriptor that is not open (/dev/fd/9) is not there.
        errno = own_fd(dir, "0") >= 0 ? EBADF : ENOENT;
        *err = why_errno(path, "write");
        return false;
    }
    if (!name_fits(p.real, path, err))
        return false;
    o.real = p.real;
    if (p.exists)
        o.dev = ls.st_dev, o.ino = ls.st_ino;
    return open_temporary(o, p, dir, err);
}

bool out_written_in_place(const std::string &path) {
    place p;
    std::string err;
    if (path == "-")
        return true;
    if (path.empty() || !resolve(path, &p, &err))
        return false;
    return p.fd >= 0 || p.opaque || (p.exists && (S_ISCHR(p.st.st_mode) || S_ISFIFO(p.st.st_mode)));
}

bool out_same(const out_file &a, const out_file &b) {
    // Bytes that go nowhere do not mix: any number of outputs may be the null device.
    struct stat null{};
    if (a.rdev && b.rdev && stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) && a.rdev == null.st_rdev)
        return false;
    if (a.rdev && b.rdev)
        return a.rdev == b.rdev;
    if (a.ino && b.ino)
        return a.dev == b.dev && a.ino == b.ino;
    return !a.in_place && !b.in_place && !a.real.empty() && a.real == b.real;
}

int safeio::end_stream(FILE *f) {
    bool bad = fflush(f) != 0 || ferror(f);
    int e = errno;
    if (f != stdout && fclose(f) != 0 && !bad) {
        bad = true;
        e = errno;
    }
    return bad ? (e ? e : EIO) : 0;
}

bool out_prepare(out_file &o, std::string *err) {
    if (o.ready)
        return true;
    if (!o.f) {
        *err = "cannot write " + esc(o.path) + ": not open";
        return false;
    }
    int e = end_stream(o.f);
    o.f = nullptr;
    if (e) {
        errno = e;
        *err = why_errno(o.path, "write");
        out_discard(o);
        return false;
    }
    if (!o.in_place) {
        struct stat ls{};
        bool exists = lstat(o.real.c_str(), &ls) == 0;
        if (!name_fits(o.real, o.path, err) ||
            !replaceable(o.real, o.path, exists, ls, o.inputs, "it is a directory", err)) {
            out_discard(o);
            return false;
        }
    }
    o.ready = true;
    return true;
}

bool out_commit(out_file &o, std::string *err) {
    if (!out_prepare(o, err))
        return false;
    o.ready = false;
    if (o.in_place)
        return true;
    out_hold_signals();
    bool ok = rename(o.tmp.c_str(), o.real.c_str()) == 0;
    if (ok) {
        tmp_forget(o.tmp);
        o.tmp.clear();
    } else {
        *err = why_errno(o.path, "write");
        out_discard(o);
    }
    out_release_signals();
    return ok;
}

void out_discard(out_file &o) {
    if (o.f && o.f != stdout)
        fclose(o.f);
    o.f = nullptr;
    o.ready = false;
    if (!o.tmp.empty()) {
        unlink(o.tmp.c_str());
        tmp_forget(o.tmp);
        o.tmp.clear();
    }
}
