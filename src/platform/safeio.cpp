// safeio.cpp -- escaping names for printing, and outputs written whole or not at all.
#include "safeio.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

void std_fds_open() {
    for (int fd = 0; fd < 3; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        int n = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        // open takes the lowest free descriptor, which is fd; anything else is moved there.
        if (n >= 0 && n != fd) {
            dup2(n, fd);
            close(n);
        }
    }
}

// Length of the valid UTF-8 sequence at s (n bytes left), or 0 when it is not one.
// Overlong forms, surrogates and code points past U+10FFFF are not valid.
static int utf8_len(const unsigned char *s, size_t n, unsigned *cp) {
    unsigned c = s[0];
    int len;
    unsigned min;
    if (c < 0x80) {
        *cp = c;
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        len = 2, min = 0x80, c &= 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3, min = 0x800, c &= 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4, min = 0x10000, c &= 0x07;
    } else {
        return 0;
    }
    if (n < size_t(len))
        return 0;
    for (int k = 1; k < len; k++) {
        if ((s[k] & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (s[k] & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    *cp = c;
    return len;
}

static void hex_bytes(std::string &o, const unsigned char *s, int n) {
    static const char dig[] = "0123456789abcdef";
    for (int k = 0; k < n; k++) {
        o += "\\x";
        o += dig[s[k] >> 4];
        o += dig[s[k] & 15];
    }
}

std::string esc(const std::string &in) {
    std::string o;
    o.reserve(in.size());
    const unsigned char *s = (const unsigned char *)in.data();
    size_t n = in.size();
    for (size_t i = 0; i < n;) {
        unsigned cp;
        int len = utf8_len(s + i, n - i, &cp);
        if (len == 0) {
            hex_bytes(o, s + i, 1);
            i++;
            continue;
        }
        if (cp == 0x1B)
            o += "\\e";
        else if (cp == '\\')
            o += "\\\\";
        else if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F))
            hex_bytes(o, s + i, len);
        else
            o.append((const char *)s + i, size_t(len));
        i += size_t(len);
    }
    return o;
}

std::string esc_line(const std::string &s) {
    if (!s.empty() && s.back() == '\n')
        return esc(s.substr(0, s.size() - 1)) + "\n";
    return esc(s) + "\n";
}

// ---- outputs ----

namespace {

// Temporary files not yet committed, for the signal handlers. Plain arrays: a handler may
// only read them.
constexpr int max_tmps = 64;
char tmp_names[max_tmps][PATH_MAX];
volatile sig_atomic_t tmp_used[max_tmps];

void tmp_remember(const std::string &t) {
    for (int k = 0; k < max_tmps; k++)
        if (!tmp_used[k] && t.size() < PATH_MAX) {
            memcpy(tmp_names[k], t.c_str(), t.size() + 1);
            tmp_used[k] = 1;
            return;
        }
}

void tmp_forget(const std::string &t) {
    for (int k = 0; k < max_tmps; k++)
        if (tmp_used[k] && t == tmp_names[k]) {
            tmp_used[k] = 0;
            return;
        }
}

// Private folders of open out_dirs, and the folders made for them, likewise.
constexpr int max_stages = 8;
char stage_names[max_stages][PATH_MAX];
char stage_made[max_stages][PATH_MAX];  // empty when the folder existed before
volatile sig_atomic_t stage_used[max_stages];

void stage_remember(const std::string &stage, const std::string &made) {
    for (int k = 0; k < max_stages; k++)
        if (!stage_used[k] && stage.size() < PATH_MAX && made.size() < PATH_MAX) {
            memcpy(stage_names[k], stage.c_str(), stage.size() + 1);
            memcpy(stage_made[k], made.c_str(), made.size() + 1);
            stage_used[k] = 1;
            return;
        }
}

void stage_forget(const std::string &stage) {
    for (int k = 0; k < max_stages; k++)
        if (stage_used[k] && stage == stage_names[k]) {
            stage_used[k] = 0;
            return;
        }
}

// Removes a folder and the plain files in it with calls a signal handler may make: the
// folder is read with getdents64 (readdir may allocate), again until a pass finds nothing.
#ifdef __EMSCRIPTEN__
// The browser build has no raw system calls, and no signals: readdir does the same there.
void stage_remove(const char *stage) {
    if (DIR *d = opendir(stage)) {
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                unlinkat(dirfd(d), e->d_name, 0);
        closedir(d);
    }
    rmdir(stage);
}
#else
void stage_remove(const char *stage) {
    struct ent {
        uint64_t ino;
        int64_t off;
        unsigned short reclen;
        unsigned char type;
        char name[1];
    };
    int fd = open(stage, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        alignas(8) char buf[4096];
        for (int pass = 0; pass < 1000; pass++) {
            bool removed = false;
            lseek(fd, 0, SEEK_SET);
            long n;
            while ((n = syscall(SYS_getdents64, fd, buf, sizeof buf)) > 0)
                for (long at = 0; at < n;) {
                    const ent *e = (const ent *)(buf + at);
                    const char *nm = buf + at + offsetof(ent, name);
                    if (strcmp(nm, ".") != 0 && strcmp(nm, "..") != 0 && unlinkat(fd, nm, 0) == 0)
                        removed = true;
                    at += e->reclen;
                }
            if (!removed)
                break;
        }
        close(fd);
    }
    rmdir(stage);
}
#endif

void on_fatal(int sig) {
    for (int k = 0; k < max_tmps; k++)
        if (tmp_used[k])
            unlink(tmp_names[k]);
    for (int k = 0; k < max_stages; k++)
        if (stage_used[k]) {
            stage_remove(stage_names[k]);
            if (stage_made[k][0])
                rmdir(stage_made[k]);
        }
    signal(sig, SIG_DFL);
    raise(sig);
}

std::string why_errno(const std::string &path, const char *what) {
    return std::string("cannot ") + what + " " + esc(path) + ": " + strerror(errno);
}

// The folder part of path ("." for a bare name) and the name in it.
void split_path(const std::string &path, std::string *dir, std::string *base) {
    size_t slash = path.rfind('/');
    *dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    *base = slash == std::string::npos ? path : path.substr(slash + 1);
}

// False with *err set when path is longer than a path may be, or its last name longer than
// its folder's file system allows (a rename to it would fail only at the end).
bool name_fits(const std::string &path, std::string *err) {
    std::string dir, base;
    split_path(path, &dir, &base);
    errno = 0;
    long max = pathconf(dir.c_str(), _PC_NAME_MAX);
    if (path.size() + 1 > PATH_MAX || (max > 0 && base.size() > size_t(max))) {
        errno = ENAMETOOLONG;
        *err = why_errno(path, "write");
        return false;
    }
    return true;
}

// Whether a new file can be renamed over to (its lstat in ls when it exists): it may be gone,
// a regular file or a symbolic link, but not one of the inputs, nor, in a sticky folder,
// a file of someone else's that rename would refuse to replace.
bool replaceable(const std::string &to, bool exists, const struct stat &ls,
                 const std::vector<std::string> &inputs, const char *dir_word, std::string *err) {
    if (!exists)
        return true;
    for (const std::string &in : inputs)
        if (!S_ISLNK(ls.st_mode) && same_file(to, in)) {
            *err = "will not write " + esc(to) + ": it is the input " + esc(in);
            return false;
        }
    if (!S_ISREG(ls.st_mode) && !S_ISLNK(ls.st_mode)) {
        *err = "cannot write " + esc(to) + ": " + (S_ISDIR(ls.st_mode) ? dir_word : "it is not a regular file");
        return false;
    }
    std::string dir, base;
    split_path(to, &dir, &base);
    struct stat ds{};
    uid_t me = geteuid();
    if (me != 0 && stat(dir.c_str(), &ds) == 0 && (ds.st_mode & S_ISVTX) && ls.st_uid != me &&
        ds.st_uid != me) {
        errno = EPERM;
        *err = why_errno(to, "write");
        return false;
    }
    return true;
}

}  // namespace

bool same_file(const std::string &a, const std::string &b) {
    struct stat sa{}, sb{};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool out_open(out_file &o, const std::string &path, const std::vector<std::string> &inputs,
              std::string *err) {
    o = out_file{};
    o.path = path;
    if (path.empty()) {
        *err = "an output needs a name";
        return false;
    }
    if (path == "-") {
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
    struct stat ls{}, st{};
    bool exists = lstat(path.c_str(), &ls) == 0;
    bool target = exists && stat(path.c_str(), &st) == 0;  // follows a link
    if (exists && S_ISLNK(ls.st_mode) && target && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)))
        ls = st;  // a link to a device (/dev/stdout): the device is written
    if (exists && (S_ISCHR(ls.st_mode) || S_ISFIFO(ls.st_mode))) {
        // Non-blocking open, so a FIFO with no reader is refused instead of waiting for ever.
        int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            *err = errno == ENXIO ? "cannot write " + esc(path) + ": nothing reads that FIFO"
                                  : why_errno(path, "write");
            return false;
        }
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        o.f = fdopen(fd, "wb");
        o.in_place = true;
        if (!o.f) {
            *err = why_errno(path, "write");
            close(fd);
        }
        return o.f != nullptr;
    }
    if (exists && !S_ISREG(ls.st_mode) && !S_ISLNK(ls.st_mode)) {
        *err = "cannot write " + esc(path) + ": " +
               (S_ISDIR(ls.st_mode) ? "it is a directory" : "it is not a regular file");
        return false;
    }
    // The temporary: the folder of path, a dot, the name cut so the suffix still fits.
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty()) {
        *err = "cannot write " + esc(path) + ": it names a directory";
        return false;
    }
    if (!name_fits(path, err))
        return false;
    if (base.size() > 200)
        base.resize(200);
    std::string t = dir + "." + base + ".tmpXXXXXX";
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back(0);
    int fd = mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0) {
        *err = why_errno(path, "write");
        return false;
    }
    o.tmp = buf.data();
    tmp_remember(o.tmp);
    mode_t mode;
    if (exists && S_ISREG(ls.st_mode)) {
        mode = ls.st_mode & 07777;
    } else {
        mode_t um = umask(0);
        umask(um);
        mode = 0666 & ~um;
    }
    fchmod(fd, mode);
    o.f = fdopen(fd, "wb");
    if (!o.f) {
        *err = why_errno(path, "write");
        close(fd);
        out_discard(o);
        return false;
    }
    return true;
}

