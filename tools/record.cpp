// record.cpp -- flatspin-record: runs the unchanged viewer on the emulated PC with a virtual
// clock and a scripted keyboard, and writes what its screen showed.
//
// Every output is written whole or not at all: files go to temporary names beside their own
// and frames to a private folder inside theirs, and all are moved into place at the end of a
// run whose program ended with status 0. When the program refuses its model (status 1) the
// pictures are dropped and only the trace, which shows how the run went, is kept. When the
// recorder itself fails (an output it cannot write) nothing is kept; in both cases the files
// already under the outputs' names are left as they were.
#include "../include/flatspin.h"
#include "../include/pc.h"
#include "../src/platform/cli.h"
#include "../src/platform/headless.h"
#include "../src/platform/safeio.h"
#include "batch.h"
#include "image_out.h"
#include "thumbnail.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>
#include <sys/stat.h>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

static const char prog[] = "flatspin-record";

static const char about[] =
    "Runs flatspin on MODEL headless, as fast as the machine allows, and records its\n"
    "screen. MODEL is a model file, a mesh file (converted as flatspin-convert\n"
    "would), a file:// URI of one, or a bundled model's name. Outputs appear only\n"
    "when the run succeeds; existing files are replaced then, never before, and a\n"
    "frame folder's frames of an earlier run go. A name leading to /dev/stdout or\n"
    "another open descriptor is written in place. Prints 'axis X Y Z off N' (the\n"
    "spin drawn) on stderr. With --out-dir, records each of several MODELs into\n"
    "DIR, several at once, going on past a model it cannot record.";

static const char statuses[] =
    "Exit status: the program's (0, or 1 for a model it refuses); 1 when an output\n"
    "cannot be written (with --out-dir: when any MODEL was refused); 2 for a usage\n"
    "error.";

