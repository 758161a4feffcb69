// fuzz_plyhead.cpp -- libFuzzer target: any bytes through the PLY header scan, held to a plain
// statement of its rule.
//
// The rule: a file whose first line begins "ply" (any case) must have a later line that is
// "end_header" with nothing after it but blanks and CRs; lines end at CR or LF. Only such a file
// without one is refused. The scan reads in pieces and keeps 256 bytes of a line; the
// statement here takes the whole file at once. Without FUZZ_TARGET, the check alone, for the
// test suite.
#include "convert_fast.h"
#include "fuzz_readers.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <strings.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

bool unclosed(const std::string &s) {
    std::vector<std::string> lines{""};
    for (char c : s)
        if (c == '\n' || c == '\r')
            lines.emplace_back();
        else
            lines.back() += c;
    for (std::string &l : lines)
        while (!l.empty() && (l.back() == ' ' || l.back() == '\t'))
            l.pop_back();
    // Whether the first line is a line at all (it ended) matters not: "ply" starts it or not.
    if (lines[0].size() < 3 || strncasecmp(lines[0].c_str(), "ply", 3) != 0)
        return false;
    if (lines.size() == 1)
        return false;  // nothing but the first line, never ended: not judged
    for (size_t k = 1; k < lines.size(); k++)
        if (lines[k] == "end_header")
            return false;
    return true;
}

}  // namespace

void fuzz_plyhead_one(const uint8_t *data, size_t size) {
    static int fd = memfd_create("ply", 0);
    if (fd < 0 || ftruncate(fd, 0) != 0 || (size && pwrite(fd, data, size, 0) != ssize_t(size))) {
        perror("fuzz_plyhead: memfd");
        abort();
    }
    std::string why = ply_unclosed(fd);
    bool want = unclosed(std::string((const char *)data, size));
    if (why.empty() == want) {
        fprintf(stderr, "fuzz_plyhead: the scan says \"%s\", the rule says %s\n", why.c_str(),
                want ? "refuse" : "take");
        abort();
    }
}

#ifdef FUZZ_TARGET
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_plyhead_one(data, size);
    return 0;
}
#endif
