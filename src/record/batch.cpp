// batch.cpp -- flatspin-record --out-dir: a run of this program per model, as many at once
// as asked, each one's messages collected, a progress bar on a terminal, the refusals listed.
//
// The emulated PC and the program keep their state in globals, one run per process; so each
// model gets a process of its own, which also gives every run exactly a single run's outputs.
#include "batch.h"

#include "cli.h"
#include "safeio.h"
#include "thumbnail.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <set>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

struct input {
    std::string arg;    // as given
    std::string path;   // a file:// URI decoded
    std::string name;   // what its outputs are named after
    std::string why;    // empty while it may be recorded; else why it was not
    bool done = false;  // recorded
};

struct run {
    pid_t pid = -1;
    int fd = -1;        // the run's stderr
    int slot = -1;      // its place in run_pid
    size_t in = 0;      // the input it records
    std::string said;   // what it wrote there
};

using clock_type = std::chrono::steady_clock;

volatile sig_atomic_t bar_shown;

// The runs going now, for a signal that ends the recorder: it ends them and waits for them, so
// that when the recorder has ended, every temporary of theirs is gone too. A run also gets
// SIGTERM from the kernel when its parent is gone (PR_SET_PDEATHSIG), for a recorder killed
// outright. As many as --jobs allows.
constexpr int max_runs = 1024;
volatile pid_t run_pid[max_runs];

// A signal that ends the recorder takes the progress bar's line away first, ends the runs and
// waits for them, then is handled as it was before (every program's clean-up, which ends it
// by the signal).
struct sigaction before[NSIG];

void on_signal(int sig) {
    if (bar_shown) {
        static const char clear[] = "\r\033[K";
        ssize_t r = write(2, clear, sizeof clear - 1);
        (void)r;
    }
    for (int k = 0; k < max_runs; k++)
        if (run_pid[k] > 0)
            kill(run_pid[k], SIGTERM);
    for (int k = 0; k < max_runs; k++)
        if (pid_t p = run_pid[k]; p > 0)
            while (waitpid(p, nullptr, 0) < 0 && errno == EINTR) {
            }
    sigaction(sig, &before[sig], nullptr);
    raise(sig);
}

int cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? int(n) : 1;
}

