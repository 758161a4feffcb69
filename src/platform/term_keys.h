// term_keys.h -- keys typed on a terminal decoded into the PC's key codes.
#pragma once

// Decodes the first key of n bytes typed on a terminal into a PC key code: a character code,
// or 0x100 | scan code for arrow, editing and function keys. *used is the bytes it took.
// Returns -1 when the bytes may be the start of a longer sequence and more could follow
// (final false); with final true a lone ESC is 27.
int term_key(const unsigned char *s, int n, bool final, int *used);
