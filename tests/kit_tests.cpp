// kit_tests.cpp -- the presenters' shared parts: the 4:3 fit against the forms each presenter
// used before, the picture slot's hand-over, and the palette's conversion to RGB.
#include "kit.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// The window's fit in square pixels as it was written for SDL rectangles.
fit_box window_fit(int w, int h) {
    fit_box r;
    if (int64_t(w) * 3 >= int64_t(h) * 4) {
        r.h = h;
        r.w = int((int64_t(h) * 8 + 3) / 6);
    } else {
        r.w = w;
        r.h = int((int64_t(w) * 6 + 4) / 8);
    }
    r.x = (w - r.w) / 2;
    r.y = (h - r.h) / 2;
    return r;
}

bool same(fit_box a, fit_box b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }

}  // namespace

TEST(KitFit, SquarePixelsAsTheWindowFitsThem) {
    for (int w = 1; w <= 420; w++)
        for (int h = 1; h <= 420; h++)
            ASSERT_TRUE(same(fit_43(w, h), window_fit(w, h))) << w << "x" << h;
}

TEST(KitFit, Table) {
    struct row {
        int w, h, uw, uh;
        fit_box want;
    } rows[] = {
        {960, 720, 1, 1, {0, 0, 960, 720}},     // exactly 4:3
        {1000, 720, 1, 1, {20, 0, 960, 720}},   // wide: bars left and right
        {960, 800, 1, 1, {0, 40, 960, 720}},    // tall: bars above and below
        {80, 24, 1, 2, {8, 0, 64, 24}},         // cells twice as tall as wide
        {80, 24, 8, 16, {8, 0, 64, 24}},        // the same shape in pixels
        {40, 100, 1, 2, {0, 42, 40, 15}},       // a narrow terminal
        {1, 1, 1, 2, {0, 0, 1, 1}},             // never less than one unit
        {1, 1, 100, 1, {0, 0, 1, 1}},           // units far wider than tall
        {65535, 65535, 1, 2, {0, 20479, 65535, 24576}},
        {0, 24, 1, 2, {0, 0, 0, 0}},            // no area
        {80, -1, 1, 2, {0, 0, 0, 0}},
        {80, 24, 0, 2, {0, 0, 0, 0}},           // no unit
    };
    for (const row &r : rows)
        EXPECT_TRUE(same(fit_43(r.w, r.h, r.uw, r.uh), r.want))
            << r.w << "x" << r.h << " units " << r.uw << "x" << r.uh;
}

TEST(KitSample, CentresOfOutputPixels) {
    // Enlarging 320 to 960: each source pixel three times; shrinking: every other one.
    for (int i = 0; i < 960; i++)
        ASSERT_EQ(sample_at(i, 960, 320), i / 3);
    for (int i = 0; i < 160; i++)
        ASSERT_EQ(sample_at(i, 160, 320), 2 * i + 1);
    EXPECT_EQ(sample_at(0, 1, 200), 100);
}

TEST(KitSlot, NewestPictureOnlyAndStopWins) {
    static pic_slot s;
    slot_reset(s);
    uint8_t mem[scr_bytes] = {}, dac[dac_bytes] = {}, got[scr_bytes], gdac[dac_bytes];
    uint64_t seen = 0;
    EXPECT_EQ(slot_wait(s, seen, 0), 0);
    EXPECT_FALSE(slot_take(s, &seen, got, gdac));
    for (int k = 1; k <= 3; k++) {
        mem[0] = uint8_t(k);
        dac[767] = uint8_t(k);
        slot_put(s, mem, dac);
    }
    EXPECT_EQ(slot_wait(s, seen, 0), 1);
    ASSERT_TRUE(slot_take(s, &seen, got, gdac));
    EXPECT_EQ(seen, 3u);  // the two older pictures were replaced, not queued
    EXPECT_EQ(got[0], 3);
    EXPECT_EQ(gdac[767], 3);
    EXPECT_FALSE(slot_take(s, &seen, got, nullptr));
    slot_put(s, mem, dac);
    slot_stop(s);
    EXPECT_EQ(slot_wait(s, seen, 0), -1);
    slot_reset(s);
    EXPECT_EQ(slot_wait(s, 0, 0), 0);
}

TEST(KitSlot, WaiterWokenByAPictureFromAnotherThread) {
    static pic_slot s;
    slot_reset(s);
    static uint8_t mem[scr_bytes], dac[dac_bytes];
    std::thread t([] { slot_put(s, mem, dac); });
    // Bounded: a minute is far beyond any delay; the result, not the time, is checked.
    int r = slot_wait(s, 0, 60);
    t.join();
    EXPECT_EQ(r, 1);
    std::thread u([] { slot_stop(s); });
    uint64_t seen = 1;
    r = slot_wait(s, seen, 60);
    u.join();
    EXPECT_EQ(r, -1);
}

TEST(KitPalette, SixBitLevelsToEightBits) {
    uint8_t dac[dac_bytes] = {}, rgb[dac_bytes];
    dac[3] = 63;       // entry 1 red: full
    dac[4] = 32;       // entry 1 green: 32 * 255 / 63 = 129.5, rounds to 130
    dac[5] = 1;        // entry 1 blue: 4.05 rounds to 4
    dac[6] = 0xFF;     // entry 2 red: the top two bits are not the DAC's
    dac_rgb(dac, rgb);
    EXPECT_EQ(rgb[0], 0);
    EXPECT_EQ(rgb[3], 255);
    EXPECT_EQ(rgb[4], 130);
    EXPECT_EQ(rgb[5], 4);
    EXPECT_EQ(rgb[6], 255);
    uint32_t lut[256];
    dac_lut(dac, lut);
    EXPECT_EQ(lut[0], 0xFF000000u);
    EXPECT_EQ(lut[1], 0xFFFF8204u);
    dac_lut(dac, lut, 0);
    EXPECT_EQ(lut[1], 0x00FF8204u);
    static uint8_t mem[scr_bytes], rgba[scr_bytes * 4];
    mem[scr_bytes - 1] = 1;
    mem_rgba(mem, lut, rgba);
    EXPECT_EQ(rgba[0], 0);
    EXPECT_EQ(rgba[3], 255);
    const uint8_t *last = rgba + 4 * (scr_bytes - 1);
    EXPECT_EQ(last[0], 0xFF);
    EXPECT_EQ(last[1], 0x82);
    EXPECT_EQ(last[2], 0x04);
    EXPECT_EQ(last[3], 255);
}
