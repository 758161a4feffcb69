// safeio.cpp -- escaping names for printing, outputs written whole or not at all, and what
// every program does on a signal that ends it.
#include "safeio.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#ifndef __EMSCRIPTEN__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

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
// folder is read with getdents64 (readdir may allocate), again until it can be removed (other
// threads may still be making files in it; once it is gone they cannot).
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
        for (int pass = 0; pass < 10000; pass++) {
            lseek(fd, 0, SEEK_SET);
            long n;
            while ((n = syscall(SYS_getdents64, fd, buf, sizeof buf)) > 0)
                for (long at = 0; at < n;) {
                    const ent *e = (const ent *)(buf + at);
                    const char *nm = buf + at + offsetof(ent, name);
                    if (strcmp(nm, ".") != 0 && strcmp(nm, "..") != 0)
                        unlinkat(fd, nm, 0);
                    at += e->reclen;
                }
            if (rmdir(stage) == 0 || errno != ENOTEMPTY)
                break;
        }
        close(fd);
    }
    rmdir(stage);
}
#endif

// ---- ending signals ----

// Held off while outputs are moved into place: depth of out_hold_signals, the first signal
// that came meanwhile. ending: handlers at work that may be cleaning up. A handler counts
// itself in before it looks at the hold, and out_hold_signals counts the hold before it waits
// for the handlers at work, so a handler on another thread either holds its signal or is
// waited for: it never cleans up while the outputs are being moved.
std::atomic<int> hold_depth, ending;
volatile sig_atomic_t held;
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler uses it");

// Signals of a fault of the program itself: acted on at once, never held.
bool is_crash(int sig) {
    return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL || sig == SIGTRAP || sig == SIGSYS ||
           sig == SIGABRT;
}

}  // namespace

void signal_hand_on(int sig, const siginfo_t *info, const struct sigaction *then) {
    sigaction(sig, then, nullptr);
    bool refaults = sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL;
    if (refaults && info && info->si_code > 0)
        return;
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    sigprocmask(SIG_UNBLOCK, &one, nullptr);
    raise(sig);
}

