// record.cpp -- flatspin-record: runs the unchanged viewer on the emulated PC with a virtual
// clock and a scripted keyboard, and writes what its screen showed. This file reads and checks
// the command line and sends it on: one model to its outputs and runs (record_outputs.cpp,
// record_run.cpp), several to the batch (batch.cpp).
#include "cli.h"
#include "safeio.h"
#include "batch.h"
#include "record.h"
#include "thumbnail.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <strings.h>
#include <string>
#include <unistd.h>
#include <vector>

// Reads one command line into the file's shared variables and turns it into either one recording
// or a batch of them. main binds the options, parses them, then branches: --models lists and ends,
// --out-dir goes to record_batch, and the rest must pass check_one before record_one. record_one
// claims its outputs, converts a mesh, starts the encoders and runs the model, and finish commits
// or gives up what was written. record_batch instead rebuilds the given options as text, because
// each model is recorded by a fresh process that parses them again through this same main.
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

// The command line as read.
std::string gif_arg, trace_arg, png_arg, raw_arg, thumb_arg;
// An empty kinds means --make was not given, and record_batch then puts gif in its place.
std::vector<std::string> models, kinds;
// Filled in two steps: parsing --out-dir sets dir, and record_batch sets the rest just before
// batch_run.
batch_job job;
// t = -1 and jobs = 0 lie outside the ranges their options accept, so they can only mean "not
// given": the current time, and one run per core.
long long t = -1, k = 1, delay = 2, size = 256, jobs = 0;
bool list = false, quiet = false;
// record_one converts with these directly. A batch passes the mesh options on as text, since each
// run does its own conversion.
conv_opts co;

// Returns 1 so that a caller can report and leave in one statement, return fail(err).
int fail(const std::string &why) {
    fprintf(stderr, "%s: %s\n", prog, why.c_str());
    return 1;
}

