// window_x.cpp -- the X11 side of the window tests: looks at flatspin's window as a person would.
//
//   window_x check WID [OUT.ppm]   screenshot the window; check the 4:3 picture and its letterbox
//   window_x close WID             ask the window to close, as a window manager's close button does
//   window_x destroy WID           destroy the window from outside, as a hostile client may
//   window_x title WID             print the window's title (_NET_WM_NAME, else WM_NAME) as it is
//
// check passes when, with the window w x h: the largest centred 4:3 area holds the picture
// scaled by nearest pixel (every output pixel is the one picture pixel under its centre, so
// each picture pixel shows as one uniform block), every colour is a gray of the 6-bit DAC
// expanded to 8 bits, the picture's row 0 and column 0 are black, enough of the model shows,
// and everything outside the area is black. It prints what it found. Status: 0 pass, 1 a
// wrong picture (or no window), 3 a right picture with too little of the model in it (it may
// be turning off screen: look again), 2 usage.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int pw = 320, ph = 200;

int usage() {
    fprintf(stderr, "usage: window_x check WID [OUT.ppm] | window_x close|destroy|title WID\n");
    return 2;
}

Display *open_display() {
    Display *d = XOpenDisplay(nullptr);
    if (!d)
        fprintf(stderr, "window_x: cannot open display %s\n", getenv("DISPLAY") ? getenv("DISPLAY") : "");
    return d;
}

int close_window(Display *d, Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
    XSync(d, False);
    return 0;
}

int destroy_window(Display *d, Window w) {
    XDestroyWindow(d, w);
    XSync(d, False);
    return 0;
}

// The title's bytes exactly as the window holds them, then a line break.
int print_title(Display *d, Window w) {
    for (const char *prop : {"_NET_WM_NAME", "WM_NAME"}) {
        Atom type;
        int format;
        unsigned long n, left;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(d, w, XInternAtom(d, prop, False), 0, 4096, False, AnyPropertyType, &type,
                               &format, &n, &left, &data) == Success &&
            data && format == 8 && n > 0) {
            fwrite(data, 1, n, stdout);
            putchar('\n');
            XFree(data);
            return 0;
        }
        if (data)
            XFree(data);
    }
    fprintf(stderr, "window_x: window %lu has no title\n", w);
    return 1;
}

// The output rows or columns [lo, hi) whose centres are nearer than this to a boundary
// between two picture pixels are not held to one block: a GPU may round them either way.
bool near_edge(int i, int len, int n) {
    double u = (i + 0.5) * n / len;
    double f = u - int(u);
    return f < 1e-3 || f > 1 - 1e-3;
}

int check(Display *d, Window win, const char *out) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, win, &a)) {
        fprintf(stderr, "window_x: no window %lu\n", win);
        return 1;
    }
    XImage *im = XGetImage(d, win, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    if (!im) {
        fprintf(stderr, "window_x: cannot read window %lu\n", win);
        return 1;
    }
    int w = a.width, h = a.height;
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            unsigned long px = XGetPixel(im, x, y);
            uint8_t *q = &rgb[(size_t(y) * w + x) * 3];
            q[0] = uint8_t((px & im->red_mask) >> __builtin_ctzl(im->red_mask));
            q[1] = uint8_t((px & im->green_mask) >> __builtin_ctzl(im->green_mask));
            q[2] = uint8_t((px & im->blue_mask) >> __builtin_ctzl(im->blue_mask));
        }
    XDestroyImage(im);
    if (out) {
        FILE *f = fopen(out, "wb");
        if (!f || fprintf(f, "P6\n%d %d\n255\n", w, h) < 0 || fwrite(rgb.data(), 1, rgb.size(), f) != rgb.size() ||
            fclose(f) != 0) {
            fprintf(stderr, "window_x: cannot write %s\n", out);
            return 1;
        }
    }

    // The area, worked out here on its own: 4:3, as large as fits, centred.
    int aw, ah;
    if (w * 3 >= h * 4) {
        ah = h;
        aw = int(h * 4.0 / 3.0 + 0.5);
    } else {
        aw = w;
        ah = int(w * 3.0 / 4.0 + 0.5);
    }
    int ax = (w - aw) / 2, ay = (h - ah) / 2;

    bool gray_level[256] = {};
    for (int k = 0; k < 64; k++)
        gray_level[(k * 255 + 31) / 63] = true;

    std::vector<int> cell(pw * ph, -1);  // the colour each picture pixel shows, as r
    long letterbox_bad = 0, not_gray = 0, not_block = 0, lit = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const uint8_t *q = &rgb[(size_t(y) * w + x) * 3];
            bool inside = x >= ax && x < ax + aw && y >= ay && y < ay + ah;
            if (!inside) {
                letterbox_bad += q[0] || q[1] || q[2];
                continue;
            }
            if (q[0] != q[1] || q[1] != q[2] || !gray_level[q[0]]) {
                not_gray++;
                continue;
            }
            lit += q[0] != 0;
            if (near_edge(x - ax, aw, pw) || near_edge(y - ay, ah, ph))
                continue;
            int cx = int((int64_t(2 * (x - ax) + 1) * pw) / (2 * int64_t(aw)));
            int cy = int((int64_t(2 * (y - ay) + 1) * ph) / (2 * int64_t(ah)));
            int &c = cell[cy * pw + cx];
            if (c < 0)
                c = q[0];
            else if (c != q[0])
                not_block++;
        }
    long edge_lit = 0, shades = 0;
    bool seen[256] = {};
    for (int i = 0; i < pw; i++)
        edge_lit += cell[i] > 0;
    for (int j = 0; j < ph; j++)
        edge_lit += cell[j * pw] > 0;
    for (int c : cell)
        if (c > 0 && !seen[c]) {
            seen[c] = true;
            shades++;
        }
    printf("window %dx%d, picture area %dx%d at %d,%d: %ld lit pixels in %ld grays; letterbox "
           "non-black %ld, non-gray %ld, off-block %ld, lit on picture row 0 / column 0 %ld\n",
           w, h, aw, ah, ax, ay, lit, shades, letterbox_bad, not_gray, not_block, edge_lit);
    if (letterbox_bad || not_gray || not_block || edge_lit) {
        printf("FAIL\n");
        return 1;
    }
    if (lit < long(aw) * ah / 50) {
        printf("too little of the model shows\n");
        return 3;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    const char *cmd = argc >= 3 ? argv[1] : "";
    if (strcmp(cmd, "check") && strcmp(cmd, "close") && strcmp(cmd, "destroy") && strcmp(cmd, "title"))
        return usage();
    char *end;
    Window win = Window(strtoul(argv[2], &end, 0));
    if (*end || !win)
        return usage();
    Display *d = open_display();
    if (!d)
        return 1;
    int r = !strcmp(cmd, "close")     ? close_window(d, win)
            : !strcmp(cmd, "destroy") ? destroy_window(d, win)
            : !strcmp(cmd, "title")   ? print_title(d, win)
                                      : check(d, win, argc > 3 ? argv[3] : nullptr);
    XCloseDisplay(d);
    return r;
}
