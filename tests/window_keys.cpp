// window_keys.cpp -- the codes the window presenter puts in the keyboard buffer for key presses.
#include "window.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <vector>

namespace {

// One row of the key table: a label, the three values handed to window_key, and the code it must
// return. The initialisers are positional and three of the four ints look alike, so keep the order
// sym, scancode, mod, code.
struct press {
    // Printed only when the row fails, to tell which key press it was.
    const char *what;
    // A code of 0 means the press itself gives nothing: either a modifier alone, or a key whose
    // character comes as text. The mod value decides between such cases: keypad 8 expects 0x148
    // (0x100 | 0x48) with mod 0, but 0 with KMOD_NUM.
    int sym, scancode, mod, code;
};

// A PC keyboard buffer's codes: ASCII for keys that give a character, 0x100 | scan code for
// function, arrow and editing keys, nothing for a modifier alone.
const press presses[] = {
    {"Enter", SDLK_RETURN, SDL_SCANCODE_RETURN, 0, 13},
    {"keypad Enter", SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, KMOD_NUM, 13},
    {"Esc", SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, 0, 27},
    {"Backspace", SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE, 0, 8},
    {"Tab", SDLK_TAB, SDL_SCANCODE_TAB, 0, 9},
    {"Shift+Tab", SDLK_TAB, SDL_SCANCODE_TAB, KMOD_LSHIFT, 9},
    {"Alt+Tab", SDLK_TAB, SDL_SCANCODE_TAB, KMOD_LALT, 0},
    {"F1", SDLK_F1, SDL_SCANCODE_F1, 0, 0x13B},
    {"F10", SDLK_F10, SDL_SCANCODE_F10, 0, 0x144},
    {"F11", SDLK_F11, SDL_SCANCODE_F11, 0, 0x185},
    {"F12", SDLK_F12, SDL_SCANCODE_F12, 0, 0x186},
    {"Up", SDLK_UP, SDL_SCANCODE_UP, 0, 0x148},
    {"Down", SDLK_DOWN, SDL_SCANCODE_DOWN, 0, 0x150},
    {"Left", SDLK_LEFT, SDL_SCANCODE_LEFT, 0, 0x14B},
    {"Right", SDLK_RIGHT, SDL_SCANCODE_RIGHT, KMOD_NUM, 0x14D},
    {"Home", SDLK_HOME, SDL_SCANCODE_HOME, 0, 0x147},
    {"End", SDLK_END, SDL_SCANCODE_END, 0, 0x14F},
    {"PgUp", SDLK_PAGEUP, SDL_SCANCODE_PAGEUP, 0, 0x149},
    {"PgDn", SDLK_PAGEDOWN, SDL_SCANCODE_PAGEDOWN, 0, 0x151},
    {"Ins", SDLK_INSERT, SDL_SCANCODE_INSERT, 0, 0x152},
    {"Del", SDLK_DELETE, SDL_SCANCODE_DELETE, 0, 0x153},
    {"keypad 8, Num Lock off", SDLK_KP_8, SDL_SCANCODE_KP_8, 0, 0x148},
    {"keypad 5, Num Lock off", SDLK_KP_5, SDL_SCANCODE_KP_5, 0, 0x14C},
    {"keypad ., Num Lock off", SDLK_KP_PERIOD, SDL_SCANCODE_KP_PERIOD, 0, 0x153},
    {"keypad 8, Num Lock on (a digit, as text)", SDLK_KP_8, SDL_SCANCODE_KP_8, KMOD_NUM, 0},
    {"Ctrl+A", SDLK_a, SDL_SCANCODE_A, KMOD_LCTRL, 1},
    {"Ctrl+[", SDLK_LEFTBRACKET, SDL_SCANCODE_LEFTBRACKET, KMOD_LCTRL, 27},
    {"Ctrl+\\", SDLK_BACKSLASH, SDL_SCANCODE_BACKSLASH, KMOD_RCTRL, 28},
    {"Ctrl+]", SDLK_RIGHTBRACKET, SDL_SCANCODE_RIGHTBRACKET, KMOD_LCTRL, 29},
    {"Ctrl+6", SDLK_6, SDL_SCANCODE_6, KMOD_LCTRL, 30},
    {"Ctrl+-", SDLK_MINUS, SDL_SCANCODE_MINUS, KMOD_LCTRL, 31},
    {"Ctrl+Shift+Z", SDLK_z, SDL_SCANCODE_Z, KMOD_RCTRL | KMOD_LSHIFT, 26},
    {"Ctrl+Alt+Q (AltGr: text)", SDLK_q, SDL_SCANCODE_Q, KMOD_LCTRL | KMOD_LALT, 0},
    {"a (as text)", SDLK_a, SDL_SCANCODE_A, 0, 0},
    {"Left Shift", SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, KMOD_LSHIFT, 0},
    {"Right Shift", SDLK_RSHIFT, SDL_SCANCODE_RSHIFT, KMOD_RSHIFT, 0},
    {"Left Ctrl", SDLK_LCTRL, SDL_SCANCODE_LCTRL, KMOD_LCTRL, 0},
    {"Right Ctrl", SDLK_RCTRL, SDL_SCANCODE_RCTRL, KMOD_RCTRL, 0},
    {"Left Alt", SDLK_LALT, SDL_SCANCODE_LALT, KMOD_LALT, 0},
    {"Right Alt", SDLK_RALT, SDL_SCANCODE_RALT, KMOD_RALT, 0},
    {"AltGr", SDLK_MODE, SDL_SCANCODE_MODE, KMOD_MODE, 0},
    {"Super", SDLK_LGUI, SDL_SCANCODE_LGUI, KMOD_LGUI, 0},
    {"Right Super", SDLK_RGUI, SDL_SCANCODE_RGUI, KMOD_RGUI, 0},
    {"Caps Lock", SDLK_CAPSLOCK, SDL_SCANCODE_CAPSLOCK, KMOD_CAPS, 0},
    {"Num Lock", SDLK_NUMLOCKCLEAR, SDL_SCANCODE_NUMLOCKCLEAR, 0, 0},
};

TEST(WindowKeys, PressesGiveThePcCodes) {
    // EXPECT_EQ does not stop the loop, so one run reports every wrong row.
    for (const press &p : presses)
        EXPECT_EQ(window_key(p.sym, p.scancode, p.mod), p.code) << p.what;
}

// The other half of the input: characters for which window_key gives 0 are expected from
// window_text. A character outside ASCII counts once, not once per byte: the three bytes of the
// euro sign give a single '?'. Its literal is split before the 1 because a hex escape would
// otherwise take that digit in.
TEST(WindowKeys, TextGivesItsCharacters) {
    int out[8];
    struct {
        const char *text;
        std::vector<int> codes;
    } cases[] = {
        {"a", {'a'}},
        {"A", {'A'}},
        {" ", {' '}},
        {"~", {'~'}},
        {"\xc3\xa9", {'?'}},               // e acute: not ASCII
        {"\xe2\x82\xac" "1", {'?', '1'}},  // the euro sign, then a digit
        {"", {}},
    };
    for (auto &c : cases) {
        // n is the number of codes written, and out is reused between cases, so entries from n on
        // may be left from an earlier one.
        int n = window_text(c.text, out, 8);
        // Comparing whole vectors checks count, order and values together; the empty text must
        // give n = 0 and so an empty vector.
        EXPECT_EQ(std::vector<int>(out, out + n), c.codes) << c.text;
    }
    EXPECT_EQ(window_text("abcdef", out, 3), 3);  // never more than there is room for
    // The third and last slot holds the third character, so a full buffer keeps the start of the
    // text and drops "def".
    EXPECT_EQ(out[2], 'c');
}

}  // namespace