// Flushes f and closes it (stdout stays open): 0 when everything went out, else the error.
static int end_stream(FILE *f) {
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
        bool exists = lstat(o.path.c_str(), &ls) == 0;
        if (!name_fits(o.path, err) || !replaceable(o.path, exists, ls, o.inputs, "it is a directory", err)) {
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
    if (rename(o.tmp.c_str(), o.path.c_str()) != 0) {
        *err = why_errno(o.path, "write");
        out_discard(o);
        return false;
    }
    tmp_forget(o.tmp);
    o.tmp.clear();
    return true;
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

// ---- folders of outputs ----

bool out_dir_open(out_dir &d, const std::string &path, const std::vector<std::string> &inputs,
                  std::string *err) {
    d = out_dir{};
    d.path = path;
    d.inputs = inputs;
    if (path.empty()) {
        *err = "a folder of outputs needs a name";
        return false;
    }
    struct stat st{};
    if (stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT || mkdir(path.c_str(), 0777) != 0) {
            *err = why_errno(path, "make folder");
            return false;
        }
        d.made = true;
    } else if (!S_ISDIR(st.st_mode)) {
        *err = "cannot write frames into " + esc(path) + ": it is not a folder";
        return false;
    }
    std::string t = path + (path.back() == '/' ? "" : "/") + ".flatspin-XXXXXX";
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) {
        *err = why_errno(path, "write into");
        if (d.made)
            rmdir(path.c_str());
        d.made = false;
        return false;
    }
    d.stage = buf.data();
    stage_remember(d.stage, d.made ? path : "");
    return true;
}

