// mkseeds.cpp -- writes the fuzzer's seed corpus: fuzz-seeds DIR (one file per seed).
#include "seeds.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

int main(int argc, char **argv) {
    if (argc != 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
        // Here argc == 2 can only mean a help request, so usage goes to stdout with status 0; a
        // wrong argument count sends it to stderr with status 2.
        fprintf(argc == 2 ? stdout : stderr,
                "usage: fuzz-seeds DIR\nWrites valid and broken model files into DIR, one per "
                "seed, for the fuzzer's corpus.\n");
        return argc == 2 ? 0 : 2;
    }
    std::string dir = argv[1];
    // An existing DIR is accepted, so a rerun overwrites its seeds; parent directories are not
    // created.
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
        fprintf(stderr, "fuzz-seeds: cannot make %s: %s\n", dir.c_str(), strerror(errno));
        return 1;
    }
    for (const seed &s : seed_models()) {
        std::string path = dir + "/" + s.name + ".bin";
        FILE *f = fopen(path.c_str(), "wb");
        bool ok = f && (s.data.empty() || fwrite(s.data.data(), 1, s.data.size(), f) == s.data.size());
        // Buffered bytes may reach the disk only at fclose, so its failure counts as a failed
        // write too.
        if (f && fclose(f) != 0)
            ok = false;
        if (!ok) {
            fprintf(stderr, "fuzz-seeds: cannot write %s: %s\n", path.c_str(), strerror(errno));
            return 1;
        }
    }
    return 0;
}
