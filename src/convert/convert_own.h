// convert_own.h -- a mesh file converted by the converter's own readers alone, in this process
// and from any source of bytes: the web page's converter, the same conversion as
// flatspin-convert's for every file those readers take.
#pragma once

#include "convert_lib.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The longest mesh file converted this way: the page holds the file whole in its memory, with
// the mesh and the simplifier's work beside it, within the 4 GiB a WebAssembly memory has.
constexpr uint64_t own_max_size = uint64_t(512) << 20;

// Why a mesh file named name of size bytes is not converted this way, in the converter's words
// with the name escaped in front, or "" when its size is within own_max_size.
std::string own_too_large(const std::string &name, uint64_t size, size_t others = 0);

// Converts the mesh file open as fd (size bytes; name's extension says its format, and the
// name, escaped, begins every note and reason) as flatspin-convert would with the options o:
// the same notes to note, step(k, n) after each trial simplification, the model file's bytes
// in *img. A file the own readers do not take (another format, or a layout only the general
// reader knows) is refused, as is one larger than own_max_size. beside opens the files a glTF
// names for its buffers, as fast_scene::beside (unset: none is). On failure returns false with
// the one-line reason in *err.
bool convert_own(int fd, uint64_t size, const std::string &name, const conv_opts &o,
                 const std::function<void(conv_note, const std::string &)> &note,
                 const std::function<void(int, int)> &step, std::vector<unsigned char> *img, std::string *err,
                 const std::function<int(const std::string &uri, std::string *why)> &beside = nullptr);