// The file name without its directory and its last extension: models/teapot.stl is teapot,
// .hidden stays .hidden.
std::string name_of(const std::string &path) {
    std::string base = path.substr(path.rfind('/') + 1);
    size_t dot = base.rfind('.');
    return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

std::string join(const std::string &dir, const std::string &name) {
    return dir + (dir.back() == '/' ? "" : "/") + name;
}

bool is_frame_name(const std::string &base) {
    if (base.size() != 15 || base.compare(0, 6, "frame_") != 0 || base.compare(11, 4, ".png") != 0)
        return false;
    return std::all_of(base.begin() + 6, base.begin() + 11, [](char c) { return c >= '0' && c <= '9'; });
}

std::string clock_text(double s) {
    long t = long(s + 0.5);
    char b[32];
    if (t >= 3600)
        snprintf(b, sizeof b, "%ld:%02ld:%02ld", t / 3600, t / 60 % 60, t % 60);
    else
        snprintf(b, sizeof b, "%ld:%02ld", t / 60, t % 60);
    return b;
}

// How long the whole took: tenths of a second under a minute, else as the clock shows it.
std::string took_text(double s) {
    if (s >= 59.95)
        return clock_text(s);
    char b[32];
    snprintf(b, sizeof b, "%.1f s", s);
    return b;
}

// At most n characters of UTF-8 text s (escaped already), cut on a character's start.
std::string cut(const std::string &s, size_t n) {
    size_t chars = 0;
    for (size_t k = 0; k < s.size(); k++)
        if ((s[k] & 0xC0) != 0x80 && chars++ == n)
            return s.substr(0, k);
    return s;
}

void draw_bar(size_t done, size_t total, const std::string &current, clock_type::time_point start) {
    winsize ws{};
    int cols = ioctl(2, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? ws.ws_col : 80;
    const int width = 20;
    int fill = total ? int(done * width / total) : width;
    std::string line = "[" + std::string(size_t(fill), '#') + std::string(size_t(width - fill), '.') + "] " +
                       std::to_string(done) + "/" + std::to_string(total);
    double spent = std::chrono::duration<double>(clock_type::now() - start).count();
    std::string left = done > 0 && done < total ? "  " + clock_text(spent / double(done) * double(total - done)) + " left" : "";
    size_t room = size_t(std::max(0, cols - 1 - int(line.size()) - int(left.size()) - 2));
    std::string shown = room > 0 && !current.empty() ? "  " + cut(esc(current), room) : "";
    fprintf(stderr, "\r%s%s%s\033[K", line.c_str(), shown.c_str(), left.c_str());
    fflush(stderr);
    bar_shown = 1;
}

// The outputs' names (and the order of the runs' arguments) for one input.
std::vector<std::string> run_args(const batch_job &job, const input &in) {
    // A folder named like an option is given as ./-name, never read as one.
    std::string dir = job.dir[0] == '-' ? "./" + job.dir : job.dir;
    std::vector<std::string> a = {"flatspin-record", "--quiet"};
    a.insert(a.end(), job.pass.begin(), job.pass.end());
    for (const std::string &k : job.kinds) {
        if (k == "gif")
            a.insert(a.end(), {"-o", join(dir, in.name + ".gif")});
        else if (k == "png")
            a.push_back("--png=" + join(dir, in.name));
        else
            a.push_back("--thumbnail=" + join(dir, in.name + ".png"));
    }
    a.insert(a.end(), {"--", in.path});
    return a;
}

bool start_run(const batch_job &job, const input &in, size_t at, run *r, std::string *err) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) {
        *err = std::string("cannot start a run: ") + strerror(errno);
        return false;
    }
    std::vector<std::string> a = run_args(job, in);
    std::vector<char *> argv;
    for (std::string &s : a)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        close(p[0]);
        close(p[1]);
        *err = std::string("cannot start a run: ") + strerror(errno);
        return false;
    }
    if (pid == 0) {
        // Ends with the recorder, however the recorder ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(1);
        int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null >= 0)
            dup2(null, 0);
        dup2(p[1], 2);
        execv("/proc/self/exe", argv.data());
        static const char msg[] = "flatspin-record: cannot run itself again\n";
        ssize_t w = write(2, msg, sizeof msg - 1);
        (void)w;
        _exit(127);
    }
    close(p[1]);
    for (int k = 0; k < max_runs && r->slot < 0; k++)
        if (run_pid[k] == 0)
            run_pid[k] = pid, r->slot = k;
    r->pid = pid;
    r->fd = p[0];
    r->in = at;
    r->said.clear();
    return true;
}

// Why a run that failed failed: its messages but the spin line, else how it ended.
std::string reason(const run &r, int status) {
    std::string out, line;
    size_t at = 0;
    while (at < r.said.size()) {
        size_t e = r.said.find('\n', at);
        if (e == std::string::npos)
            e = r.said.size();
        line = r.said.substr(at, e - at);
        at = e + 1;
        int x, y, z, o, used = 0;
        if (sscanf(line.c_str(), "axis %d %d %d off %d%n", &x, &y, &z, &o, &used) == 4 && size_t(used) == line.size())
            continue;
        if (!line.empty())
            out += (out.empty() ? "" : "\n") + line;
    }
    if (!out.empty())
        return out;
    if (WIFSIGNALED(status))
        return std::string("its run ended by signal ") + strsignal(WTERMSIG(status));
    return "its run ended with status " + std::to_string(WEXITSTATUS(status));
}

// The inputs as given, and for each the earlier input it repeats (-1 when none).
std::vector<input> ins;
std::vector<long> again;

// The folder: made when missing (its parent must exist), else it must be one. False after
// saying why; *made is set when it was made.
bool make_folder(const char *prog, const std::string &dir, bool *made) {
    struct stat st{};
    if (stat(dir.c_str(), &st) != 0) {
        if (errno != ENOENT || mkdir(dir.c_str(), 0777) != 0) {
            fprintf(stderr, "%s: cannot make the folder %s: %s\n", prog, esc(dir).c_str(), strerror(errno));
            return false;
        }
        *made = true;
    } else if (!S_ISDIR(st.st_mode)) {
        fprintf(stderr, "%s: %s is not a folder\n", prog, esc(dir).c_str());
        return false;
    }
    return true;
}

