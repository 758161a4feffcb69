// reader_parent.cpp -- the reader's child started and taken back from: its records read
// within bounds of size, time and memory, what it sent checked before anything is shown, and
// how it ended said in the converter's words.
#include "convert_parts.h"

#include "safeio.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace conv {

namespace {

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

// The child's records until its last (a model or a failure) or until it breaks a bound or
// sends something it must not: what they say goes to say, the progress bar, *img, read, and
// *reading (false once the file is read) and *err (the child's failure). Returns how the
// records ended: done only after a last record that was sound.
wait_end take_records(int fd, pid_t pid, double deadline, unsigned long long max_rss,
                      const std::function<void(conv_note, const std::string &)> &say,
                      std::vector<unsigned char> *img, std::vector<conv_read> &read, bool *reading,
                      std::string *err) {
    bool ended = false;
    wait_end end = wait_end::done;
    for (int records = 0; !ended && end == wait_end::done && records < 8192; records++) {
        rec h{};
        end = get_all(fd, &h, sizeof h, pid, deadline, max_rss);
        uint64_t most = h.kind == rec_model ? obj_max_len : h.kind == rec_file ? 16 + 4096 : 4096;
        if (end != wait_end::done || h.len > most || (h.kind == rec_file && (h.len < 16 || read.size() >= 4096)))
            break;
        std::string b(h.len, '\0');
        end = get_all(fd, b.data(), b.size(), pid, deadline, max_rss);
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
            *reading = false;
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
            *err = b;
            bad = err->empty() || !printable(*err);
            ended = true;
        } else {
            bad = true;
        }
        if (bad) {
            end = wait_end::closed;
            err->clear();
        }
    }
    if (end == wait_end::done && !ended)
        end = wait_end::closed;
    return end;
}

// The child's end, in the converter's words: reading fails on damaged files, the rest on
// shapes that are slow to simplify. st: its wait status; wall: the seconds it was given in
// all; err: the failure it sent. "" when it sent a model.
std::string said_end(bool reading, wait_end end, int st, const limits &lim, double wall, const std::string &err) {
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
    bool reading = true;
    std::string err;
    wait_end end = take_records(fd[0], pid, deadline, max_rss, say, img, read, &reading, &err);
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
    return said_end(reading, end, st, lim, wall, err);
}

}  // namespace conv
