// safeio_dir.cpp -- a folder of output files (the recorder's frames) made in a private folder
// inside it, all of them put in place at once or none.
#include "safeio_parts.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace safeio;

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
