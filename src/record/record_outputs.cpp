// record_outputs.cpp -- flatspin-record's outputs: claimed and checked before the model is read,
// and moved into place, all or none, once the runs are over.
//
// Every output is written whole or not at all: files go to temporary names beside their own
// and frames to a private folder inside theirs, and all are moved into place at the end of a
// run whose program ended with status 0. When the program refuses its model (status 1) the
// pictures are dropped and only the trace, which shows how the run went, is kept. When the
// recorder itself fails (an output it cannot write) nothing is kept; in both cases the files
// already under the outputs' names are left as they were.
#include "record.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <utility>

namespace {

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

// Two outputs that end in the same place would mix their bytes or replace each other: the
// reason, or empty when no two do.
std::string clash_of(const rec_outputs &o) {
    std::string clash;
    if (o.gif_path && o.trace_path && out_same(o.gif_out, o.trace_out))
        clash = "the GIF and the trace would both be written to one place (-o " + esc(o.gif_path) + ", --trace " +
                esc(o.trace_path) + ")";
    for (auto [f, opt] : {std::pair{&o.gif_out, "-o "}, std::pair{&o.trace_out, "--trace "}})
        if (o.thumb_path && f->f && out_same(*f, o.thumb_out))
            clash = "the thumbnail and " + std::string(f == &o.gif_out ? "the GIF" : "the trace") +
                    " would both be written to one place (--thumbnail " + esc(o.thumb_path) + ", " + opt +
                    esc(f->path) + ")";
    if (o.png_path && o.raw_path && o.png_out.real == o.raw_out.real)
        clash = "the PNG and the raw frames would both be written into one folder (--png " + esc(o.png_path) +
                ", --raw " + esc(o.raw_path) + ")";
    for (const out_file *f : {&o.gif_out, &o.trace_out, &o.thumb_out})
        for (const out_dir *d : {&o.png_out, &o.raw_out})
            if (clash.empty() && out_dir_holds(*d, *f))
                clash = "will not write " + esc(f->path) + ": it is named as a frame in " + esc(d->path);
    return clash;
}

// The refusals that need no output opened: a terminal as standard output, the model as a frame.
std::string refusal_before_open(const rec_outputs &o, const std::string &model) {
    if (o.gif_path && std::string(o.gif_path) == "-" && isatty(1))
        return "will not write a GIF to the terminal; '-o -' is for a pipe or a file";
    if (o.thumb_path && std::string(o.thumb_path) == "-" && isatty(1))
        return "will not write a PNG to the terminal; '--thumbnail -' is for a pipe or a file";
    for (auto [dir, ext] : {std::pair{o.png_path, "png"}, std::pair{o.raw_path, "raw"}})
        if (dir && is_frame_of(model, dir, ext, want_frames))
            return "will not write frames over the input " + esc(model);
    return "";
}

}  // namespace

void outputs_discard(rec_outputs &o) {
    // Given up in the reverse order of opening, so a folder made for one output and opened by
    // the next is empty again when the first removes it.
    out_dir_discard(o.raw_out);
    out_dir_discard(o.png_out);
    out_discard(o.thumb_out);
    out_discard(o.trace_out);
    out_discard(o.gif_out);
}

bool outputs_open(rec_outputs &o, const std::string &model, std::string *err) {
    if (!(*err = refusal_before_open(o, model)).empty())
        return false;
    std::vector<std::string> inputs{model};
    if ((o.gif_path && !out_open(o.gif_out, o.gif_path, inputs, err)) ||
        (o.trace_path && !out_open(o.trace_out, o.trace_path, inputs, err)) ||
        (o.thumb_path && !out_open(o.thumb_out, o.thumb_path, inputs, err)) ||
        (o.png_path && !out_dir_open(o.png_out, o.png_path, inputs, err)) ||
        (o.raw_path && !out_dir_open(o.raw_out, o.raw_path, inputs, err))) {
        outputs_discard(o);
        return false;
    }
    o.png_out.own_prefix = o.raw_out.own_prefix = "frame_";
    o.png_out.own_suffix = ".png";
    o.raw_out.own_suffix = ".raw";
    *err = clash_of(o);
    if (err->empty() && o.gif_out.in_place && isatty(fileno(o.gif_out.f)))  // /dev/tty, /dev/stdout
        *err = "will not write a GIF to the terminal; '-o -' is for a pipe or a file";
    if (err->empty() && o.thumb_out.in_place && isatty(fileno(o.thumb_out.f)))
        *err = "will not write a PNG to the terminal; '--thumbnail -' is for a pipe or a file";
    if (err->empty())
        return true;
    outputs_discard(o);
    return false;
}