// Parsing writes straight into the shared variables, so they hold their defaults until cli_parse
// has run. The ranges checked here are what make the later narrowing to int and uint32_t lossless;
// widen one only together with its cast.
void add_options(CLI::App *app) {
    app->add_option("MODEL", models, "a model file, a mesh file, a bundled model's name,\nor - for standard input; several with --out-dir");
    // The name's ending is checked in check_one, not here: x.gif or X.GIF passes, while a bare
    // .gif, only four characters long, passes only if out_written_in_place accepts it.
    app->add_option("-o", gif_arg, "animated GIF of every picture shown, looping\n('-': standard output)")
        ->option_text("OUT.gif");
    app->add_option("--frames", want_frames, "press a key after N pictures, so exactly N are\nshown (default 72)")
        ->option_text("N")
        ->transform(cli_whole(1, 100000000, "a whole number above 0"));
    // The upper limit is the largest 32-bit value, because the clock is handed on as a uint32_t.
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
    // One --make takes one comma-separated word, so in "--make gif,png a.stl" the kinds are gif
    // and png and a.stl stays a MODEL. Without allow_extra_args(false) the option could take the
    // models after it as kinds. A repeated --make adds to the list.
    app->add_option("--make", kinds, "what to make of each: gif, png (frames),\nthumbnail; comma-separated (default gif)")
        ->option_text("KINDS")
        ->delimiter(',')
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->check(CLI::Validator(
            [](std::string &w) -> std::string {
                // An empty string tells CLI11 that the word is accepted; other text is the error
                // shown.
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
}

// Several models, or one with --out-dir: each is recorded by a run of this program.
int record_batch(CLI::App *app) {
    // These options name a single output, which the runs of several models would all write to.
    for (const char *o : {"-o", "--png", "--raw", "--trace", "--thumbnail"})
        if (app->count(o))
            return cli_usage_error(*app, std::string(o) + " names one output; with --out-dir, --make says what each MODEL gets");
    if (models.empty())
        return cli_usage_error(*app, "--out-dir needs at least one MODEL");
    // With no --make at all, kinds is empty and --size is refused too, as the default makes only
    // GIFs.
    if (app->count("--size") && std::find(kinds.begin(), kinds.end(), "thumbnail") == kinds.end())
        return cli_usage_error(*app, "--size is the thumbnail's; add thumbnail to --make");
    job.inputs = models;
    job.kinds = kinds.empty() ? std::vector<std::string>{"gif"} : kinds;
    // A 0 is passed on as it is, and batch_run then counts the cores.
    job.jobs = int(jobs);
    job.quiet = quiet;
    // Every MODEL's run gets these options as they were given, and one clock.
    for (const char *o : {"--frames", "--scale", "--delay", "--size", "--fit", "--max-faces", "--up"})
        if (app->count(o))
            job.pass.push_back(std::string(o) + "=" + app->get_option(o)->as<std::string>());
    // A flag has no value, so it is passed on bare and not in the --name=value form used above,
    // where --scale 2 becomes --scale=2.
    if (co.keep_winding)
        job.pass.push_back("--keep-winding");
    // The time is fixed once here; otherwise runs started in different seconds would read
    // different clocks and draw different spins. Narrowing it to 32 bits keeps it within what
    // --time accepts when the run parses it.
    job.pass.push_back("--time=" + std::to_string(t >= 0 ? t : (long long)(uint32_t(time(nullptr)))));
    return batch_run(prog, job);
}

// The options of one model that do not go together: a usage error's status, or -1.
int check_one(CLI::App *app) {
    // Given without --out-dir, since main sends that case to record_batch before this check.
    for (const char *o : {"--make", "--jobs"})
        if (app->count(o))
            return cli_usage_error(*app, std::string(o) + " is for several models at once, with --out-dir DIR");
    if (models.empty())
        return cli_usage_error(*app, "no MODEL given");
    // record_one reads only models[0], so a second name must be refused here or it would be
    // silently ignored.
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
    // No exit status is negative, so main can tell "go on" from a status to return by testing for
    // >= 0.
    return -1;
}

// After the runs: the outputs kept and moved into place, or given up.
int finish(rec_outputs &o, const rec_model &m, int status) {
    std::string why = first_failure(), err;
    // A failure here overrides the program's own status: everything is discarded and 1 is
    // returned, even after a run that ended with 0.
    if (!outputs_close(o, status, &why)) {
        outputs_discard(o);
        return fail(why);
    }
    // The hints are for a model file the program refused; a converted mesh gets none.
    if (status == 1 && !m.mesh) {
        cli_mesh_hint(prog, m.path);
        cli_name_hint(prog, m.arg);
    }
    // A failed run loses its pictures but still goes on to outputs_commit, and its status is
    // returned unchanged.
    if (status != 0)
        outputs_drop_pictures(o);
    if (!outputs_commit(o, m, &err))
        return fail(err);
    if (!o.gif_path && !o.png_path && !o.raw_path && !o.trace_path && !o.thumb_path)
        fprintf(stderr, "%s: nothing was recorded (no -o, --png, --raw, --trace or --thumbnail given)\n", prog);
    return status;
}

// One model: every output is opened (and refused) before the model is read.
int record_one(CLI::App *app, char *argv0) {
    rec_model m;
    std::string err;
    if (!uri_path(models[0], &m.arg, &err))
        return fail(err);
    m.path = cli_model_path(m.arg);
    rec_outputs o;
    // Null stands for an option not given, which differs from one given an empty value. The
    // pointer goes into the string passed in, so that string must outlive o; the shared variables
    // do, a temporary would not.
    auto given = [&](const char *opt, const std::string &v) { return app->count(opt) ? v.c_str() : nullptr; };
    o.gif_path = given("-o", gif_arg), o.trace_path = given("--trace", trace_arg);
    o.png_path = given("--png", png_arg), o.raw_path = given("--raw", raw_arg);
    o.thumb_path = given("--thumbnail", thumb_arg);
    if (!outputs_open(o, m.path, &err))
        return fail(err);
    // A mesh file is converted now, after the outputs are claimed and before anything runs.
    if ((m.mesh = cli_convert(prog, m.path, co, &m.img, &m.read)) < 0) {
        // The outputs are already claimed by now, so a mesh that cannot be converted has to give
        // them up.
        outputs_discard(o);
        return 1;
    }
    // Comes after the conversion because it takes m, which cli_convert has filled in by then.
    if (!outputs_add_inputs(o, m, &err))
        return fail(err);
    if (o.gif_path && !(o.gif = gif_open(o.gif_out.f, int(k), int(delay), &err))) {
        outputs_discard(o);
        return fail(err);
    }
    // A null output means that kind of picture was not asked for. Progress needs a terminal on
    // stderr, which a batch's runs lack because theirs is a pipe.
    encoders_start(o.gif, o.gif_path ? esc(o.gif_path) : "", o.png_path ? &o.png_out : nullptr,
                   o.raw_path ? &o.raw_out : nullptr, isatty(2) && !quiet);
    uint32_t clock = t >= 0 ? uint32_t(t) : uint32_t(time(nullptr));
    // record_runs is an argument, so it has finished before finish starts, and its result is the
    // status finish works from.
    return finish(o, m, record_runs(argv0, m, o, clock, int(size)));
}

}  // namespace

// The order of the branches matters. --models comes first, so it needs no MODEL, and --out-dir
// comes before check_one, which would refuse several models, --make and --jobs. --out-dir selects
// the batch even for a single MODEL.
int main(int argc, char **argv) {
    std_fds_open();
    out_cleanup_on_signals();
    auto app = cli_app(prog, about,
                       "flatspin-record [OPTIONS] MODEL\n"
                       "flatspin-record [OPTIONS] --out-dir DIR MODEL...\n"
                       "flatspin-record --models",
                       statuses);
    add_options(app.get());
    int st = cli_parse(*app, argc, argv);
    if (st >= 0)
        return st;
    if (list)
        return cli_list_models(prog);
    if (app->count("--out-dir"))
        return record_batch(app.get());
    if ((st = check_one(app.get())) >= 0)
        return st;
    return record_one(app.get(), argv[0]);
}
