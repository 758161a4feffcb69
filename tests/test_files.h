// test_files.h -- files for the tests: a file's whole content, a file written, a fresh
// folder, text split into lines.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The whole of the file at path; "" when it cannot be read.
inline std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The file at path made to hold exactly bytes.
inline void put(const std::string &path, const std::string &bytes) { std::ofstream(path, std::ios::binary) << bytes; }
inline void put(const std::string &path, const std::vector<unsigned char> &b) {
    put(path, std::string(b.begin(), b.end()));
}

// A new empty folder of this test's own under /tmp; the test removes it.
inline std::string tmpdir() {
    char d[] = "/tmp/flatspin-test-XXXXXX";
    if (!mkdtemp(d)) {
        perror("tmpdir: mkdtemp");
        abort();
    }
    return d;
}

// The lines of s, without their line ends.
inline std::vector<std::string> lines(const std::string &s) {
    std::vector<std::string> v;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);)
        v.push_back(l);
    return v;
}
