// mkreaderseeds.cpp -- writes the seed corpus of a reader's fuzzer: fuzz-reader-seeds KIND DIR,
// KIND one of obj, stl, ply, off, gltf (the mesh table's files of that format), plyhead (its PLY files
// and headers cut at every line) or whole (numbers as options are given them, after a byte
// that picks the range).
#include "mesh_cases.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

std::vector<std::string> seeds(const std::string &kind) {
    std::vector<std::string> out;
    if (kind == "whole") {
        for (const char *s : {"0", "1", "7", "010", "08", "+12", "-3", "0x10", "1e3", "1.0", " 5", "5 ", "",
                              "9223372036854775807", "9223372036854775808", "-9223372036854775808",
                              "00000000000000000000042", "1000000000", "1000000001", "-0", "+"})
            for (char range = 0; range < 6; range++)  // the first byte picks the option's range
                out.push_back(range + std::string(s));
        return out;
    }
    for (const mesh_case &c : mesh_cases()) {
        if (kind == c.ext || (kind == "gltf" && c.ext == "glb"))
            out.push_back(c.bytes);
        if (kind == "plyhead" && c.ext == "ply") {
            size_t end = c.bytes.find("end_header");
            out.push_back(c.bytes.substr(0, end + 12));
            for (size_t k = 0; (k = c.bytes.find('\n', k + 1)) < end;)
                out.push_back(c.bytes.substr(0, k + 1));  // cut before its end_header
        }
    }
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    std::string kind = argc == 3 ? argv[1] : "";
    if (argc != 3 || seeds(kind).empty()) {
        bool help = argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h");
        fprintf(help ? stdout : stderr,
                "usage: fuzz-reader-seeds KIND DIR\nWrites the seed files of a reader's fuzzer into DIR: "
                "KIND is obj, stl, ply, off, gltf, plyhead or whole.\n");
        return help ? 0 : 2;
    }
    std::string dir = argv[2];
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
        fprintf(stderr, "fuzz-reader-seeds: cannot make %s: %s\n", dir.c_str(), strerror(errno));
        return 1;
    }
    std::vector<std::string> all = seeds(kind);
    for (size_t k = 0; k < all.size(); k++) {
        std::string path = dir + "/" + kind + "-" + std::to_string(k);
        FILE *f = fopen(path.c_str(), "wb");
        bool ok = f && (all[k].empty() || fwrite(all[k].data(), 1, all[k].size(), f) == all[k].size());
        if (f && fclose(f) != 0)
            ok = false;
        if (!ok) {
            fprintf(stderr, "fuzz-reader-seeds: cannot write %s: %s\n", path.c_str(), strerror(errno));
            return 1;
        }
    }
    return 0;
}