namespace {

// ---- the encoders: the GIF on one thread, PNG and raw frames on another, each working from
// its own queue of copies of the pictures, so the program never waits for them unless they
// fall behind by a whole queue ----

struct picture {
    long n;
    uint8_t mem[64000], dac[768];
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
long want_frames = 72;
bool progress, key_sent;

void fail_with(const std::string &why) {
    std::lock_guard<std::mutex> l(failure_m);
    if (failure.empty())
        failure = why;
    failed = true;
}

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

// Runs on the program's thread: the picture is copied once and handed to both workers.
void sink(long n, const uint8_t *mem, const uint8_t *dac) {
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

// The thumbnail's picture, from a run of its own on the thumbnail's clock.
picture thumb_pic;
bool thumb_seen;

void thumb_sink(long n, const uint8_t *mem, const uint8_t *dac) {
    if (n != thumb_frame)
        return;
    memcpy(thumb_pic.mem, mem, sizeof thumb_pic.mem);
    memcpy(thumb_pic.dac, dac, sizeof thumb_pic.dac);
    thumb_seen = true;
}

int fail(const std::string &why) {
    fprintf(stderr, "%s: %s\n", prog, why.c_str());
    return 1;
}

// A file of the frame folder dir, by the name a frame takes there (frame_NNNNN.ext, N below
// frames): the model may not be one of them.
bool is_frame_of(const std::string &model, const std::string &dir, const char *ext, long frames) {
    size_t slash = model.rfind('/');
    std::string folder = slash == std::string::npos ? "." : model.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? model : model.substr(slash + 1);
    long n;
    char e[8];
    int used = 0;
    if (sscanf(base.c_str(), "frame_%5ld.%7[a-z]%n", &n, e, &used) != 2 || size_t(used) != base.size())
        return false;
    return base.size() == 15 && strcmp(e, ext) == 0 && n < frames && same_file(folder, dir);
}

}  // namespace

int main(int argc, char **argv) {
    std_fds_open();
    out_cleanup_on_signals();
    auto app = cli_app(prog, about,
                       "flatspin-record [OPTIONS] MODEL\n"
                       "flatspin-record [OPTIONS] --out-dir DIR MODEL...\n"
                       "flatspin-record --models",
                       statuses);
    std::string model_arg, gif_arg, trace_arg, png_arg, raw_arg, thumb_arg;
    std::vector<std::string> models, kinds;
    batch_job job;
    long long t = -1, k = 1, delay = 2, size = 256, jobs = 0;
    bool list = false, quiet = false;
    conv_opts co;
    app->add_option("MODEL", models, "a model file, a mesh file, a bundled model's name,\nor - for standard input; several with --out-dir");
    app->add_option("-o", gif_arg, "animated GIF of every picture shown, looping\n('-': standard output)")
        ->option_text("OUT.gif");
    app->add_option("--frames", want_frames, "press a key after N pictures, so exactly N are\nshown (default 72)")
        ->option_text("N")
        ->transform(cli_whole(1, 100000000, "a whole number above 0"));
    app->add_option("--time", t, "calendar time the program reads, which seeds its\nspin (default now)")
        ->option_text("SECONDS")
        ->transform(cli_whole(0, 0xFFFFFFFFLL, "seconds from 0 to 4294967295"));
    app->add_option("--png", png_arg, "DIR/frame_00000.png, ... (320x200, one per picture)")->option_text("DIR");
    app->add_option("--raw", raw_arg, "DIR/frame_00000.raw, ... (the 64000 bytes of\ndisplay memory)")
        ->option_text("DIR");
    app->add_option("--trace", trace_arg, "every platform event as JSON Lines")->option_text("FILE");
    app->add_option("--thumbnail", thumb_arg, "a SIZE x SIZE PNG of the model seen from a\nthree-quarter view, as a file manager's icon")
        ->option_text("FILE");
    app->add_option("--size", size, "the thumbnail's width and height in pixels\n(default 256)")
        ->option_text("SIZE")
        ->transform(cli_whole(1, thumb_max, "a whole number from 1 to " + std::to_string(thumb_max)));
    app->add_option("--scale", k, "GIF enlarged K times, 4:3 like the display\n(default 1: 320x240)")
        ->option_text("K")
        ->transform(cli_whole(1, 8, "a whole number from 1 to 8"));
    app->add_option("--delay", delay, "GIF frame time in hundredths of a second\n(default 2)")
        ->option_text("CS")
        ->transform(cli_whole(0, 65535, "hundredths of a second from 0 to 65535"));
    cli_mesh_options(*app, co, "Mesh files (as flatspin-convert)");
    const std::string several = "Several models at once";
    app->add_option("--out-dir", job.dir, "record each MODEL into DIR, named after it:\nDIR/NAME.gif, DIR/NAME/ (frames), DIR/NAME.png")
        ->option_text("DIR")
        ->group(several);
    app->add_option("--make", kinds, "what to make of each: gif, png (frames),\nthumbnail; comma-separated (default gif)")
        ->option_text("KINDS")
        ->delimiter(',')
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->check(CLI::Validator(
            [](std::string &w) -> std::string {
                return w == "gif" || w == "png" || w == "thumbnail" ? "" : "needs gif, png or thumbnail, not " + w;
            },
            ""))
        ->group(several);
    app->add_option("-j,--jobs", jobs, "models recorded at once (default: one per core)")
        ->option_text("N")
        ->transform(cli_whole(1, 1024, "a whole number from 1 to 1024"))
        ->group(several);
    app->add_flag("-q,--quiet", quiet, "no progress bar");
    app->add_flag("--models", list, "list the bundled models and exit");
    int st = cli_parse(*app, argc, argv);
    if (st >= 0)
        return st;
    if (list)
        return cli_list_models(prog);
    // Several models, or one with --out-dir: each is recorded by a run of this program.
    if (app->count("--out-dir")) {
        for (const char *o : {"-o", "--png", "--raw", "--trace", "--thumbnail"})
            if (app->count(o))
                return cli_usage_error(*app, std::string(o) + " names one output; with --out-dir, --make says what each MODEL gets");
        if (models.empty())
            return cli_usage_error(*app, "--out-dir needs at least one MODEL");
        if (app->count("--size") && std::find(kinds.begin(), kinds.end(), "thumbnail") == kinds.end())
            return cli_usage_error(*app, "--size is the thumbnail's; add thumbnail to --make");
        job.inputs = models;
        job.kinds = kinds.empty() ? std::vector<std::string>{"gif"} : kinds;
        job.jobs = int(jobs);
        job.quiet = quiet;
        // Every MODEL's run gets these options as they were given, and one clock.
        for (const char *o : {"--frames", "--scale", "--delay", "--size", "--fit", "--max-faces", "--up"})
            if (app->count(o))
                job.pass.push_back(std::string(o) + "=" + app->get_option(o)->as<std::string>());
        if (co.keep_winding)
            job.pass.push_back("--keep-winding");
        job.pass.push_back("--time=" + std::to_string(t >= 0 ? t : (long long)(uint32_t(time(nullptr)))));
        return batch_run(prog, job);
    }
    for (const char *o : {"--make", "--jobs"})
        if (app->count(o))
            return cli_usage_error(*app, std::string(o) + " is for several models at once, with --out-dir DIR");
    if (models.empty())
        return cli_usage_error(*app, "no MODEL given");
    if (models.size() > 1)
        return cli_usage_error(*app, "unexpected argument " + models[1] + ": one MODEL at a time (several need --out-dir DIR)");
    if (app->count("--size") && !app->count("--thumbnail"))
        return cli_usage_error(*app, "--size is the thumbnail's; give --thumbnail FILE too");
    // -o writes only a GIF: another name (x.png) would get a GIF's bytes under it. A pipe, a
    // device or a descriptor under the name (/dev/fd/N of a process substitution, /dev/stdout)
    // takes them as they are.
    if (app->count("-o") && !(gif_arg.size() > 4 && strcasecmp(gif_arg.c_str() + gif_arg.size() - 4, ".gif") == 0) &&
        !out_written_in_place(gif_arg))
        return cli_usage_error(*app, "-o writes an animated GIF, so its name ends in .gif (or is - for "
                                     "standard output); PNG frames come from --png DIR");
    std::string err;
    if (!uri_path(models[0], &model_arg, &err))
        return fail(err);
    std::string model_path = cli_model_path(model_arg);
    const char *model = model_path.c_str();
    auto given = [&](const char *opt, const std::string &v) { return app->count(opt) ? v.c_str() : nullptr; };
    const char *gif_path = given("-o", gif_arg), *trace_path = given("--trace", trace_arg),
               *png_path = given("--png", png_arg), *raw_path = given("--raw", raw_arg),
               *thumb_path = given("--thumbnail", thumb_arg);

    // Every output is opened (and refused) before the model is read.
    std::vector<std::string> inputs{model};
    if (gif_path && std::string(gif_path) == "-" && isatty(1))
        return fail("will not write a GIF to the terminal; '-o -' is for a pipe or a file");
    if (thumb_path && std::string(thumb_path) == "-" && isatty(1))
        return fail("will not write a PNG to the terminal; '--thumbnail -' is for a pipe or a file");
    for (auto [dir, ext] : {std::pair{png_path, "png"}, std::pair{raw_path, "raw"}})
        if (dir && is_frame_of(model, dir, ext, want_frames))
            return fail("will not write frames over the input " + esc(model));
    out_file gif_out, trace_out, thumb_out;
    out_dir png_out, raw_out;
    // Given up in the reverse order of opening, so a folder made for one output and opened by
    // the next is empty again when the first removes it.
    auto discard = [&] {
        out_dir_discard(raw_out);
        out_dir_discard(png_out);
        out_discard(thumb_out);
        out_discard(trace_out);
        out_discard(gif_out);
    };
    if ((gif_path && !out_open(gif_out, gif_path, inputs, &err)) ||
        (trace_path && !out_open(trace_out, trace_path, inputs, &err)) ||
        (thumb_path && !out_open(thumb_out, thumb_path, inputs, &err)) ||
        (png_path && !out_dir_open(png_out, png_path, inputs, &err)) ||
        (raw_path && !out_dir_open(raw_out, raw_path, inputs, &err))) {
        discard();
        return fail(err);
    }
    png_out.own_prefix = raw_out.own_prefix = "frame_";
    png_out.own_suffix = ".png";
    raw_out.own_suffix = ".raw";
    // Two outputs that end in the same place would mix their bytes or replace each other.
    std::string clash;
    if (gif_path && trace_path && out_same(gif_out, trace_out))
        clash = "the GIF and the trace would both be written to one place (-o " + esc(gif_path) + ", --trace " +
                esc(trace_path) + ")";
    for (auto [o, opt] : {std::pair{&gif_out, "-o "}, std::pair{&trace_out, "--trace "}})
        if (thumb_path && o->f && out_same(*o, thumb_out))
            clash = "the thumbnail and " + std::string(o == &gif_out ? "the GIF" : "the trace") +
                    " would both be written to one place (--thumbnail " + esc(thumb_path) + ", " + opt +
                    esc(o->path) + ")";
    if (png_path && raw_path && png_out.real == raw_out.real)
        clash = "the PNG and the raw frames would both be written into one folder (--png " + esc(png_path) +
                ", --raw " + esc(raw_path) + ")";
    for (const out_file *o : {&gif_out, &trace_out, &thumb_out})
        for (const out_dir *d : {&png_out, &raw_out})
            if (clash.empty() && out_dir_holds(*d, *o))
                clash = "will not write " + esc(o->path) + ": it is named as a frame in " + esc(d->path);
    if (!clash.empty()) {
        discard();
        return fail(clash);
    }
    if (gif_out.in_place && isatty(fileno(gif_out.f))) {  // /dev/tty, /dev/stdout
        discard();
        return fail("will not write a GIF to the terminal; '-o -' is for a pipe or a file");
    }
    if (thumb_out.in_place && isatty(fileno(thumb_out.f))) {
        discard();
        return fail("will not write a PNG to the terminal; '--thumbnail -' is for a pipe or a file");
    }
    // A mesh file is converted now, after the outputs are claimed and before anything runs.
    std::vector<unsigned char> img;
    std::vector<conv_read> read;
    int mesh = cli_convert(prog, model_path, co, &img, &read);
    if (mesh < 0) {
        discard();
        return 1;
    }
    // The files the mesh file names (a glTF's buffers) are inputs too, known only now.
    for (const char *p : {gif_path, trace_path, thumb_path})
        if (p && !(err = conv_output_clash(p, model_path, read)).empty()) {
            discard();
            return fail(err);
        }
    for (const conv_read &f : read) {
        png_out.inputs.push_back(f.path);
        raw_out.inputs.push_back(f.path);
    }
    if (gif_path && !(gif = gif_open(gif_out.f, int(k), int(delay), &err))) {
        discard();
        return fail(err);
    }
    gif_name = gif_path ? esc(gif_path) : "";
    png_dir = png_path ? &png_out : nullptr;
    raw_dir = raw_path ? &raw_out : nullptr;
    if (gif)
        start(gif_worker, gif_job);
    if (png_dir || raw_dir)
        start(file_worker, file_job);
    unsigned cpus = std::thread::hardware_concurrency();
    pngs_at_once = std::clamp<size_t>(cpus > 2 ? cpus - 2 : 1, 1, 4);
    progress = isatty(2) && !quiet;

    // The program sees the model as its first argument, as when it is started by hand.
    char *args[] = {argv[0], const_cast<char *>(model), nullptr};
    int status = 0;
    // The run on the given clock makes every output but the thumbnail (and runs when none
    // is asked, as a check of the model).
    if (gif || png_dir || raw_dir || trace_path || !thumb_path) {
        pc_reset();
        uint32_t clock = t >= 0 ? uint32_t(t) : uint32_t(time(nullptr));
        // The spin the program will draw from this clock, by its own drawing code.
        float z[3];
        rnd_seed(uint16_t(clock));
        pick_spin(z);
        fprintf(stderr, "axis %g %g %g off %g\n", z[0], z[1], z[2], off);

        pc_opt.clock = clock;
        pc_opt.clock_set = true;
        pc_opt.keys_after_frames = want_frames;
        pc_opt.trace = trace_out.f;
        if (mesh) {
            pc_opt.image_name = model_path;
            pc_opt.image = thumb_path ? img : std::move(img);
        }
        status = pc_run(headless_presenter(sink), fs_main, 2, args);
        if (progress && pc_frames() > 0)
            fputc('\n', stderr);
    }
    stop(gif_worker);
    stop(file_worker);
    std::string png_err;
    if (!pngs_wait(0, &png_err))
        fail_with(png_err);
    // The thumbnail: a run of its own on the clock whose spin shows the three-quarter view,
    // ended by a key right after that picture.
    if (thumb_path && status == 0 && !failed) {
        pc_reset();
        pc_opt.clock = thumb_clock;
        pc_opt.clock_set = true;
        pc_opt.keys_after_frames = thumb_frame + 1;
        if (mesh) {
            pc_opt.image_name = model_path;
            pc_opt.image = std::move(img);
        }
        thumb_seen = false;
        status = pc_run(headless_presenter(thumb_sink), fs_main, 2, args);
        if (status == 0 && !thumb_seen)
            fail_with("no picture was shown for the thumbnail");
        else if (status == 0 && !thumb_png(thumb_out.f, thumb_pic.mem, thumb_pic.dac, int(size), &err))
            fail_with(esc(model_arg) + ": " + err);
    }

    std::string why = failure;
    // A GIF is written only for a run that succeeded: a refused model leaves nothing on it,
    // standard output included.
    if (gif && status != 0)
        gif_drop(gif);
    else if (gif && !gif_close(gif, &err) && why.empty())
        why = "cannot write " + gif_name + ": " + err;
    // All written data reaches its files before any is moved into place, so a full disk on
    // the last output does not leave the first ones replaced.
    for (out_file *o : {&gif_out, &trace_out, &thumb_out})
        if (o->f && (fflush(o->f) != 0 || ferror(o->f)) && why.empty())
            why = "cannot write " + esc(o->path) + ": " + strerror(errno ? errno : EIO);
    if (!why.empty()) {
        discard();
        return fail(why);
    }
    if (status == 1 && !mesh) {
        cli_mesh_hint(prog, model_path);
        cli_name_hint(prog, model_arg);
    }
    if (status != 0) {
        out_discard(gif_out);
        out_discard(thumb_out);
        out_dir_discard(png_out);
        out_dir_discard(raw_out);
    }
    // A frame's name may be a file the mesh file names: judged before any output is moved.
    for (const out_dir *dir : {&png_out, &raw_out})
        for (const std::string &n : dir->stage.empty() ? std::vector<std::string>{} : dir->names) {
            std::string to = dir->path + (dir->path.back() == '/' ? "" : "/") + n;
            if (!(err = conv_output_clash(to, model_path, read)).empty()) {
                discard();
                return fail(err);
            }
        }
    // Every output is checked before any is moved, so a refusal of the last leaves the
    // files under the first ones' names as they were.
    if ((gif_out.f && !out_prepare(gif_out, &err)) || (png_out.stage.size() && !out_dir_prepare(png_out, &err)) ||
        (raw_out.stage.size() && !out_dir_prepare(raw_out, &err)) ||
        (thumb_out.f && !out_prepare(thumb_out, &err)) || (trace_out.f && !out_prepare(trace_out, &err))) {
        discard();
        return fail(err);
    }
    // The moves themselves: a signal that comes meanwhile is acted on after the last, so it
    // leaves every output all new (or, before the first, all as it was).
    out_hold_signals();
    bool moved = (!gif_out.ready || out_commit(gif_out, &err)) && (!png_out.ready || out_dir_commit(png_out, &err)) &&
                 (!raw_out.ready || out_dir_commit(raw_out, &err)) && (!thumb_out.ready || out_commit(thumb_out, &err)) &&
                 (!trace_out.ready || out_commit(trace_out, &err));
    if (!moved)
        discard();
    out_release_signals();
    if (!moved)
        return fail(err);
    if (!gif_path && !png_path && !raw_path && !trace_path && !thumb_path)
        fprintf(stderr, "%s: nothing was recorded (no -o, --png, --raw, --trace or --thumbnail given)\n", prog);
    return status;
}
