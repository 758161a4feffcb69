// safeio_names.cpp -- where an output's name leads: links followed one by one as opening it
// would follow them, this process's own descriptors told apart, and whether a name may be
// made or replaced.
#include "safeio_parts.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <unistd.h>
#ifndef __EMSCRIPTEN__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

namespace safeio {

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

namespace {

// s's names (but "." and empty ones) put before the names left in todo.
void names_ahead(std::deque<std::string> &todo, const std::string &s) {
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
}

// The link name in folder dir of /proc (link: the two joined), leading to `to` (last: the
// name's last part). A
// descriptor of ours is written as it is and another link of /proc whose text names what it
// leads to (self, a process's cwd) is followed; any other is opened as it is. 1: the place
// is known (p set); 0: follow the link's text; -1: refused (errno set).
int proc_link(const std::string &dir, const std::string &name, const std::string &link, const std::string &to, bool last,
              place *p) {
    int fd = own_fd(dir, name);
    if (fd >= 0 && last) {
        p->fd = fd;
        return 1;
    }
    std::string text = to[0] == '/' ? to : dir + "/" + to;
    struct stat a{}, b{};
    bool same = stat(link.c_str(), &a) == 0 && stat(text.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
                a.st_ino == b.st_ino;
    if (last && (!same || to[0] == '/')) {
        p->opaque = true;
        return 1;
    }
    if (!same) {
        errno = ENOTDIR;
        return -1;
    }
    return 0;
}

// Whether a link (its lstat in ls) in folder dir is one the kernel's protected links refuse
// to follow: in a sticky folder anyone may write, neither ours nor the folder owner's.
bool protected_link(const std::string &dir, const struct stat &ls) {
    struct stat ds{};
    return stat(dir.c_str(), &ds) == 0 && (ds.st_mode & S_ISVTX) && (ds.st_mode & S_IWOTH) &&
           ls.st_uid != geteuid() && ls.st_uid != ds.st_uid;
}

}  // namespace

bool resolve(const std::string &path, place *p, std::string *err) {
    *p = place{};
    std::deque<std::string> todo;
    std::string cur;  // the folder reached, with no link in it; "" is the root
    if (path[0] != '/') {
        char buf[PATH_MAX];
        if (!getcwd(buf, sizeof buf)) {
            *err = why_errno(path, "write");
            return false;
        }
        cur = strcmp(buf, "/") == 0 ? "" : buf;
    }
    names_ahead(todo, path);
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
        int known = 0;  // 1: the place is known; -1: refused
        if (on_proc(dir)) {
            known = proc_link(dir, c, next, to, last, p);
        } else if (protected_link(dir, ls)) {
            errno = EACCES;
            known = -1;
        }
        if (known < 0) {
            *err = why_errno(path, "write");
            return false;
        }
        if (known > 0)
            return true;
        if (to[0] == '/')
            cur.clear();
        names_ahead(todo, to);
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

}  // namespace safeio

bool same_file(const std::string &a, const std::string &b) {
    struct stat sa{}, sb{};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}
