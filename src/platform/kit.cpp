// kit.cpp -- the presenters' shared parts: the picture slot, palette to RGB, the 4:3 fit.
#include "kit.h"

#include <chrono>
#include <cstring>

void slot_reset(pic_slot &s) {
    std::lock_guard<std::mutex> lk(s.mu);
    memset(s.mem, 0, sizeof s.mem);
    memset(s.dac, 0, sizeof s.dac);
    // Generations start again from 0, so a reader must also reset its own seen count: with an old,
    // higher one, slot_wait and slot_take would pass over new pictures until gen overtook it.
    s.gen = 0;
    s.stop = false;
}

void slot_put(pic_slot &s, const uint8_t *mem, const uint8_t *dac) {
    {
        std::lock_guard<std::mutex> lk(s.mu);
        memcpy(s.mem, mem, sizeof s.mem);
        memcpy(s.dac, dac, sizeof s.dac);
        s.gen++;
    }
    // Notified after the lock is released, so a woken waiter need not block on the mutex again.
    s.cv.notify_all();
}

int slot_wait(pic_slot &s, uint64_t seen, double seconds) {
    std::unique_lock<std::mutex> lk(s.mu);
    // Tested under the lock before sleeping, so a picture put before the wait began is not missed.
    auto ready = [&] { return s.stop || s.gen > seen; };
    if (seconds > 0)
        s.cv.wait_for(lk, std::chrono::duration<double>(seconds), ready);
    return s.stop ? -1 : s.gen > seen ? 1 : 0;
}

bool slot_take(pic_slot &s, uint64_t *seen, uint8_t *mem, uint8_t *dac) {
    std::lock_guard<std::mutex> lk(s.mu);
    if (s.gen <= *seen)
        return false;
    if (mem)
        memcpy(mem, s.mem, sizeof s.mem);
    if (dac)
        memcpy(dac, s.dac, sizeof s.dac);
    *seen = s.gen;
    return true;
}

void slot_stop(pic_slot &s) {
    {
        std::lock_guard<std::mutex> lk(s.mu);
        s.stop = true;
    }
    s.cv.notify_all();
}

void dac_rgb(const uint8_t *dac, uint8_t *rgb) {
    for (int i = 0; i < dac_bytes; i++)
        rgb[i] = dac8(dac[i]);
}

void dac_lut(const uint8_t *dac, uint32_t *lut, uint32_t alpha) {
    for (int i = 0; i < 256; i++)
        lut[i] = alpha | uint32_t(dac8(dac[3 * i])) << 16 | uint32_t(dac8(dac[3 * i + 1])) << 8 |
                 dac8(dac[3 * i + 2]);
}

void mem_rgba(const uint8_t *mem, const uint32_t *lut, uint8_t *rgba) {
    for (int i = 0; i < scr_bytes; i++) {
        uint32_t v = lut[mem[i]];
        uint8_t *q = rgba + 4 * i;
        // Shifts fix the byte order as red, green, blue whatever the machine's endianness; the
        // table's alpha is ignored.
        q[0] = uint8_t(v >> 16);
        q[1] = uint8_t(v >> 8);
        q[2] = uint8_t(v);
        q[3] = 255;
    }
}

fit_box fit_43(int w, int h, int unit_w, int unit_h) {
    if (w < 1 || h < 1 || unit_w < 1 || unit_h < 1)
        return {0, 0, 0, 0};
    // 4:3 on screen is 4 unit_h units across for every 3 unit_w down, rounded to the nearest.
    long long uw = unit_w, uh = unit_h;
    // Full height is tried first; adding 3 * uw, half the divisor, rounds to nearest. For 80 x 24
    // cells of 1 x 2, c = 387 / 6 = 64, leaving 8 columns on the left.
    long long r = h, c = (8 * r * uh + 3 * uw) / (6 * uw);
    if (c > w) {
        c = w;
        // Too wide, so the width decides: 40 x 24 such cells give r = 248 / 16 = 15.
        r = (6 * c * uw + 4 * uh) / (8 * uh);
        if (r > h)
            r = h;
    }
    if (c < 1)
        c = 1;
    if (r < 1)
        r = 1;
    return {int((w - c) / 2), int((h - r) / 2), int(c), int(r)};
}
