// term_query.h -- asking the terminal itself what pictures it takes, where its environment
// leaves that open, and its answers told apart from keys.
#pragma once

#include "term_detect.h"

#include <string>
#include <vector>

// What the terminal said. The device attributes come last: every terminal answers them, so
// their answer ends the wait for the others.
struct term_answers {
    bool attributes = false;  // the primary device attributes came
    bool sixel = false;       // and they list sixel graphics (attribute 4)
    int registers = -1;       // sixel colour registers it reported (-1: not said)
    int six_w = 0, six_h = 0; // the largest sixel image it shows, in pixels (0: not said)
    bool kitty = false;       // it answered the kitty graphics query with OK
    bool direct = false;      // it kept a 24-bit colour, as DECRQSS reports the pen
    int px_w = 0, px_h = 0;   // its text area in pixels (0: not said)
};

// The longest the answers are waited for, in milliseconds, once per run.
constexpr int query_ms = 100;

// The bytes that ask, in one write: the kitty graphics query, a 24-bit pen set and read back
// (DECRQSS, then the pen reset), the sixel colour registers (XTSMGRAPHICS), the text area in
// pixels, the largest sixel image, and the primary device attributes last.
extern const char term_query_seq[];

// Whether the environment settles the kind of picture, so that nothing need be asked: a
// kind named by the user, kitty or sixel known from the environment, inside tmux or screen
// (what they pass through), or the Linux console. *why says how it was settled.
bool term_settled(char **envp, std::string *why);

// Takes the terminal's answers out of buf, wherever they lie among keys typed, filling *a.
// Bytes that may be the start of an answer still arriving are left at the end unless final,
// when they are taken as keys. Returns how many bytes are so left (0: none).
size_t term_take_answers(std::vector<unsigned char> &buf, term_answers *a, bool final);

// The kind of picture for answers a (answered: any came before the wait ran out) given the
// environment's own choice, and in *why the reason in words.
term_look term_choose(term_look from_env, const term_answers &a, bool answered, std::string *why);
