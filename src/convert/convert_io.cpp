// convert_io.cpp -- the mesh reader's file system: the input, and the files beside a glTF input.
#include "convert_io.h"

#include "convert_fast.h"
#include "safeio.h"

#include <algorithm>
#include <assimp/IOStream.hpp>
#include <strings.h>
#include <utility>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One open file, read with pread at its own position, so several streams may share an fd.
// It may start with bytes held in memory (head) in place of the file's first body_at bytes:
// a PLY file is given to its reader with the header without its comment and obj_info lines,
// since the reader's header scan slows with every line it keeps (a header of a few megabytes
// of comments took seconds) and those lines say nothing about the mesh.
class fd_stream : public Assimp::IOStream {
  public:
    fd_stream(int fd, size_t size, bool own, std::string head = "", size_t body_at = 0)
        : fd_(fd), head_(std::move(head)), body_at_(body_at), size_(head_.size() + (size - body_at)),
          own_(own) {}
    ~fd_stream() override {
        if (own_)
            close(fd_);
    }
    size_t Read(void *buf, size_t size, size_t count) override {
        if (size == 0 || count == 0 || at_ >= size_)
            return 0;
        size_t want = count > (size_ - at_) / size ? (size_ - at_) / size * size : size * count;
        size_t got = 0;
        if (at_ < head_.size()) {
            got = std::min(want, head_.size() - at_);
            memcpy(buf, head_.data() + at_, got);
        }
        while (got < want) {
            off_t off = off_t(body_at_ + (at_ + got - head_.size()));
            ssize_t r = pread(fd_, (char *)buf + got, want - got, off);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            got += size_t(r);
        }
        at_ += got;
        return got / size;
    }
    size_t Write(const void *, size_t, size_t) override { return 0; }
    aiReturn Seek(size_t off, aiOrigin from) override {
        size_t base = from == aiOrigin_SET ? 0 : from == aiOrigin_CUR ? at_ : size_;
        if (off > SIZE_MAX - base || base + off > size_)
            return aiReturn_FAILURE;
        at_ = base + off;
        return aiReturn_SUCCESS;
    }
    size_t Tell() const override { return at_; }
    size_t FileSize() const override { return size_; }
    void Flush() override {}

  private:
    int fd_;
    std::string head_;
    size_t body_at_, size_, at_ = 0;
    bool own_;
};