FILE *out_dir_file(out_dir &d, const std::string &name, std::string *err) {
    std::string p = d.stage + "/" + name;
    // The private folder is new and only ours: O_EXCL and O_NOFOLLOW just make sure of it.
    int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        *err = why_errno(d.path + "/" + name, "write");
        return nullptr;
    }
    d.names.push_back(name);
    FILE *f = fdopen(fd, "wb");
    if (!f) {
        *err = why_errno(d.path + "/" + name, "write");
        close(fd);
    }
    return f;
}

bool out_dir_end(out_dir &d, FILE *f, const std::string &name, std::string *err) {
    int e = end_stream(f);
    if (e) {
        errno = e;
        *err = why_errno(d.path + "/" + name, "write");
    }
    return !e;
}

bool out_dir_prepare(out_dir &d, std::string *err) {
    if (d.ready)
        return true;
    if (d.stage.empty()) {
        *err = "cannot write frames into " + esc(d.path) + ": not open";
        return false;
    }
    std::string base = d.path + (d.path.back() == '/' ? "" : "/");
    // Every name is judged before any file is moved, so a refusal moves nothing.
    for (const std::string &n : d.names) {
        std::string to = base + n;
        struct stat ls{};
        bool exists = lstat(to.c_str(), &ls) == 0;
        if (!name_fits(to, err) || !replaceable(to, exists, ls, d.inputs, "it is a folder", err)) {
            out_dir_discard(d);
            return false;
        }
        if (exists && S_ISREG(ls.st_mode))
            chmod((d.stage + "/" + n).c_str(), ls.st_mode & 07777);
    }
    d.ready = true;
    return true;
}

