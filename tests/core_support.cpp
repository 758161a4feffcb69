// core_support.cpp -- model files and headless runs of the whole program, for the tests.
#include "core_support.h"

#include "flatspin.h"
#include "headless.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace {
// Points at run_program's local result, so it is valid only during a run and null again
// afterwards.
run_out *current;
bool keep;
std::string tmp_root;

// Copies the 64000 bytes of the frame, so the stored pictures do not depend on the display memory
// afterwards.
void sink(long, const uint8_t *mem, const uint8_t *) {
    if (keep)
        current->frames.emplace_back(mem, mem + 64000);
}

// Defined after tmp_root, so it is destroyed first and the string is still alive when its
// directory is removed.
struct cleanup {
    ~cleanup() {
        if (!tmp_root.empty())
            std::filesystem::remove_all(tmp_root);
    }
} cleanup_at_exit;
}  // namespace

std::vector<unsigned char> float_file(const std::vector<float> &f) {
    std::vector<unsigned char> b(f.size() * 4);
    memcpy(b.data(), f.data(), b.size());
    return b;
}

// Everything is a float, counts included: vertex count, coordinates, face count, face indices.
// Three vertices and no faces give 1 + 9 + 1 = 11 floats, 44 bytes. The counts round down if a
// list's length is not a multiple of 3, but all its values are still written.
std::vector<unsigned char> model_file(const std::vector<float> &verts, const std::vector<float> &faces) {
    std::vector<float> f;
    f.push_back(float(verts.size() / 3));
    f.insert(f.end(), verts.begin(), verts.end());
    f.push_back(float(faces.size() / 3));
    f.insert(f.end(), faces.begin(), faces.end());
    return float_file(f);
}

// Each call gets its own numbered directory under one shared root, so the same name can be used
// again without overwriting an earlier file. Empty bytes give a file of length 0.
std::string temp_file(const std::vector<unsigned char> &bytes, const char *name) {
    static int serial;
    if (tmp_root.empty()) {
        char t[] = "/tmp/flatspin-test-XXXXXX";
        tmp_root = mkdtemp(t);
    }
    std::string dir = tmp_root + "/" + std::to_string(serial++);
    std::filesystem::create_directories(dir);
    std::string path = dir + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    if (!bytes.empty())
        fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    return path;
}

std::string text_file(const std::string &s, const char *name) {
    return temp_file(std::vector<unsigned char>(s.begin(), s.end()), name);
}

run_out run_program(const char *path, const run_opts &o) {
    run_out out;
    current = &out;
    keep = o.keep_frames;
    char *buf = nullptr;
    size_t len = 0;
    FILE *tr = open_memstream(&buf, &len);
    pc_reset();
    pc_opt.clock = o.clock;
    pc_opt.clock_set = true;
    pc_opt.heap_fail_at = o.heap_fail_at;
    pc_opt.keys_after_frames = o.frames;
    pc_opt.trace = tr;
    for (int k : o.keys_before)
        kb_push(k);
    char prog[] = "flatspin";
    // For a null path argc is 1 and argv[1] is already the terminating null.
    char *argv[] = {prog, const_cast<char *>(path), nullptr};
    // What the program prints is taken from the trace, not from stderr.
    presenter pr = headless_presenter(sink);
    pr.text = [](const char *) {};
    out.status = pc_run(pr, fs_main, path ? 2 : 1, argv);
    // The trace is detached before its stream closes. Closing flushes it and makes buf and len
    // final, so they are read only after that; buf then belongs to this function and is freed.
    pc_opt.trace = nullptr;
    fclose(tr);
    std::istringstream in(std::string(buf, len));
    free(buf);
    for (std::string l; std::getline(in, l);) {
        out.trace.push_back(l);
        const std::string tag = "\"op\":\"print\",\"text\":\"";
        size_t at = l.find(tag);
        if (at != std::string::npos) {
            std::string t = l.substr(at + tag.size());
            // Cuts the closing quote and brace, searching from the end because the text itself may
            // hold the same pair.
            t = t.substr(0, t.rfind("\"}"));
            for (size_t k = 0; k < t.size(); k++) {
                if (t[k] == '\\' && k + 1 < t.size()) {
                    k++;
                    out.printed += t[k] == 'u' ? char(std::stoi(t.substr(k + 1, 4), nullptr, 16)) : t[k];
                    if (t[k] == 'u')
                        k += 4;
                } else {
                    out.printed += t[k];
                }
            }
        }
    }
    current = nullptr;
    return out;
}

// Gives the index of the first match at or after from, or -1. from must not be negative, as it is
// used directly as an index; one past the end just finds nothing.
long find_line(const std::vector<std::string> &t, const std::string &s, long from) {
    for (long i = from; i < long(t.size()); i++)
        if (t[size_t(i)].find(s) != std::string::npos)
            return i;
    return -1;
}