// Reads the inputs into ins and again, each refused (its why set) that cannot be recorded by
// its name; files gets the files of all of them, to keep outputs off them.
void read_inputs(const batch_job &job, std::set<std::pair<dev_t, ino_t>> *files) {
    struct stat st{};
    ins.assign(job.inputs.size(), input{});
    std::vector<std::pair<dev_t, ino_t>> file_of(ins.size(), {0, 0});
    for (size_t k = 0; k < ins.size(); k++) {
        input &in = ins[k];
        in.arg = job.inputs[k];
        if (!uri_path(in.arg, &in.path, &in.why))
            continue;
        in.name = name_of(in.path);
        if (in.path == "-")
            in.why = "standard input cannot be one of several models";
        else if (in.name.empty() || in.name == "." || in.name == "..")
            in.why = "it has no file name to name its outputs after";
        // A bundled model's name stands for its file.
        if (stat(cli_model_path(in.path).c_str(), &st) == 0) {
            files->insert({st.st_dev, st.st_ino});
            file_of[k] = {st.st_dev, st.st_ino};
        }
    }
    // Two inputs of one name (a/x.stl, b/x.obj): the first is recorded, the others refused.
    // The same file given twice is recorded once, as the first.
    again.assign(ins.size(), -1);
    for (size_t k = 0; k < ins.size(); k++) {
        if (!ins[k].why.empty())
            continue;
        for (size_t j = 0; j < k; j++) {
            if (!ins[j].why.empty() || again[j] >= 0 || ins[j].name != ins[k].name)
                continue;
            if (file_of[k] == file_of[j] && file_of[k].second != 0)
                again[k] = long(j);
            else
                ins[k].why = "its outputs would have the names of " + esc(ins[j].arg) + "'s (" + esc(ins[k].name) + ")";
            break;
        }
    }
}

// No output may replace an input: a file under an output's name, or a frame file in the
// frames' folder, that is one of them. The inputs whose outputs would are refused.
void keep_outputs_off_inputs(const batch_job &job, const std::set<std::pair<dev_t, ino_t>> &files) {
    struct stat st{};
    // The folders holding an input named like a frame, which no frames may go to.
    std::vector<std::pair<dev_t, ino_t>> frame_folders;
    std::vector<size_t> frame_input;
    for (size_t k = 0; k < ins.size(); k++) {
        const std::string &p = ins[k].path;
        std::string folder = p.find('/') == std::string::npos ? "." : p.substr(0, p.rfind('/') + 1);
        if (is_frame_name(p.substr(p.rfind('/') + 1)) && stat(folder.c_str(), &st) == 0) {
            frame_folders.push_back({st.st_dev, st.st_ino});
            frame_input.push_back(k);
        }
    }
    for (size_t k = 0; k < ins.size(); k++) {
        input &in = ins[k];
        if (!in.why.empty() || again[k] >= 0)
            continue;
        for (const std::string &kind : job.kinds) {
            std::string out = join(job.dir, in.name + (kind == "gif" ? ".gif" : kind == "thumbnail" ? ".png" : ""));
            if (kind != "png" && stat(out.c_str(), &st) == 0 && files.count({st.st_dev, st.st_ino}))
                in.why = "its output " + esc(out) + " is one of the models";
            if (kind != "png")
                continue;
            if (stat(out.c_str(), &st) != 0)
                continue;
            for (size_t f = 0; f < frame_folders.size(); f++)
                if (frame_folders[f] == std::pair{st.st_dev, st.st_ino})
                    in.why = "its frames would go where the model " + esc(ins[frame_input[f]].arg) + " is";
        }
    }
}

// The signals every program handles end the runs first (and take the bar away), but the
// faults of the program itself and those ignored when it started (nohup).
void end_runs_on_signals() {
    int sigs[max_ending_signals];
    int n = ending_signals(sigs);
    for (int k = 0; k < n; k++) {
        int s = sigs[k];
        struct sigaction &old = before[s];
        if (s == SIGSEGV || s == SIGBUS || s == SIGFPE || s == SIGILL || s == SIGTRAP || s == SIGSYS ||
            s == SIGABRT || s == SIGXFSZ || sigaction(s, nullptr, &old) != 0 ||
            (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN))
            continue;
        signal(s, on_signal);
    }
}

