// presenters.cpp -- the table of the viewer's live presenters, and the choice among them.
#include "presenters.h"

#include "terminal.h"
#include "window.h"

#include <cstdio>
#include <iterator>
#include <unistd.h>

namespace {

// Pairs each way of showing a picture with a probe and a maker; live_pick runs the probes, then
// lets the chosen row's maker fill the caller's presenter.
bool window_make(const live_opts &o, presenter *pr) {
    *pr = window_presenter(("flatspin - " + o.shown).c_str());
    return true;
}

bool tty_out() { return isatty(1); }

// Once the terminal is known to take pictures of the kind asked.
bool terminal_make(const live_opts &o, presenter *pr) {
    std::string why;
    if (!terminal_check(o.format.c_str(), &why)) {
        fprintf(stderr, "flatspin: %s\n", why.c_str());
        return false;
    }
    *pr = terminal_presenter();
    return true;
}

}  // namespace

// With no option given, a reachable display wins even when standard output is a terminal.
const live_presenter live_presenters[] = {
    {"window", "show it in a window", "no graphical display is reachable", false, window_probe, window_make,
     nullptr},
    {"terminal", "show it in this terminal", "standard output is not a terminal", true, tty_out, terminal_make,
     terminal_report},
};
const size_t n_live = std::size(live_presenters);

bool live_pick(const live_presenter *asked, const live_opts &o, presenter *pr, const live_presenter **used) {
    const live_presenter *p = asked;
    // A presenter asked for by name never falls back to another row.
    if (p && !p->here()) {
        fprintf(stderr, "flatspin: --%s: %s\n", p->name, p->missing);
        return false;
    }
    // Skipped when asked set p; otherwise p stops the loop at the first usable row.
    for (size_t i = 0; !p && i < n_live; i++)
        if (live_presenters[i].here())
            p = &live_presenters[i];
    if (!p) {
        std::string none;
        // Two rows join as "A and B", three as "A, B and C".
        for (size_t i = 0; i < n_live; i++)
            none += (i == 0 ? "" : i + 1 < n_live ? ", " : " and ") + std::string(live_presenters[i].missing);
        fprintf(stderr, "flatspin: nothing to show on: %s\n", none.c_str());
        return false;
    }
    *used = p;
    // A failed make is final: no later row is tried, and *used still names this one.
    return p->make(o, pr);
}
