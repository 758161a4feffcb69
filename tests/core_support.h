// core_support.h -- model files and headless runs of the whole program, for the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The bytes of a model file: V, the vertices, F, the faces (vertex numbers as floats).
std::vector<unsigned char> model_file(const std::vector<float> &verts, const std::vector<float> &faces);
// Raw floats as a file, for counts that do not match their tables.
std::vector<unsigned char> float_file(const std::vector<float> &f);

// A file in a fresh temporary directory, removed at the end of the test program.
std::string temp_file(const std::vector<unsigned char> &bytes, const char *name = "model.bin");
// The same for text.
std::string text_file(const std::string &s, const char *name);

// One run of the program on the headless machine.
struct run_out {
    int status = -1;
    std::vector<std::string> trace;  // one JSON object per line
    std::vector<std::vector<uint8_t>> frames;  // display memory at each copy
    std::string printed;                       // text the program printed
};
struct run_opts {
    long frames = 3;         // a key after this many copies
    long heap_fail_at = 0;
    uint32_t clock = 12345;
    bool keep_frames = false;
    std::vector<int> keys_before;  // keys already waiting at start
};
run_out run_program(const char *path, const run_opts &o = {});

// Index of the first trace line containing s at or after from, or -1.
long find_line(const std::vector<std::string> &t, const std::string &s, long from = 0);
