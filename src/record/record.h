// record.h -- the recorder's library, for flatspin-record's main (src/programs/record.cpp): the
// outputs it plans and writes (record_outputs.cpp), the encoders of its pictures
// (record_encode.cpp) and the runs of the program on the emulated PC (record_run.cpp).
#pragma once

#include "cli.h"
#include "safeio.h"
#include "image_out.h"

#include <cstdint>
#include <string>
#include <vector>

// The model as the runs are given it: a model file, or a mesh file converted to its image.
struct rec_model {
    std::string arg;                // as given (after a file:// URI is decoded), for hints
    std::string path;               // the file the program is started on
    int mesh = 0;                   // 1 when path was a mesh file, converted into img
    std::vector<unsigned char> img; // the converted model image
    std::vector<conv_read> read;    // the files the mesh file named (a glTF's buffers)
};

// Every output of one run: the names given (nullptr when not asked for) and their files.
struct rec_outputs {
    const char *gif_path = nullptr, *trace_path = nullptr, *png_path = nullptr, *raw_path = nullptr,
               *thumb_path = nullptr;
    out_file gif_out, trace_out, thumb_out;
    out_dir png_out, raw_out;
    gif_writer *gif = nullptr;  // the GIF being encoded into gif_out, once open
};

// ---- record_outputs.cpp: outputs planned and checked before the model is read, and moved into
// place, all or none, after the runs ----

// Opens (claims) every output asked for: false with *err set, and nothing left behind, when
// one cannot be written, is the model, would be a terminal, or ends where another does.
bool outputs_open(rec_outputs &o, const std::string &model, std::string *err);
// The files a mesh file named are inputs too, known only once it is converted: false with
// *err set (and every output given up) when an output would replace one.
bool outputs_add_inputs(rec_outputs &o, const rec_model &m, std::string *err);
// Ends the GIF (dropped when status is not 0) and flushes every file: false with *why set to
// the first error, when *why was empty.
bool outputs_close(rec_outputs &o, int status, std::string *why);
// The pictures of a run whose program refused its model (status not 0): given up, the trace kept.
void outputs_drop_pictures(rec_outputs &o);
// Checks every output, then moves them all into place: false with *err set, and every output
// given up, when one cannot be.
bool outputs_commit(rec_outputs &o, const rec_model &m, std::string *err);
// Gives up every output, in the reverse order of opening.
void outputs_discard(rec_outputs &o);

// ---- record_encode.cpp: the encoders, on threads of their own, fed by the program's pictures ----

extern long want_frames;  // the pictures the recording run shows before its key (--frames)

// Starts the GIF's encoder (when gif is not null) and the frame files' (when png or raw is not
// null); gif_name is the GIF's name, escaped, for messages. progress: a bar on stderr.
void encoders_start(gif_writer *gif, const std::string &gif_name, out_dir *png, out_dir *raw, bool progress);
// Waits for the encoders to finish every picture handed over.
void encoders_stop();
// The headless presenter's picture hook for the recording run.
void encoders_sink(long n, const uint8_t *mem, const uint8_t *dac);
bool progress_shown();          // a progress bar is being drawn
void fail_with(const std::string &why);  // records the first failure of an output
bool failed_yet();              // an output has failed
std::string first_failure();    // the first failure recorded, or empty

// ---- record_run.cpp: the runs of the program ----

// Runs the program on m: the recording run on clock (when any output but the thumbnail is
// asked for, or none is), then the thumbnail's run when thumb_out is open. Returns the
// program's exit status; an output's failure is recorded by fail_with.
int record_runs(char *argv0, rec_model &m, rec_outputs &o, uint32_t clock, int thumb_size);
