// safeio_print.cpp -- names from outside escaped before they are printed, and the standard
// streams kept sound: descriptors 0 to 2 always open, a write error on stdout reported.
#include "safeio.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

void std_fds_open() {
    for (int fd = 0; fd < 3; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        int n = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        // open takes the lowest free descriptor, which is fd; anything else is moved there.
        if (n >= 0 && n != fd) {
            dup2(n, fd);
            close(n);
        }
    }
}

// Length of the valid UTF-8 sequence at s (n bytes left), or 0 when it is not one.
// Overlong forms, surrogates and code points past U+10FFFF are not valid.
static int utf8_len(const unsigned char *s, size_t n, unsigned *cp) {
    unsigned c = s[0];
    int len;
    unsigned min;
    if (c < 0x80) {
        *cp = c;
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        len = 2, min = 0x80, c &= 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3, min = 0x800, c &= 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4, min = 0x10000, c &= 0x07;
    } else {
        return 0;
    }
    if (n < size_t(len))
        return 0;
    for (int k = 1; k < len; k++) {
        if ((s[k] & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (s[k] & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    *cp = c;
    return len;
}

static void hex_bytes(std::string &o, const unsigned char *s, int n) {
    static const char dig[] = "0123456789abcdef";
    for (int k = 0; k < n; k++) {
        o += "\\x";
        o += dig[s[k] >> 4];
        o += dig[s[k] & 15];
    }
}

std::string esc(const std::string &in) {
    std::string o;
    o.reserve(in.size());
    const unsigned char *s = (const unsigned char *)in.data();
    size_t n = in.size();
    for (size_t i = 0; i < n;) {
        unsigned cp;
        int len = utf8_len(s + i, n - i, &cp);
        if (len == 0) {
            hex_bytes(o, s + i, 1);
            i++;
            continue;
        }
        if (cp == 0x1B)
            o += "\\e";
        else if (cp == '\\')
            o += "\\\\";
        else if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F))
            hex_bytes(o, s + i, len);
        else
            o.append((const char *)s + i, size_t(len));
        i += size_t(len);
    }
    return o;
}

std::string esc_line(const std::string &s) {
    if (!s.empty() && s.back() == '\n')
        return esc(s.substr(0, s.size() - 1)) + "\n";
    return esc(s) + "\n";
}

int finish_stdout(const char *prog, int status) {
    if (fflush(stdout) != 0 || ferror(stdout)) {
        int e = errno ? errno : EIO;
        fprintf(stderr, "%s: cannot write standard output: %s\n", prog, strerror(e));
        return 1;
    }
    return status;
}
