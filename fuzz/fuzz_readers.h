// fuzz_readers.h -- the checks of the readers' fuzz targets, each on one input: any failure
// aborts with its account. The targets call them; so does the test suite, on the seeds and on
// the inputs kept in fuzz/regress.
#pragma once

#include <cstddef>
#include <cstdint>

// The own reader of ext ("obj", "stl", "ply", "off" or "gltf": a .glb when the bytes begin
// "glTF") on the bytes.
void fuzz_reader_one(const char *ext, const uint8_t *data, size_t size);

// The PLY header scan on the bytes, against its rule.
void fuzz_plyhead_one(const uint8_t *data, size_t size);
