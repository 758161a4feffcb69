// terminal_bytes.cpp -- the bytes the terminal renderer writes for a model spinning, drawn as
// inside tmux (24-bit colours as indices of the pane's palette), into a file to replay into a
// terminal: bench/terminal_tmux_cost.sh feeds them to a tmux server and counts its work.
//
//   bench_terminal_bytes MODEL OUT [COLS ROWS]
//
// MODEL: a bundled model's file name (knot.bin). The first picture is drawn whole, then 143
// more (two turns of the headless machine, 5 degrees a picture), each as the changes from the
// last; prints how many pictures and bytes went into OUT.
#include "flatspin.h"
#include "headless.h"
#include "recorded.h"
#include "terminal.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {


}  // namespace

int main(int argc, char **argv) {
    if (argc != 3 && argc != 5) {
        fprintf(stderr, "usage: %s MODEL OUT [COLS ROWS]\n", argv[0]);
        return 2;
    }
    int cols = argc == 5 ? atoi(argv[3]) : 200, rows = argc == 5 ? atoi(argv[4]) : 60;
    if (cols < 1 || rows < 1 || cols > 1000 || rows > 1000) {
        fprintf(stderr, "%s: COLS and ROWS from 1 to 1000\n", argv[0]);
        return 2;
    }
    std::string path = std::string(MODELS_DIR) + "/" + argv[1];
    std::vector<picture> pictures = record_pictures(path, 4242, 144);
    if (pictures.empty()) {
        fprintf(stderr, "%s: no pictures of %s\n", argv[0], path.c_str());
        return 1;
    }
    term_pic *t = pic_new(cols, rows, look_truecolor);
    pic_use_palette(t);
    std::string all = "\x1b[0m\x1b[2J";
    for (size_t i = 0; i < pictures.size(); i++)
        pic_draw(t, pictures[i].mem.data(), pictures[i].dac.data(), i == 0, all);
    pic_free(t);
    FILE *f = fopen(argv[2], "wb");
    if (!f || fwrite(all.data(), 1, all.size(), f) != all.size() || fclose(f) != 0) {
        perror(argv[2]);
        return 1;
    }
    printf("%zu pictures, %zu bytes\n", pictures.size(), all.size());
    return 0;
}