bool outputs_add_inputs(rec_outputs &o, const rec_model &m, std::string *err) {
    for (const char *p : {o.gif_path, o.trace_path, o.thumb_path})
        if (p && !(*err = conv_output_clash(p, m.path, m.read)).empty()) {
            outputs_discard(o);
            return false;
        }
    for (const conv_read &f : m.read) {
        o.png_out.inputs.push_back(f.path);
        o.raw_out.inputs.push_back(f.path);
    }
    return true;
}

bool outputs_close(rec_outputs &o, int status, std::string *why) {
    std::string err;
    // A GIF is written only for a run that succeeded: a refused model leaves nothing on it,
    // standard output included.
    if (o.gif && status != 0)
        gif_drop(o.gif);
    else if (o.gif && !gif_close(o.gif, &err) && why->empty())
        *why = "cannot write " + esc(o.gif_path) + ": " + err;
    // All written data reaches its files before any is moved into place, so a full disk on
    // the last output does not leave the first ones replaced.
    for (out_file *f : {&o.gif_out, &o.trace_out, &o.thumb_out})
        if (f->f && (fflush(f->f) != 0 || ferror(f->f)) && why->empty())
            *why = "cannot write " + esc(f->path) + ": " + strerror(errno ? errno : EIO);
    return why->empty();
}

void outputs_drop_pictures(rec_outputs &o) {
    out_discard(o.gif_out);
    out_discard(o.thumb_out);
    out_dir_discard(o.png_out);
    out_dir_discard(o.raw_out);
}

bool outputs_commit(rec_outputs &o, const rec_model &m, std::string *err) {
    // A frame's name may be a file the mesh file names: judged before any output is moved.
    for (const out_dir *dir : {&o.png_out, &o.raw_out})
        for (const std::string &n : dir->stage.empty() ? std::vector<std::string>{} : dir->names) {
            std::string to = dir->path + (dir->path.back() == '/' ? "" : "/") + n;
            if (!(*err = conv_output_clash(to, m.path, m.read)).empty()) {
                outputs_discard(o);
                return false;
            }
        }
    // Every output is checked before any is moved, so a refusal of the last leaves the
    // files under the first ones' names as they were.
    if ((o.gif_out.f && !out_prepare(o.gif_out, err)) || (o.png_out.stage.size() && !out_dir_prepare(o.png_out, err)) ||
        (o.raw_out.stage.size() && !out_dir_prepare(o.raw_out, err)) ||
        (o.thumb_out.f && !out_prepare(o.thumb_out, err)) || (o.trace_out.f && !out_prepare(o.trace_out, err))) {
        outputs_discard(o);
        return false;
    }
    // The moves themselves: a signal that comes meanwhile is acted on after the last, so it
    // leaves every output all new (or, before the first, all as it was).
    out_hold_signals();
    bool moved = (!o.gif_out.ready || out_commit(o.gif_out, err)) &&
                 (!o.png_out.ready || out_dir_commit(o.png_out, err)) &&
                 (!o.raw_out.ready || out_dir_commit(o.raw_out, err)) &&
                 (!o.thumb_out.ready || out_commit(o.thumb_out, err)) &&
                 (!o.trace_out.ready || out_commit(o.trace_out, err));
    if (!moved)
        outputs_discard(o);
    out_release_signals();
    return moved;
}
