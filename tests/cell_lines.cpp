// cell_lines.cpp -- counts the cells of a terminal's screenshot that are black but for a line
// of another colour along their bottom, above black: what a full block drawn from a font that
// falls short of the cell leaves of the background, where the picture is black. (A face's top
// edge in a cell's last pixels goes on below it.)
//
//   cell_lines SHOT.ppm COLS ROWS BORDER     prints the count
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char **argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: cell_lines SHOT.ppm COLS ROWS BORDER\n");
        return 2;
    }
    FILE *f = fopen(argv[1], "rb");
    int w, h, maxv;
    if (!f || fscanf(f, "P6 %d %d %d", &w, &h, &maxv) != 3 || maxv != 255 || fgetc(f) == EOF) {
        fprintf(stderr, "cell_lines: %s is not a binary PPM\n", argv[1]);
        return 2;
    }
    std::vector<unsigned char> px(size_t(w) * h * 3);
    if (fread(px.data(), 1, px.size(), f) != px.size())
        return 2;
    int cols = atoi(argv[2]), rows = atoi(argv[3]), border = atoi(argv[4]);
    int cw = (w - 2 * border) / cols, ch = (h - 2 * border) / rows;
    if (cw < 2 || ch < 3)
        return 2;
    auto at = [&](int x, int y) {
        const unsigned char *p = &px[(size_t(y) * w + x) * 3];
        return p[0] << 16 | p[1] << 8 | p[2];
    };
    auto near = [](int a, int b, int by = 16) {  // the same colour but for a little smoothing
        for (int s = 0; s < 24; s += 8)
            if (abs((a >> s & 255) - (b >> s & 255)) > by)
                return false;
        return true;
    };
    int lines = 0;
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < cols; c++) {
            int x0 = border + c * cw, y0 = border + r * ch;
            int top = at(x0, y0);
            bool flat = near(top, 0), line = true;
            // The last column is left out: a glyph may spill a pixel into the next cell there.
            for (int y = 0; y < ch - 2 && flat; y++)
                for (int x = 0; x < cw - 1 && flat; x++)
                    flat = near(at(x0 + x, y0 + y), top);
            for (int x = 0; x < cw - 1 && line; x++)
                line = !near(at(x0 + x, y0 + ch - 1), top, 40);  // plainly light
            // A face whose top edge lies in the cell's last pixels goes on in the cell below:
            // a line above black is no edge of anything.
            bool below_black = y0 + ch < h;
            for (int x = 0; x < cw - 1 && below_black && y0 + ch < h; x++)
                below_black = near(at(x0 + x, y0 + ch), 0);
            line &= below_black;
            if (flat && line)
                fprintf(stderr, "cell_lines: row %d column %d\n", r, c);
            lines += flat && line;
        }
    printf("%d\n", lines);
    return 0;
}