// Reads what run r said; at its end, waits for it and marks its input done or refused. True
// when the run has ended.
bool hear_run(run &r, size_t *done) {
    char buf[4096];
    ssize_t n = read(r.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR)
        return false;
    if (n > 0) {
        // A run says a few lines; more than this is cut, never kept without end.
        if (r.said.size() < 65536)
            r.said.append(buf, size_t(n));
        return false;
    }
    close(r.fd);
    int status = 0;
    while (waitpid(r.pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (r.slot >= 0)
        run_pid[r.slot] = 0;
    input &in = ins[r.in];
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        in.done = true;
    else
        in.why = reason(r, status);
    ++*done;
    return true;
}

// Records every input not refused, jobs runs at once, drawing the bar of total runs when bar
// is set (its clock from start). Returns the error that stopped the runs early, or empty.
std::string run_all(const batch_job &job, int jobs, size_t total, bool bar, clock_type::time_point start) {
    std::vector<run> running;
    size_t next = 0, done = 0;
    std::string current, fatal;
    auto last_bar = clock_type::now() - std::chrono::seconds(1);
    for (;;) {
        while (fatal.empty() && int(running.size()) < jobs && next < ins.size()) {
            if (!ins[next].why.empty() || again[next] >= 0) {
                next++;
                continue;
            }
            run r;
            if (!start_run(job, ins[next], next, &r, &fatal))
                break;
            current = ins[next].arg;
            running.push_back(std::move(r));
            next++;
        }
        if (running.empty())
            break;
        if (bar && clock_type::now() - last_bar >= std::chrono::milliseconds(100)) {
            draw_bar(done, total, current, start);
            last_bar = clock_type::now();
        }
        std::vector<pollfd> fds;
        for (const run &r : running)
            fds.push_back({r.fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), bar ? 250 : -1) < 0 && errno != EINTR) {
            fatal = std::string("poll: ") + strerror(errno);
            break;
        }
        for (size_t k = fds.size(); k-- > 0;)
            if ((fds[k].revents & (POLLIN | POLLHUP | POLLERR)) && hear_run(running[k], &done))
                running.erase(running.begin() + long(k));
    }
    for (run &r : running) {  // after a fatal error: the runs that were started end too
        kill(r.pid, SIGTERM);
        close(r.fd);
        waitpid(r.pid, nullptr, 0);
        if (r.slot >= 0)
            run_pid[r.slot] = 0;
    }
    return fatal;
}

// Lists the inputs not recorded, each with its reason, one line of it under another.
void list_refused(const char *prog, size_t refused) {
    fprintf(stderr, "%s: %zu of %zu models not recorded:\n", prog, refused, ins.size());
    for (const input &in : ins) {
        if (in.done || in.why.empty())
            continue;
        fprintf(stderr, "  %s\n", esc(in.arg).c_str());
        size_t at = 0;
        while (at <= in.why.size()) {
            size_t e = in.why.find('\n', at);
            if (e == std::string::npos)
                e = in.why.size();
            fprintf(stderr, "    %s\n", in.why.substr(at, e - at).c_str());
            at = e + 1;
        }
    }
}

}  // namespace

int batch_run(const char *prog, const batch_job &job) {
    bool made = false;
    if (!make_folder(prog, job.dir, &made))
        return 1;
    std::set<std::pair<dev_t, ino_t>> files;  // every input, to keep outputs off them
    read_inputs(job, &files);
    keep_outputs_off_inputs(job, files);

    size_t total = 0;
    for (size_t k = 0; k < ins.size(); k++)
        total += ins[k].why.empty() && again[k] < 0;
    int jobs = std::min(job.jobs > 0 ? job.jobs : cores(), max_runs);
    bool bar = !job.quiet && isatty(2);
    end_runs_on_signals();
    auto start = clock_type::now();
    std::string fatal = run_all(job, jobs, total, bar, start);
    double spent = std::chrono::duration<double>(clock_type::now() - start).count();
    if (bar) {
        fputs("\r\033[K", stderr);
        bar_shown = 0;
    }

    size_t recorded = 0, refused = 0;
    for (size_t k = 0; k < ins.size(); k++) {
        recorded += ins[k].done || (again[k] >= 0 && ins[size_t(again[k])].done);
        refused += !ins[k].done && !ins[k].why.empty();
    }
    if (made && recorded == 0)
        rmdir(job.dir.c_str());  // only when still empty
    if (bar)
        fprintf(stderr, "%s: %zu of %zu models recorded in %s\n", prog, recorded, ins.size(), took_text(spent).c_str());
    if (!fatal.empty())
        fprintf(stderr, "%s: %s\n", prog, fatal.c_str());
    if (refused > 0)
        list_refused(prog, refused);
    return refused > 0 || !fatal.empty() || recorded < ins.size() ? 1 : 0;
}
