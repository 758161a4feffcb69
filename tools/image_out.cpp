// image_out.cpp -- GIF (giflib) and PNG (libpng) output of recorded pictures.
#include "image_out.h"

#include "../src/platform/machine.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <gif_lib.h>
#include <png.h>
#include <vector>

// Turns pictures of 320 x 200 palette indices with a 768-byte DAC into GIF and PNG streams. A GIF
// goes through gif_open, gif_frame for each picture in order, then gif_close, with the gif_writer
// carrying the state between calls. Nothing here locks that writer, so one thread at a time may
// use it. png_write keeps no state between calls, which lets the recorder run a few at once on
// different files.
void scale_43(const uint8_t *mem, int k, uint8_t *out) {
    int w = 320 * k, h = 240 * k;
    for (int r = 0; r < h; r++) {
        // Integer division repeats one source row in five: with k = 1, output rows 0 to 6 read
        // source rows 0, 0, 1, 2, 3, 4, 5, and the last, 239, reads 199.
        const uint8_t *src = mem + (r * 200 / h) * 320;
        uint8_t *dst = out + size_t(r) * w;
        for (int x = 0; x < w; x++)
            dst[x] = src[x / k];
    }
}

// Made by gif_open and freed by gif_close. An empty dac0 means that no screen descriptor has been
// written yet.
struct gif_writer {
    GifFileType *f = nullptr;
    int k = 1;
    std::vector<uint8_t> dac0;  // colour map of the file; a frame with another DAC gets its own
    std::vector<uint8_t> buf;
    int delay = 2;
};

static ColorMapObject *colour_map(const uint8_t *dac) {
    GifColorType c[256];
    for (int i = 0; i < 256; i++) {
        c[i].Red = dac8(dac[3 * i]);
        c[i].Green = dac8(dac[3 * i + 1]);
        c[i].Blue = dac8(dac[3 * i + 2]);
    }
    return GifMakeMapObject(256, c);
}

// The result is false in every case, so a caller can report and return in one statement.
static bool gif_fail(std::string *err, const char *what, int code) {
    *err = std::string(what) + ": " + GifErrorString(code);
    return false;
}

// giflib calls this for its output; a count below n tells it that the write failed.
static int to_file(GifFileType *g, const GifByteType *b, int n) {
    return int(fwrite(b, 1, size_t(n), (FILE *)g->UserData));
}

gif_writer *gif_open(FILE *f, int k, int delay, std::string *err) {
    auto *g = new gif_writer;
    g->k = k;
    g->delay = delay;
    int e = 0;
    g->f = EGifOpen(f, to_file, &e);
    if (!g->f) {
        *err = std::string("GIF: ") + GifErrorString(e);
        delete g;
        return nullptr;
    }
    // The loop and delay extensions belong to GIF89a, and the version has to be set before the
    // screen descriptor writes the header.
    EGifSetGifVersion(g->f, true);
    g->buf.resize(size_t(320 * k) * 240 * k);
    return g;
}

bool gif_frame(gif_writer *g, const uint8_t *mem, const uint8_t *dac, std::string *err) {
    GifFileType *f = g->f;
    // The screen descriptor waits for the first picture because its global colour map is that
    // picture's DAC.
    bool first = g->dac0.empty();
    if (first) {
        g->dac0.assign(dac, dac + 768);
        ColorMapObject *m = colour_map(dac);
        int rc = EGifPutScreenDesc(f, 320 * g->k, 240 * g->k, 8, 0, m);
        // giflib keeps its own copy of the map, so this one is freed before rc is tested and no
        // path leaks it.
        GifFreeMapObject(m);
        if (rc == GIF_ERROR)
            return gif_fail(err, "GIF screen", f->Error);
        unsigned char loop[3] = {1, 0, 0};  // loop for ever
        if (EGifPutExtensionLeader(f, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
            EGifPutExtensionBlock(f, 11, "NETSCAPE2.0") == GIF_ERROR ||
            EGifPutExtensionBlock(f, 3, loop) == GIF_ERROR || EGifPutExtensionTrailer(f) == GIF_ERROR)
            return gif_fail(err, "GIF loop", f->Error);
    }
    // A graphics control block covers only the image after it, so each frame writes its own.
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSE_DO_NOT;
    gcb.DelayTime = g->delay;
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType ext[4];
    size_t n = EGifGCBToExtension(&gcb, ext);
    if (EGifPutExtension(f, GRAPHICS_EXT_FUNC_CODE, int(n), ext) == GIF_ERROR)
        return gif_fail(err, "GIF delay", f->Error);
    // A null local map makes the frame use the global one.
    ColorMapObject *local = nullptr;
    if (memcmp(dac, g->dac0.data(), 768) != 0)
        local = colour_map(dac);
    int rc = EGifPutImageDesc(f, 0, 0, 320 * g->k, 240 * g->k, false, local);
    if (local)
        GifFreeMapObject(local);
    if (rc == GIF_ERROR)
        return gif_fail(err, "GIF image", f->Error);
    scale_43(mem, g->k, g->buf.data());
    int w = 320 * g->k;
    for (int r = 0; r < 240 * g->k; r++)
        if (EGifPutLine(f, g->buf.data() + size_t(r) * w, w) == GIF_ERROR)
            return gif_fail(err, "GIF pixels", f->Error);
    return true;
}

// Frees g even on failure, keeps the first error and leaves the FILE open for its owner.
bool gif_close(gif_writer *g, std::string *err) {
    bool ok = true;
    if (g->dac0.empty()) {
        // No picture was copied: an empty, valid GIF of the right size.
        if (EGifPutScreenDesc(g->f, 320 * g->k, 240 * g->k, 8, 0, nullptr) == GIF_ERROR)
            ok = gif_fail(err, "GIF screen", g->f->Error);
    }
    int e = 0;
    if (EGifCloseFile(g->f, &e) == GIF_ERROR && ok)
        ok = gif_fail(err, "GIF close", e);
    delete g;
    return ok;
}

bool png_write(FILE *fp, const uint8_t *mem, const uint8_t *dac, std::string *err) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // A libpng error in a later call jumps back here. Testing info first keeps setjmp from
    // touching a null png.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        *err = "PNG error";
        return false;
    }
    const int w = 320, h = 200;
    png_init_io(png, fp);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color pal[256];
    for (int i = 0; i < 256; i++)
        pal[i] = {dac8(dac[3 * i]), dac8(dac[3 * i + 1]), dac8(dac[3 * i + 2])};
    png_set_PLTE(png, info, pal, 256);
    png_write_info(png, info);
    for (int r = 0; r < h; r++)
        png_write_row(png, mem + size_t(r) * w);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}
