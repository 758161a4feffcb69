// record_run.cpp -- flatspin-record's runs of the unchanged program on the emulated PC: the
// recording run, whose pictures go to the encoders, and the thumbnail's run.
#include "flatspin.h"
#include "pc.h"
#include "headless.h"
#include "record.h"
#include "thumbnail.h"

#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// The thumbnail's picture, from a run of its own on the thumbnail's clock.
struct {
    uint8_t mem[scr_bytes], dac[dac_bytes];
} thumb_pic;
bool thumb_seen;

void thumb_sink(long n, const uint8_t *mem, const uint8_t *dac) {
    if (n != thumb_frame)
        return;
    memcpy(thumb_pic.mem, mem, sizeof thumb_pic.mem);
    memcpy(thumb_pic.dac, dac, sizeof thumb_pic.dac);
    thumb_seen = true;
}

// The model as the program is given it: a converted mesh file's image is handed over, kept
// for a run still to come when keep is set.
void give_model(rec_model &m, bool keep) {
    if (!m.mesh)
        return;
    pc_opt.image_name = m.path;
    pc_opt.image = keep ? m.img : std::move(m.img);
}

// The run on the given clock, whose pictures the encoders take, ended by a key after the
// pictures asked for.
int recording_run(char **args, rec_model &m, const rec_outputs &o, uint32_t clock) {
    pc_reset();
    // The spin the program will draw from this clock, by its own drawing code.
    float z[3];
    rnd_seed(uint16_t(clock));
    pick_spin(z);
    fprintf(stderr, "axis %g %g %g off %g\n", z[0], z[1], z[2], off);

    pc_opt.clock = clock;
    pc_opt.clock_set = true;
    pc_opt.keys_after_frames = want_frames;
    pc_opt.trace = o.trace_out.f;
    give_model(m, o.thumb_path);
    int status = pc_run(headless_presenter(encoders_sink), fs_main, 2, args);
    if (progress_shown() && pc_frames() > 0)
        fputc('\n', stderr);
    return status;
}

// The thumbnail: a run of its own on the clock whose spin shows the three-quarter view,
// ended by a key right after that picture.
int thumbnail_run(char **args, rec_model &m, rec_outputs &o, int size) {
    pc_reset();
    pc_opt.clock = thumb_clock;
    pc_opt.clock_set = true;
    pc_opt.keys_after_frames = thumb_frame + 1;
    give_model(m, false);
    thumb_seen = false;
    int status = pc_run(headless_presenter(thumb_sink), fs_main, 2, args);
    std::string err;
    if (status == 0 && !thumb_seen)
        fail_with("no picture was shown for the thumbnail");
    else if (status == 0 && !thumb_png(o.thumb_out.f, thumb_pic.mem, thumb_pic.dac, size, &err))
        fail_with(esc(m.arg) + ": " + err);
    return status;
}

}  // namespace

int record_runs(char *argv0, rec_model &m, rec_outputs &o, uint32_t clock, int thumb_size) {
    // The program sees the model as its first argument, as when it is started by hand.
    char *args[] = {argv0, const_cast<char *>(m.path.c_str()), nullptr};
    int status = 0;
    // The run on the given clock makes every output but the thumbnail (and runs when none
    // is asked, as a check of the model).
    if (o.gif || o.png_path || o.raw_path || o.trace_path || !o.thumb_path)
        status = recording_run(args, m, o, clock);
    encoders_stop();
    if (o.thumb_path && status == 0 && !failed_yet())
        status = thumbnail_run(args, m, o, thumb_size);
    return status;
}