bool out_dir_commit(out_dir &d, std::string *err) {
    if (!out_dir_prepare(d, err))
        return false;
    d.ready = false;
    std::string base = d.path + (d.path.back() == '/' ? "" : "/");
    for (size_t k = 0; k < d.names.size(); k++) {
        const std::string &n = d.names[k];
        if (rename((d.stage + "/" + n).c_str(), (base + n).c_str()) != 0) {
            *err = why_errno(base + n, "write");
            d.names.erase(d.names.begin(), d.names.begin() + long(k));
            out_dir_discard(d);
            return false;
        }
    }
    rmdir(d.stage.c_str());
    stage_forget(d.stage);
    d.stage.clear();
    d.names.clear();
    return true;
}

void out_dir_discard(out_dir &d) {
    d.ready = false;
    if (d.stage.empty())
        return;
    for (const std::string &n : d.names)
        unlink((d.stage + "/" + n).c_str());
    stage_remove(d.stage.c_str());
    stage_forget(d.stage);
    if (d.made)
        rmdir(d.path.c_str());
    d.stage.clear();
    d.names.clear();
    d.made = false;
}

void out_cleanup_on_signals() {
    static const int sigs[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGPIPE, SIGALRM,   SIGUSR1,
                               SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGABRT, SIGSEGV,
                               SIGBUS,  SIGFPE,  SIGILL,  SIGTRAP, SIGSYS};
    for (int s : sigs) {
        struct sigaction sa{};
        sa.sa_handler = on_fatal;
        sigemptyset(&sa.sa_mask);
        sigaction(s, &sa, nullptr);
    }
}

int finish_stdout(const char *prog, int status) {
    if (fflush(stdout) != 0 || ferror(stdout)) {
        int e = errno ? errno : EIO;
        fprintf(stderr, "%s: cannot write standard output: %s\n", prog, strerror(e));
        return 1;
    }
    return status;
}
