// record_encode.cpp -- flatspin-record's encoders: the GIF on one thread, PNG and raw frames on
// another, each working from its own queue of copies of the program's pictures, so the program
// never waits for them unless they fall behind by a whole queue.
#include "pc.h"
#include "headless.h"
#include "record.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

long want_frames = 72;

namespace {

struct picture {
    long n;
    uint8_t mem[scr_bytes], dac[dac_bytes];
};
using picture_ptr = std::shared_ptr<const picture>;

struct worker {
    std::mutex m;
    std::condition_variable more, room;
    std::deque<picture_ptr> q;
    bool done = false;
    bool (*job)(const picture_ptr &, std::string *) = nullptr;
    std::thread t;
};

constexpr size_t queue_max = 8;  // pictures waiting per worker

worker gif_worker, file_worker;
gif_writer *gif;
std::string gif_name;  // escaped, for messages
out_dir *png_dir, *raw_dir;
std::atomic<bool> failed{false};
std::mutex failure_m;
std::string failure;  // the first error
bool progress, key_sent;

// PNG files being written, oldest first, each to its error (empty when written): a few at
// once, as compressing them is most of the work.
std::deque<std::future<std::string>> pngs_coding;
size_t pngs_at_once = 1;

// A write error shows when the file is closed, with its reason.
std::string frame_end(out_dir *d, FILE *f, const std::string &name, bool ok, std::string err) {
    bool closed = out_dir_end(*d, f, name, &err);
    if (ok && !closed)
        return err;
    if (!ok && closed)
        return "cannot write " + esc(d->path + "/" + name) + ": " + err;
    return ok ? "" : err;
}

bool pngs_wait(size_t keep, std::string *err) {
    bool ok = true;
    while (pngs_coding.size() > keep) {
        std::string e = pngs_coding.front().get();
        pngs_coding.pop_front();
        if (!e.empty() && ok) {
            *err = e;
            ok = false;
        }
    }
    return ok;
}

bool frame_file(out_dir *d, const char *ext, const picture_ptr &p, std::string *err) {
    char name[40];
    snprintf(name, sizeof name, "frame_%05ld.%s", p->n, ext);
    FILE *f = out_dir_file(*d, name, err);
    if (!f)
        return false;
    if (d == raw_dir) {
        bool ok = fwrite(p->mem, 1, sizeof p->mem, f) == sizeof p->mem;
        *err = frame_end(d, f, name, ok, "");
        return err->empty();
    }
    pngs_coding.push_back(std::async(std::launch::async, [d, f, p, nm = std::string(name)] {
        std::string e;
        bool ok = png_write(f, p->mem, p->dac, &e);
        return frame_end(d, f, nm, ok, e);
    }));
    return pngs_wait(pngs_at_once, err);
}

bool gif_job(const picture_ptr &p, std::string *err) {
    if (gif_frame(gif, p->mem, p->dac, err))
        return true;
    *err = "cannot write " + gif_name + ": " + *err;
    return false;
}

bool file_job(const picture_ptr &p, std::string *err) {
    return (!png_dir || frame_file(png_dir, "png", p, err)) && (!raw_dir || frame_file(raw_dir, "raw", p, err));
}

void work(worker *w) {
    for (;;) {
        picture_ptr p;
        {
            std::unique_lock<std::mutex> l(w->m);
            w->more.wait(l, [w] { return w->done || !w->q.empty(); });
            if (w->q.empty())
                return;
            p = std::move(w->q.front());
            w->q.pop_front();
        }
        w->room.notify_one();
        std::string err;
        if (!failed && !w->job(p, &err))
            fail_with(err);
    }
}

void start(worker &w, bool (*job)(const picture_ptr &, std::string *)) {
    w.job = job;
    w.t = std::thread(work, &w);
}

void hand_over(worker &w, const picture_ptr &p) {
    if (!w.t.joinable())
        return;
    std::unique_lock<std::mutex> l(w.m);
    w.room.wait(l, [&w] { return w.q.size() < queue_max; });
    w.q.push_back(p);
    l.unlock();
    w.more.notify_one();
}

void stop(worker &w) {
    if (!w.t.joinable())
        return;
    {
        std::lock_guard<std::mutex> l(w.m);
        w.done = true;
    }
    w.more.notify_one();
    w.t.join();
}

void show_progress(long n) {
    if (!progress)
        return;
    if (n % 4 != 0 && n + 1 != want_frames)
        return;
    int width = 40, done = int((n + 1) * width / want_frames);
    fprintf(stderr, "\r[%.*s%*s] %ld/%ld", done, "########################################",
            width - done, "", n + 1, want_frames);
    fflush(stderr);
}

}  // namespace

void fail_with(const std::string &why) {
    std::lock_guard<std::mutex> l(failure_m);
    if (failure.empty())
        failure = why;
    failed = true;
}

bool failed_yet() {
    return failed;
}

std::string first_failure() {
    std::lock_guard<std::mutex> l(failure_m);
    return failure;
}

bool progress_shown() {
    return progress;
}

void encoders_start(gif_writer *g, const std::string &name, out_dir *png, out_dir *raw, bool bar) {
    gif = g;
    gif_name = name;
    png_dir = png;
    raw_dir = raw;
    if (gif)
        start(gif_worker, gif_job);
    if (png_dir || raw_dir)
        start(file_worker, file_job);
    unsigned cpus = std::thread::hardware_concurrency();
    pngs_at_once = std::clamp<size_t>(cpus > 2 ? cpus - 2 : 1, 1, 4);
    progress = bar;
}

void encoders_stop() {
    stop(gif_worker);
    stop(file_worker);
    std::string png_err;
    if (!pngs_wait(0, &png_err))
        fail_with(png_err);
}

// Runs on the program's thread: the picture is copied once and handed to both workers.
void encoders_sink(long n, const uint8_t *mem, const uint8_t *dac) {
    if (failed) {
        // An output failed: a key ends the program instead of drawing pictures for nothing.
        if (!key_sent)
            kb_push(' ');
        key_sent = true;
        return;
    }
    if (gif_worker.t.joinable() || file_worker.t.joinable()) {
        auto p = std::make_shared<picture>();
        p->n = n;
        memcpy(p->mem, mem, sizeof p->mem);
        memcpy(p->dac, dac, sizeof p->dac);
        hand_over(gif_worker, p);
        hand_over(file_worker, p);
    }
    show_progress(n);
}

