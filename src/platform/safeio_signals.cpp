// safeio_signals.cpp -- what every program does on a signal that ends it: the temporary files
// and private folders of outputs not yet committed are removed, then the signal takes its
// course; held off while outputs are moved into place.
#include "safeio_parts.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace safeio;

namespace {

// Temporary files not yet committed, for the signal handlers. Plain arrays: a handler may
// only read them.
constexpr int max_tmps = 64;
char tmp_names[max_tmps][PATH_MAX];
volatile sig_atomic_t tmp_used[max_tmps];

// Private folders of open out_dirs, and the folders made for them, likewise.
constexpr int max_stages = 8;
char stage_names[max_stages][PATH_MAX];
char stage_made[max_stages][PATH_MAX];  // empty when the folder existed before
volatile sig_atomic_t stage_used[max_stages];

}  // namespace

namespace safeio {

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

}  // namespace safeio

namespace {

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
