// batch.h -- flatspin-record --out-dir: several models, each recorded by a run of this
// program of its own into one folder, several runs at once.
#pragma once

#include <string>
#include <vector>

struct batch_job {
    std::string dir;                 // the folder every output goes to (made when missing)
    std::vector<std::string> inputs; // the MODEL arguments, in order
    std::vector<std::string> kinds;  // gif, png (a folder of frames), thumbnail
    std::vector<std::string> pass;   // options every run is given (--opt=value)
    int jobs = 0;                    // runs at once; 0: one per core this process may use
    bool quiet = false;              // no progress bar
};

// Records every input into job.dir: DIR/NAME.gif, DIR/NAME/frame_00000.png, ... and
// DIR/NAME.png (the thumbnail), NAME being the input's file name without its extension. Each
// input is a run of this program with one output of each kind, written as a single run
// writes them (whole or not at all). An input that cannot be recorded (its run refuses it,
// or its outputs' names are another input's or would replace an input) is skipped; all of
// them are listed at the end, each with its reason. A progress bar is drawn on stderr when
// it is a terminal. Returns 0 when every input was recorded, else 1.
int batch_run(const char *prog, const batch_job &job);
