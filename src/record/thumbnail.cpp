// thumbnail.cpp -- the recorder's thumbnail: the picture cropped to the model, scaled to a
// square palette PNG (libpng), and the file:// URIs a file manager passes.
#include "thumbnail.h"

#include "kit.h"
#include "safeio.h"

#include <cstring>
#include <png.h>
#include <vector>

namespace {

// Crops the picture to the smallest box holding every pixel that is not the background and
// scales it into img, a size x size square; *top is the highest palette entry it holds. False
// when nothing but the background shows.
bool crop_square(const uint8_t *mem, const uint8_t *rgb, int size, std::vector<uint8_t> *img, int *top) {
    // The background is what the program clears its picture to: palette entry 0.
    auto shows = [&](uint8_t i) { return memcmp(rgb + 3 * i, rgb, 3) != 0; };
    int x0 = scr_w, y0 = scr_h, x1 = -1, y1 = -1;
    for (int y = 0; y < scr_h; y++)
        for (int x = 0; x < scr_w; x++) {
            uint8_t i = mem[y * scr_w + x];
            if (!shows(i))
                continue;
            x0 = std::min(x0, x), x1 = std::max(x1, x);
            y0 = std::min(y0, y), y1 = y;
        }
    if (x1 < 0)
        return false;
    const int w = x1 - x0 + 1, h = y1 - y0 + 1;
    // A display pixel is 1.2 times as tall as wide (320 x 200 shown at 4:3): the box is
    // 5w x 6h in square units.
    const long bw = 5L * w, bh = 6L * h;
    int ow = size, oh = size;
    if (bw >= bh)
        oh = std::max(1, int((2 * size * bh + bw) / (2 * bw)));
    else
        ow = std::max(1, int((2 * size * bw + bh) / (2 * bh)));
    const int ox = (size - ow) / 2, oy = (size - oh) / 2;
    img->assign(size_t(size) * size, 0);
    *top = 0;
    std::vector<int> col(static_cast<size_t>(ow));
    for (int x = 0; x < ow; x++)
        col[size_t(x)] = x0 + sample_at(x, ow, w);
    for (int y = 0; y < oh; y++) {
        const uint8_t *src = mem + (y0 + sample_at(y, oh, h)) * scr_w;
        uint8_t *dst = img->data() + size_t(oy + y) * size + ox;
        for (int x = 0; x < ow; x++) {
            dst[x] = src[col[size_t(x)]];
            *top = std::max(*top, int(dst[x]));
        }
    }
    return true;
}

// Writes img, a size x size square of palette entries up to top, as a palette PNG.
bool write_square(FILE *fp, const std::vector<uint8_t> &img, int size, const uint8_t *rgb, int top,
                  std::string *err) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        *err = "PNG error";
        return false;
    }
    png_init_io(png, fp);
    png_set_IHDR(png, info, png_uint_32(size), png_uint_32(size), 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Only the entries up to the highest one shown; no row filter, which palette pictures
    // gain nothing from.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_color pal[256];
    for (int i = 0; i <= top; i++)
        pal[i] = {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]};
    png_set_PLTE(png, info, pal, top + 1);
    png_write_info(png, info);
    for (int r = 0; r < size; r++)
        png_write_row(png, img.data() + size_t(r) * size);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool thumb_png(FILE *fp, const uint8_t *mem, const uint8_t *dac, int size, std::string *err) {
    uint8_t rgb[dac_bytes];
    dac_rgb(dac, rgb);
    std::vector<uint8_t> img;
    int top;
    if (!crop_square(mem, rgb, size, &img, &top)) {
        *err = "nothing of the model shows in the thumbnail's view";
        return false;
    }
    return write_square(fp, img, size, rgb, top, err);
}

bool uri_path(const std::string &arg, std::string *path, std::string *err) {
    const std::string scheme = "file://";
    if (arg.compare(0, scheme.size(), scheme) != 0) {
        *path = arg;
        return true;
    }
    // file:///path, or file://localhost/path; no other host is this machine.
    size_t slash = arg.find('/', scheme.size());
    std::string host = arg.substr(scheme.size(), slash == std::string::npos ? std::string::npos : slash - scheme.size());
    if (slash == std::string::npos || (!host.empty() && host != "localhost")) {
        *err = "not a file on this machine: " + esc(arg);
        return false;
    }
    auto hex = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    std::string p;
    for (size_t k = slash; k < arg.size(); k++) {
        char c = arg[k];
        if (c == '?' || c == '#')
            break;  // a query or fragment is no part of the file's name
        if (c == '%' && k + 2 < arg.size() && hex(arg[k + 1]) >= 0 && hex(arg[k + 2]) >= 0) {
            c = char(hex(arg[k + 1]) * 16 + hex(arg[k + 2]));
            k += 2;
            if (c == 0) {
                *err = "a file name cannot hold a NUL byte: " + esc(arg);
                return false;
            }
        }
        p += c;
    }
    *path = p;
    return true;
}
