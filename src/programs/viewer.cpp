// viewer.cpp -- flatspin: the viewer a person runs, shown live in a window or a terminal.
//
// Picks its presenter by itself unless told, the first of presenters.cpp's table that can
// show here: the window when a graphical display is reachable, else the terminal when
// standard output is one, else it refuses (there is nothing to show on). A mesh file is converted in memory first and served to the program
// as its model file, so the program itself never changes.
#include "cli.h"
#include "flatspin.h"
#include "machine.h"
#include "presenters.h"
#include "safeio.h"

#include <cstdio>
#include <cstring>
#include <string>

static const char about[] =
    "Spins a solid model as flat-shaded gray triangles until a key is pressed: a\n"
    "model file, a mesh file (OBJ, STL, PLY, OFF, glTF, ... converted as\n"
    "flatspin-convert would), or a bundled model by name (see --models). It is shown\n"
    "in a window when a graphical display is reachable, otherwise in the terminal.\n"
    "Options come before MODEL; arguments after it are ignored.";

static const char statuses[] =
    "Exit status: 0 a key ended it, 1 an error (one line on stderr), 2 bad usage.";

int main(int argc, char **argv) {
    std_fds_open();
    out_cleanup_on_signals();
    const char *prog = "flatspin";
    auto app = cli_app(prog, about, "flatspin [OPTIONS] [--] MODEL\nflatspin --models", statuses);
    conv_opts co;
    std::string model, format;
    std::vector<std::string> rest;
    bool list = false, verbose = false;
    std::vector<CLI::Option *> asks;  // --window, --terminal: each live presenter's option
    for (size_t i = 0; i < n_live; i++)
        asks.push_back(app->add_flag(std::string("--") + live_presenters[i].name, live_presenters[i].help));
    CLI::Option *f = app->add_option("-f,--format", format,
                                     "the terminal's picture: kitty, sixel (or sixels),\n"
                                     "symbols or 256 (default: what the terminal\nsupports)")
                         ->option_text("KIND")
                         ->transform(cli_word({"kitty", "sixel", "symbols", "256"},
                                          "one of kitty, sixel, symbols, 256", {{"sixels", "sixel"}}));
    app->add_flag("-v,--verbose", verbose,
                  "after the run, say on stderr which kind of picture the\nterminal got and why");
    for (size_t i = 0; i < n_live; i++) {
        for (size_t j = i + 1; j < n_live; j++)
            asks[i]->excludes(asks[j]);
        if (!live_presenters[i].formats)
            f->excludes(asks[i]);
    }
    cli_mesh_options(*app, co, "Mesh files (as flatspin-convert)");
    app->add_flag("--models", list, "list the bundled models and exit");
    app->add_option("MODEL", model, "a model file, a mesh file, a bundled model's name,\nor - for standard input");
    app->add_option("ARGS", rest, "")->group("");
    app->positionals_at_end();
    int st = cli_parse(*app, argc, argv);
    if (st >= 0)
        return st;
    if (list)
        return cli_list_models(prog);

    // No argument at all is the program's own case: it says it cannot open "(null)".
    bool given = app->count("MODEL") > 0;
    std::string path = given ? cli_model_path(model) : "";
    std::vector<unsigned char> img;
    if (path == "-")
        out_cleanup_on_signals();  // the private copy of a mesh on standard input
    int mesh = given ? cli_convert(prog, path, co, &img) : 0;
    if (mesh < 0)
        return 1;

    std::string shown = !given ? "(null)" : path == "-" ? "standard input" : path.substr(path.rfind('/') + 1);
    pc_reset();
    if (mesh) {
        pc_opt.image_name = path;
        pc_opt.image = std::move(img);
    }
    const live_presenter *asked = nullptr, *used = nullptr;
    for (size_t i = 0; i < n_live; i++)
        if (asks[i]->count() || (live_presenters[i].formats && !format.empty()))
            asked = &live_presenters[i];
    presenter pr;
    if (!live_pick(asked, live_opts{shown, format}, &pr, &used))
        return 1;
    char *args[] = {argv[0], const_cast<char *>(path.c_str()), nullptr};
    st = pc_run(pr, fs_main, given ? 2 : 1, args);
    std::string told = verbose && used->report ? used->report() : "";
    if (!told.empty())
        fprintf(stderr, "flatspin: %s\n", told.c_str());
    if (st == 1 && given && !mesh) {
        cli_mesh_hint(prog, path);
        cli_name_hint(prog, model);
    }
    return finish_stdout(prog, st);
}
