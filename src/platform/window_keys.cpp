// window_keys.cpp -- the window's key presses and typed text as the codes a PC keyboard
// buffer gets.
#include "window.h"

#include <SDL.h>

int window_key(int sym, int scancode, int mod) {
    switch (scancode) {
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_RETURN2:
    case SDL_SCANCODE_KP_ENTER:
        return 13;
    case SDL_SCANCODE_ESCAPE:
        return 27;
    case SDL_SCANCODE_BACKSPACE:
        return 8;
    case SDL_SCANCODE_TAB:
        return mod & KMOD_ALT ? 0 : 9;  // Alt+Tab switches away; it is no key for us
    default:
        break;
    }
    if (scancode >= SDL_SCANCODE_F1 && scancode <= SDL_SCANCODE_F10)
        return 0x100 | (0x3B + scancode - SDL_SCANCODE_F1);
    if (scancode == SDL_SCANCODE_F11)
        return 0x185;
    if (scancode == SDL_SCANCODE_F12)
        return 0x186;
    struct edit {
        int sc, kp, pc;  // the key, its keypad twin (Num Lock off), the PC scan code
    };
    static const edit edits[] = {
        {SDL_SCANCODE_HOME, SDL_SCANCODE_KP_7, 0x47},     {SDL_SCANCODE_UP, SDL_SCANCODE_KP_8, 0x48},
        {SDL_SCANCODE_PAGEUP, SDL_SCANCODE_KP_9, 0x49},   {SDL_SCANCODE_LEFT, SDL_SCANCODE_KP_4, 0x4B},
        {-1, SDL_SCANCODE_KP_5, 0x4C},                    {SDL_SCANCODE_RIGHT, SDL_SCANCODE_KP_6, 0x4D},
        {SDL_SCANCODE_END, SDL_SCANCODE_KP_1, 0x4F},      {SDL_SCANCODE_DOWN, SDL_SCANCODE_KP_2, 0x50},
        {SDL_SCANCODE_PAGEDOWN, SDL_SCANCODE_KP_3, 0x51}, {SDL_SCANCODE_INSERT, SDL_SCANCODE_KP_0, 0x52},
        {SDL_SCANCODE_DELETE, SDL_SCANCODE_KP_PERIOD, 0x53},
    };
    for (const edit &k : edits) {
        if (scancode == k.sc || (scancode == k.kp && !(mod & KMOD_NUM)))
            return 0x100 | k.pc;
    }
    // Ctrl with a letter gives a control code and no text.
    if ((mod & KMOD_CTRL) && !(mod & KMOD_ALT)) {
        if (sym >= 'a' && sym <= 'z')
            return sym - 'a' + 1;
        // And the rest of the control codes a PC keyboard gives: Ctrl+[ \ ] 6 -.
        switch (sym) {
        case '[': return 27;
        case '\\': return 28;
        case ']': return 29;
        case '6': return 30;
        case '-': return 31;
        default: break;
        }
    }
    return 0;
}

int window_text(const char *s, int *out, int max) {
    int n = 0;
    for (const unsigned char *q = (const unsigned char *)s; *q && n < max;) {
        if (*q < 0x80) {
            out[n++] = *q++;
            continue;
        }
        out[n++] = '?';
        q++;
        while ((*q & 0xC0) == 0x80)  // the rest of this character
            q++;
    }
    return n;
}
