// presenters.h -- the live presenters the viewer chooses from, one row each, in the order it
// tries them: a new one is its own files and one row in presenters.cpp.
#pragma once

#include "machine.h"

#include <cstddef>
#include <string>

// What a live presenter is made with.
struct live_opts {
    std::string shown;   // the model's name as a person knows it (a title bar shows it)
    std::string format;  // the kind of picture a user named (-f); empty: the presenter's choice
};

struct live_presenter {
    const char *name;     // the option that asks for it, --NAME, and the name in its messages
    const char *help;     // that option's help
    const char *missing;  // what is missing here when it cannot show ("standard output is not a terminal")
    bool formats;         // -f names its kind of picture, and so asks for it
    bool (*here)();       // whether it can show here
    // Makes the presenter: false after saying why, one line on stderr.
    bool (*make)(const live_opts &o, presenter *pr);
    // After the run, what it says with --verbose (one line; empty: nothing); may be null.
    std::string (*report)();
};

extern const live_presenter live_presenters[];
extern const size_t n_live;

// The presenter asked for (null: none was), or else the first that can show here, made into
// *pr. False after saying why on stderr: "flatspin: --NAME: MISSING" for one asked for that
// cannot show here, "flatspin: nothing to show on: MISSING and MISSING" when none can.
bool live_pick(const live_presenter *asked, const live_opts &o, presenter *pr, const live_presenter **used);
