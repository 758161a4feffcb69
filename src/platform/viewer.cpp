// viewer.cpp -- flatspin: the viewer a person runs, shown live in a window or a terminal.
//
// Picks its presenter by itself: the window when a graphical display is reachable, else the
// terminal when standard output is one, else it refuses (there is nothing to show on).
#include "flatspin.h"
#include "machine.h"
#include "terminal.h"
#include "window.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

static const char usage[] =
    "usage: flatspin MODEL.bin\n"
    "       flatspin --help | --version\n"
    "\n"
    "Spins a solid model as flat-shaded gray triangles until a key is pressed. It is shown in\n"
    "a window when a graphical display is reachable, otherwise in the terminal. Further\n"
    "arguments are ignored; a model file called --help can be opened as ./--help.\n";

int main(int argc, char **argv) {
    if (argc > 1 && !strcmp(argv[1], "--help")) {
        fputs(usage, stdout);
        return 0;
    }
    if (argc > 1 && !strcmp(argv[1], "--version")) {
        printf("flatspin %s\n", FLATSPIN_VERSION);
        return 0;
    }
    std::string name = argc > 1 ? argv[1] : "(null)";
    const char *base = strrchr(name.c_str(), '/');
    name = base ? base + 1 : name;
    pc_reset();
    presenter pr;
    if (window_probe()) {
        pr = window_presenter(("flatspin - " + name).c_str());
    } else if (isatty(1)) {
        pr = terminal_presenter();
    } else {
        fputs("flatspin: nothing to show on: no graphical display is reachable and standard "
              "output is not a terminal\n", stderr);
        return 1;
    }
    return pc_run(pr, fs_main, argc, argv);
}