namespace {

void on_fatal(int sig, siginfo_t *info, void *) {
    if (file_limit_signal(sig, info))
        return;  // the write fails with EFBIG, and is reported as any write error is
    ending++;
    if (hold_depth > 0 && !is_crash(sig)) {
        if (!held)
            held = sig;
        ending--;
        return;
    }
    int e = errno;
    for (int k = 0; k < max_tmps; k++)
        if (tmp_used[k])
            unlink(tmp_names[k]);
    for (int k = 0; k < max_stages; k++)
        if (stage_used[k]) {
            stage_remove(stage_names[k]);
            if (stage_made[k][0])
                rmdir(stage_made[k]);
        }
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    signal_hand_on(sig, info, &dfl);
    errno = e;
}

// ---- where a name leads ----

std::string why_errno(const std::string &path, const char *what) {
    return std::string("cannot ") + what + " " + esc(path) + ": " + strerror(errno);
}

// The folder part of path ("." for a bare name) and the name in it.
void split_path(const std::string &path, std::string *dir, std::string *base) {
    size_t slash = path.rfind('/');
    *dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    *base = slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folder_of(const std::string &path) {
    std::string dir, base;
    split_path(path, &dir, &base);
    return dir;
}

// True when dir is /dev itself or lies in /proc or /sys: nothing is ever made or renamed there.
bool system_folder(const std::string &dir) {
#ifdef __EMSCRIPTEN__
    return dir == "/dev" || dir.rfind("/proc", 0) == 0;
#else
    struct statfs fs{};
    return dir == "/dev" || (statfs(dir.c_str(), &fs) == 0 && (fs.f_type == PROC_SUPER_MAGIC || fs.f_type == SYSFS_MAGIC));
#endif
}

bool on_proc(const std::string &dir) {
#ifdef __EMSCRIPTEN__
    return dir.rfind("/proc", 0) == 0;
#else
    struct statfs fs{};
    return statfs(dir.c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
#endif
}

// The descriptor of this process that the link name in folder dir of /proc stands for (dir is
// /proc/PID/fd or /proc/PID/task/TID/fd with PID this process's), else -1.
int own_fd(const std::string &dir, const std::string &name) {
    std::vector<std::string> c;
    for (size_t at = 0; at <= dir.size();) {
        size_t slash = dir.find('/', at);
        if (slash == std::string::npos)
            slash = dir.size();
        c.push_back(dir.substr(at, slash - at));
        at = slash + 1;
    }
    size_t n = c.size();
    if (n < 3 || c[n - 1] != "fd" || name.empty() || name.size() > 9 ||
        name.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    const std::string &pid = n >= 5 && c[n - 3] == "task" ? c[n - 4] : c[n - 2];
    return pid == std::to_string(getpid()) ? atoi(name.c_str()) : -1;
}

// Where an output's name leads: its links followed one by one, as opening it would.
struct place {
    int fd = -1;          // one of this process's descriptors (/dev/stdout, /proc/self/fd/N)
    bool opaque = false;  // another link of /proc (another process's descriptor): opened as it is
    std::string real;     // otherwise: the name with no link left in it, maybe not there yet
    bool exists = false;
    struct stat st{};     // lstat of real, when it exists
};

bool resolve(const std::string &path, place *p, std::string *err) {
    *p = place{};
    std::deque<std::string> todo;
    auto ahead = [&todo](const std::string &s) {  // s's names, before the ones left
        std::vector<std::string> c;
        for (size_t at = 0; at <= s.size();) {
            size_t slash = s.find('/', at);
            if (slash == std::string::npos)
                slash = s.size();
            std::string one = s.substr(at, slash - at);
            if (!one.empty() && one != ".")
                c.push_back(one);
            at = slash + 1;
        }
        todo.insert(todo.begin(), c.begin(), c.end());
    };
    std::string cur;  // the folder reached, with no link in it; "" is the root
    if (path[0] != '/') {
        char buf[PATH_MAX];
        if (!getcwd(buf, sizeof buf)) {
            *err = why_errno(path, "write");
            return false;
        }
        cur = strcmp(buf, "/") == 0 ? "" : buf;
    }
    ahead(path);
    int links = 0;
    while (!todo.empty()) {
        std::string c = todo.front();
        todo.pop_front();
        if (c == "..") {
            size_t slash = cur.rfind('/');
            cur.resize(slash == std::string::npos ? 0 : slash);
            continue;
        }
        std::string next = cur + "/" + c, dir = cur.empty() ? "/" : cur;
        bool last = todo.empty();
        struct stat ls{};
        if (lstat(next.c_str(), &ls) != 0) {
            if (errno == ENOENT && last) {
                p->real = next;
                return true;
            }
            *err = why_errno(path, "write");
            return false;
        }
        if (!S_ISLNK(ls.st_mode)) {
            if (last) {
                p->real = next;
                p->exists = true;
                p->st = ls;
                return true;
            }
            if (!S_ISDIR(ls.st_mode)) {
                errno = ENOTDIR;
                *err = why_errno(path, "write");
                return false;
            }
            cur = next;
            continue;
        }
        char buf[PATH_MAX];
        ssize_t n = readlink(next.c_str(), buf, sizeof buf - 1);
        if (++links > 40 || n <= 0) {
            errno = n < 0 ? errno : ELOOP;
            *err = why_errno(path, "write");
            return false;
        }
        std::string to(buf, size_t(n));
        if (on_proc(dir)) {
            // A descriptor of ours is written as it is; another link of /proc whose text names
            // what it leads to (self, a process's cwd) is followed; any other is opened as it is.
            int fd = own_fd(dir, c);
            if (fd >= 0 && last) {
                p->fd = fd;
                return true;
            }
            std::string text = to[0] == '/' ? to : dir + "/" + to;
            struct stat a{}, b{};
            bool same = stat(next.c_str(), &a) == 0 && stat(text.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
                        a.st_ino == b.st_ino;
            if (last && (!same || to[0] == '/')) {
                p->opaque = true;
                return true;
            }
            if (!same) {
                errno = ENOTDIR;
                *err = why_errno(path, "write");
                return false;
            }
        } else {
            // A link in a sticky folder anyone may write is followed only when it is ours or
            // the folder owner's, as the kernel's protected links have it.
            struct stat ds{};
            if (stat(dir.c_str(), &ds) == 0 && (ds.st_mode & S_ISVTX) && (ds.st_mode & S_IWOTH) &&
                ls.st_uid != geteuid() && ls.st_uid != ds.st_uid) {
                errno = EACCES;
                *err = why_errno(path, "write");
                return false;
            }
        }
        if (to[0] == '/')
            cur.clear();
        ahead(to);
    }
    // Ended on a folder ("..", "/").
    p->real = cur.empty() ? "/" : cur;
    p->exists = lstat(p->real.c_str(), &p->st) == 0;
    return true;
}

// False with *err set when path is longer than a path may be, or its last name longer than
// its folder's file system allows (a rename to it would fail only at the end). shown: the
// name for the message.
bool name_fits(const std::string &path, const std::string &shown, std::string *err) {
    std::string dir, base;
    split_path(path, &dir, &base);
    errno = 0;
    long max = pathconf(dir.c_str(), _PC_NAME_MAX);
    if (path.size() + 1 > PATH_MAX || (max > 0 && base.size() > size_t(max))) {
        errno = ENAMETOOLONG;
        *err = why_errno(shown, "write");
        return false;
    }
    return true;
}

// Whether a new file can be renamed over to (its lstat in ls when it exists): it may be gone,
// a regular file or a symbolic link, but not one of the inputs, nor, in a sticky folder,
// a file of someone else's that rename would refuse to replace. shown: to, for messages.
bool replaceable(const std::string &to, const std::string &shown, bool exists, const struct stat &ls,
                 const std::vector<std::string> &inputs, const char *dir_word, std::string *err) {
    if (!exists)
        return true;
    for (const std::string &in : inputs)
        if (!S_ISLNK(ls.st_mode) && same_file(to, in)) {
            *err = "will not write " + esc(shown) + ": it is the input " + esc(in);
            return false;
        }
    if (!S_ISREG(ls.st_mode) && !S_ISLNK(ls.st_mode)) {
        *err = "cannot write " + esc(shown) + ": " + (S_ISDIR(ls.st_mode) ? dir_word : "it is not a regular file");
        return false;
    }
    std::string dir, base;
    split_path(to, &dir, &base);
    struct stat ds{};
    uid_t me = geteuid();
    if (me != 0 && stat(dir.c_str(), &ds) == 0 && (ds.st_mode & S_ISVTX) && ls.st_uid != me &&
        ds.st_uid != me) {
        errno = EPERM;
        *err = why_errno(shown, "write");
        return false;
    }
    return true;
}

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

}  // namespace

bool same_file(const std::string &a, const std::string &b) {
    struct stat sa{}, sb{};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

int ending_signals(int *sigs) {
    static const int base[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT, SIGBUS, SIGFPE,
                               SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE,   SIGALRM, SIGTERM, SIGXCPU,
                               SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS,
#ifdef SIGSTKFLT
                               SIGSTKFLT,
#endif
    };
    int n = 0;
    for (int s : base)
        sigs[n++] = s;
#ifdef SIGRTMIN
    for (int s = SIGRTMIN; s <= SIGRTMAX && n < max_ending_signals; s++)
        sigs[n++] = s;
#endif
    return n;
}

bool file_limit_signal(int sig, const siginfo_t *info) {
    return sig == SIGXFSZ && info && info->si_code == SI_USER && info->si_pid == getpid();
}

void out_hold_signals() {
    hold_depth++;
    // A handler that started before the hold ends the program once it has cleaned up.
    for (int k = 0; k < 5000 && ending > 0; k++) {
        timespec ts{0, 1000000};
        nanosleep(&ts, nullptr);
    }
}

void out_release_signals() {
    if (hold_depth > 0)
        hold_depth--;
    if (hold_depth == 0 && held) {
        int s = held;
        held = 0;
        raise(s);
    }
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
        *err = why_errno(path, "write");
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
        *err = why_errno(path, "write");
        close(fd);
        out_discard(o);
        return false;
    }
    return true;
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

// ---- folders of outputs ----

namespace {

// Ending signals held off for the life of one of these.
struct signals_held {
    signals_held() { out_hold_signals(); }
    ~signals_held() { out_release_signals(); }
    signals_held(const signals_held &) = delete;
    signals_held &operator=(const signals_held &) = delete;
};

// A name the run makes, or one an earlier run made (prefix, digits, suffix).
bool own_name(const out_dir &d, const std::string &n) {
    if (std::find(d.names.begin(), d.names.end(), n) != d.names.end())
        return true;
    size_t a = d.own_prefix.size(), b = d.own_suffix.size();
    return a > 0 && n.size() > a + b && n.compare(0, a, d.own_prefix) == 0 &&
           n.compare(n.size() - b, b, d.own_suffix) == 0 &&
           n.find_first_not_of("0123456789", a) == n.size() - b;
}

// Whether the file path (in a folder of outputs) may go: a regular file or a link, not an input.
bool removable(const std::string &path, const std::vector<std::string> &inputs) {
    struct stat ls{};
    if (lstat(path.c_str(), &ls) != 0 || (!S_ISREG(ls.st_mode) && !S_ISLNK(ls.st_mode)))
        return false;
    for (const std::string &in : inputs) {
        struct stat is{};
        if (S_ISREG(ls.st_mode) && stat(in.c_str(), &is) == 0 && is.st_dev == ls.st_dev && is.st_ino == ls.st_ino)
            return false;
    }
    return true;
}

std::vector<std::string> names_in(const std::string &dir) {
    std::vector<std::string> v;
    if (DIR *f = opendir(dir.c_str())) {
        while (dirent *e = readdir(f))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                v.push_back(e->d_name);
        closedir(f);
    }
    return v;
}

std::string base_of(const std::string &p) { return p.substr(p.rfind('/') + 1); }

[[maybe_unused]] void stage_moved(out_dir &d, const std::string &to) {
    stage_forget(d.stage);
    stage_remember(to, d.made ? d.real : "");
    d.stage = to;
}

// The folder swapped whole with one holding the new files (rename's exchange): possible when
// the folder holds nothing but files of this output, new or from an earlier run. The earlier
// ones then go with the old folder, which is removed.
bool swap_whole(out_dir &d) {
#ifdef __EMSCRIPTEN__
    (void)d;
    return false;
#else
    std::string stage_base = base_of(d.stage);
    std::vector<std::string> old;
    for (const std::string &n : names_in(d.real)) {
        if (n == stage_base)
            continue;
        if (!own_name(d, n) || !removable(d.real + "/" + n, d.inputs))
            return false;
        old.push_back(n);
    }
    std::string parent = folder_of(d.real), base = base_of(d.real);
    struct stat ds{}, here{};
    if (d.real == "/" || stat(d.real.c_str(), &ds) != 0)
        return false;
    // The folder we were started in (the shell's too, likely) stays the one it was.
    if (stat(".", &here) == 0 && here.st_dev == ds.st_dev && here.st_ino == ds.st_ino)
        return false;
    if (base.size() > 200)
        base.resize(200);
    std::string side = (parent == "/" ? "" : parent) + "/." + base + stage_base;
    std::string why;
    if (!name_fits(side, side, &why))
        return false;
    // The new folder as the old one was: its permissions, and its owner when we can give it.
    chmod(d.stage.c_str(), ds.st_mode & 07777);
    if (geteuid() == 0 && (ds.st_uid != 0 || ds.st_gid != 0) && chown(d.stage.c_str(), ds.st_uid, ds.st_gid) != 0)
        chmod(d.stage.c_str(), ds.st_mode & 0777);
    if (renameat2(AT_FDCWD, d.stage.c_str(), AT_FDCWD, side.c_str(), RENAME_NOREPLACE) != 0) {
        chmod(d.stage.c_str(), 0700);
        return false;
    }
    stage_moved(d, side);
    if (renameat2(AT_FDCWD, side.c_str(), AT_FDCWD, d.real.c_str(), RENAME_EXCHANGE) != 0) {
        std::string back = d.real + "/" + stage_base;
        if (renameat2(AT_FDCWD, side.c_str(), AT_FDCWD, back.c_str(), RENAME_NOREPLACE) == 0)
            stage_moved(d, back);
        chmod(d.stage.c_str(), 0700);
        return false;
    }
    // side holds the folder as it was: its earlier files go; anything put there meanwhile
    // goes back beside the new ones.
    for (const std::string &n : names_in(side)) {
        std::string from = side + "/" + n;
        if (std::find(old.begin(), old.end(), n) != old.end() && removable(from, d.inputs))
            unlink(from.c_str());
        else
            renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, (d.real + "/" + n).c_str(), RENAME_NOREPLACE);
    }
    rmdir(side.c_str());
    stage_forget(d.stage);
    d.stage.clear();
    return true;
#endif
}

// The new files moved in one by one, then an earlier run's files that this one did not make
// removed.
bool move_each(out_dir &d, std::string *err) {
    for (size_t k = 0; k < d.names.size(); k++) {
        const std::string &n = d.names[k];
        if (rename((d.stage + "/" + n).c_str(), (d.real + "/" + n).c_str()) != 0) {
            *err = why_errno(d.path + "/" + n, "write");
            d.names.erase(d.names.begin(), d.names.begin() + long(k));
            out_dir_discard(d);
            return false;
        }
    }
    rmdir(d.stage.c_str());
    stage_forget(d.stage);
    d.stage.clear();
    if (!d.own_prefix.empty())
        for (const std::string &n : names_in(d.real))
            if (own_name(d, n) && std::find(d.names.begin(), d.names.end(), n) == d.names.end() &&
                removable(d.real + "/" + n, d.inputs))
                unlink((d.real + "/" + n).c_str());
    return true;
}

}  // namespace

bool out_dir_open(out_dir &d, const std::string &path, const std::vector<std::string> &inputs,
                  std::string *err) {
    d = out_dir{};
    d.path = path;
    d.inputs = inputs;
    if (path.empty()) {
        *err = "a folder of outputs needs a name";
        return false;
    }
    // Held from the folder's making to the stage's being known, so no signal finds either
    // made but not known.
    signals_held hold;
    struct stat st{};
    if (stat(path.c_str(), &st) != 0) {
        // A new folder: its name made in its parent's real folder.
        std::string name = path;
        while (name.size() > 1 && name.back() == '/')
            name.pop_back();
        std::string parent, base;
        split_path(name, &parent, &base);
        char *rp = errno == ENOENT ? realpath(parent.c_str(), nullptr) : nullptr;
        if (!rp) {
            *err = why_errno(path, "make folder");
            return false;
        }
        d.real = (strcmp(rp, "/") == 0 ? "" : std::string(rp)) + "/" + base;
        free(rp);
        if (system_folder(folder_of(d.real)))
            errno = EACCES;
        else if (mkdir(d.real.c_str(), 0777) == 0)
            errno = 0;
        if (errno) {
            *err = why_errno(path, "make folder");
            return false;
        }
        d.made = true;
    } else if (!S_ISDIR(st.st_mode)) {
        *err = "cannot write frames into " + esc(path) + ": it is not a folder";
        return false;
    } else {
        char *rp = realpath(path.c_str(), nullptr);
        struct stat rs{};
        if (!rp || stat(rp, &rs) != 0 || rs.st_dev != st.st_dev || rs.st_ino != st.st_ino) {
            free(rp);
            *err = "cannot write frames into " + esc(path) + ": it has no name of its own";
            return false;
        }
        d.real = rp;
        free(rp);
        if (system_folder(d.real)) {
            errno = EACCES;
            *err = why_errno(path, "write into");
            return false;
        }
    }
    std::string t = (d.real == "/" ? "" : d.real) + "/.flatspin-XXXXXX";
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back(0);
    bool ok = mkdtemp(buf.data()) != nullptr;
    int e = errno;
    if (ok) {
        d.stage = buf.data();
        stage_remember(d.stage, d.made ? d.real : "");
    } else if (d.made) {
        rmdir(d.real.c_str());
        d.made = false;
    }
    if (!ok) {
        errno = e;
        *err = why_errno(path, "write into");
    }
    return ok;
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
    std::string shown = d.path + (d.path.back() == '/' ? "" : "/");
    // Every name is judged before any file is moved, so a refusal moves nothing.
    for (const std::string &n : d.names) {
        std::string to = d.real + "/" + n;
        struct stat ls{};
        bool exists = lstat(to.c_str(), &ls) == 0;
        if (!name_fits(to, shown + n, err) ||
            !replaceable(to, shown + n, exists, ls, d.inputs, "it is a folder", err)) {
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
    out_hold_signals();
    bool ok = swap_whole(d) || move_each(d, err);
    if (ok)
        d.names.clear();
    out_release_signals();
    return ok;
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
        rmdir(d.real.c_str());
    d.stage.clear();
    d.names.clear();
    d.made = false;
}

bool out_dir_holds(const out_dir &d, const out_file &o) {
    return !d.real.empty() && !o.real.empty() && folder_of(o.real) == d.real && own_name(d, base_of(o.real));
}

void out_cleanup_on_signals() {
    int sigs[max_ending_signals];
    int n = ending_signals(sigs);
    for (int k = 0; k < n; k++) {
        struct sigaction old{}, sa{};
        // A signal ignored when the program started (nohup) stays ignored.
        if (sigaction(sigs[k], nullptr, &old) != 0 || (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN))
            continue;
        sa.sa_sigaction = on_fatal;
        sa.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&sa.sa_mask);
        sigaction(sigs[k], &sa, nullptr);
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