// The header of a PLY file without its comment and obj_info lines, and where its body
// starts (just past the end_header line's line break). False when no end_header line is
// found within max_head bytes: the file is then given to the reader as it is.
bool ply_header(int fd, size_t size, std::string *head, size_t *body_at) {
    const size_t max_head = size_t(64) << 20;
    std::string line;
    char buf[1 << 16];
    size_t at = 0;
    head->clear();
    while (at < size && at < max_head) {
        ssize_t n = pread(fd, buf, sizeof buf, off_t(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        for (ssize_t k = 0; k < n; k++) {
            line += buf[k];
            // A line ends at LF, or at a CR that no LF follows (a header of CR line ends).
            if (buf[k] == '\r') {
                char next = 0;
                if (k + 1 < n)
                    next = buf[k + 1];
                else if (pread(fd, &next, 1, off_t(at + size_t(n))) != 1)
                    next = 0;
                if (next == '\n')
                    continue;
            } else if (buf[k] != '\n') {
                continue;
            }
            size_t w = 0;
            while (w < line.size() && line[w] != ' ' && line[w] != '\t' && line[w] != '\r' && line[w] != '\n')
                w++;
            std::string word = line.substr(0, w);
            if (word != "comment" && word != "obj_info")
                *head += line;
            line.clear();
            if (word == "end_header") {
                *body_at = at + size_t(k) + 1;
                return true;
            }
        }
        at += size_t(n);
    }
    return false;
}

bool is_ply(const std::string &path) {
    size_t dot = path.rfind('.');
    return dot != std::string::npos && strcasecmp(path.c_str() + dot, ".ply") == 0;
}

std::string folder_of(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// 0: may be opened (its real path then in *why); 1: refused, the reason in *why.
int judge(const std::string &input, bool gltf, const std::string &name, std::string *why) {
    const char *tail = "; only regular files in its own folder, by relative names, are read";
    if (!gltf) {
        *why = "it refers to another file, which is not read";
        return 1;
    }
    std::string dir = folder_of(input);
    // The reader names a referenced file as the input's folder followed by the name the file
    // gives; whatever does not start so was named absolutely.
    if (name.compare(0, dir.size(), dir) != 0 || (dir.empty() && !name.empty() && name[0] == '/')) {
        *why = std::string("it refers to another file by an absolute name") + tail;
        return 1;
    }
    std::string uri = name.substr(dir.size());
    *why = beside_refused(uri);
    if (!why->empty())
        return 1;
    // A missing buffer is named, so that the user knows which file to put beside the input.
    char root[PATH_MAX], real[PATH_MAX];
    if (!realpath(dir.empty() ? "." : dir.c_str(), root) || !realpath(name.c_str(), real)) {
        *why = "it refers to " + esc(uri) + ", which cannot be found";
        return 1;
    }
    size_t n = strlen(root);
    bool inside = strncmp(real, root, n) == 0 && (real[n] == '/' || (n == 1 && root[0] == '/'));
    if (!inside) {
        *why = std::string("it refers to a file through a link leading outside its folder") + tail;
        return 1;
    }
    *why = real;
    return 0;
}

}  // namespace

int open_beside(const std::string &input, const std::string &uri, std::vector<jail_file> &files, std::string *why) {
    std::string name = folder_of(input) + uri;
    if (judge(input, true, name, why) != 0)
        return -1;
    // Non-blocking, so that a FIFO cannot hold the reader; then only a regular file is taken.
    struct stat st{};
    int fd = open(why->c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            close(fd);
        *why = "it refers to " + esc(uri) + ", which is not a regular file or cannot be opened";
        return -1;
    }
    bool seen = false;
    for (const jail_file &f : files)
        seen = seen || (f.dev == st.st_dev && f.ino == st.st_ino);
    if (!seen)
        files.push_back({(unsigned long long)st.st_dev, (unsigned long long)st.st_ino, *why});
    return fd;
}

bool jail_io::Exists(const char *name) const {
    if (!name)
        return false;
    if (input_ == name)
        return true;
    named_ = true;
    std::string why;
    if (judge(input_, gltf_, name, &why) != 0)
        return false;
    struct stat st{};
    return stat(why.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Assimp::IOStream *jail_io::Open(const char *name, const char *mode) {
    if (!name || !mode || strchr(mode, 'w') || strchr(mode, 'a') || strchr(mode, '+'))
        return nullptr;
    struct stat st{};
    if (input_ == name) {
        if (fstat(fd_, &st) != 0)
            return nullptr;
        std::string head;
        size_t body_at = 0;
        if (is_ply(input_) && ply_header(fd_, size_t(st.st_size), &head, &body_at))
            return new fd_stream(fd_, size_t(st.st_size), false, std::move(head), body_at);
        return new fd_stream(fd_, size_t(st.st_size), false);
    }
    named_ = true;
    if (!gltf_)
        return nullptr;  // only a glTF's buffers are read
    std::string why;
    // The reader names a file beside the input as the input's folder and the name it gives.
    std::string dir = folder_of(input_), uri = name;
    int fd = -1;
    if (uri.compare(0, dir.size(), dir) != 0)
        judge(input_, gltf_, name, &why);  // named absolutely: refused, for its reason
    else
        fd = open_beside(input_, uri.substr(dir.size()), opened_, &why);
    if (fd < 0) {
        if (refused_.empty())
            refused_ = why;
        return nullptr;
    }
    if (fstat(fd, &st) != 0) {
        close(fd);
        return nullptr;
    }
    return new fd_stream(fd, size_t(st.st_size), true);
}

void jail_io::Close(Assimp::IOStream *f) { delete f; }

bool jail_io::ComparePaths(const char *a, const char *b) const { return a && b && strcmp(a, b) == 0; }
