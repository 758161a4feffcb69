// term_keys.cpp -- keys typed on a terminal decoded into the PC's key codes.
#include "term_keys.h"

int term_key(const unsigned char *s, int n, bool final, int *used) {
    *used = 0;
    if (n <= 0)
        return -1;
    *used = 1;
    if (s[0] != 0x1B)
        return s[0];
    if (n == 1)
        return final ? 27 : -1;
    if (s[1] != '[' && s[1] != 'O')
        return 27;  // ESC then another key (Alt+key): ESC first, the key after it
    // CSI or SS3: parameters and intermediates, then one final byte.
    int k = 2;
    while (k < n && s[k] >= 0x20 && s[k] < 0x40)
        k++;
    if (k == n)
        return final ? 27 : -1;
    if (s[k] < 0x40 || s[k] > 0x7E) {
        return 27;  // not a sequence after all
    }
    *used = k + 1;
    int p = 0;  // first parameter
    for (int i = 2; i < k && s[i] >= '0' && s[i] <= '9'; i++)
        p = p * 10 + (s[i] - '0');
    int scan = 0;
    switch (s[k]) {
    case 'A': scan = 0x48; break;  // up
    case 'B': scan = 0x50; break;  // down
    case 'C': scan = 0x4D; break;  // right
    case 'D': scan = 0x4B; break;  // left
    case 'H': scan = 0x47; break;  // home
    case 'F': scan = 0x4F; break;  // end
    case 'P': scan = 0x3B; break;  // F1 to F4 as SS3 P to S
    case 'Q': scan = 0x3C; break;
    case 'R': scan = 0x3D; break;
    case 'S': scan = 0x3E; break;
    case '~':
        switch (p) {
        case 1: case 7: scan = 0x47; break;
        case 2: scan = 0x52; break;
        case 3: scan = 0x53; break;
        case 4: case 8: scan = 0x4F; break;
        case 5: scan = 0x49; break;
        case 6: scan = 0x51; break;
        case 11: case 12: case 13: case 14: case 15: scan = 0x3B + p - 11; break;
        case 17: case 18: case 19: case 20: case 21: scan = 0x40 + p - 17; break;
        case 23: scan = 0x85; break;
        case 24: scan = 0x86; break;
        }
        break;
    }
    return scan ? 0x100 | scan : 27;  // an unknown sequence is still a key: Esc
}

