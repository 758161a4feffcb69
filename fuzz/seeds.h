// seeds.h -- model files made by code: valid ones, ones at the format's limits, broken ones.
//
// The fuzzer's seed corpus, the robustness tests and the soak all take their files from here,
// so no test depends on a file kept in the tree.
#pragma once

#include <string>
#include <vector>

using bytes = std::vector<unsigned char>;

// A model file: the vertex count, the vertices (x, y, z each), the face count, the faces
// (three vertex numbers each, stored as floats). The counts are those of the two tables.
bytes obj_file(const std::vector<float> &verts, const std::vector<float> &faces);

// Raw little-endian floats, for files whose counts do not match their tables.
bytes raw_floats(const std::vector<float> &f);

// A torus of nu x nv quads lying in the x-y plane, outer radius R + r, every face wound so
// that its normal points out of the solid. V = nu nv, F = 2 nu nv.
bytes torus_file(int nu, int nv, float R, float r);

// The torus at the format's limit: 52 x 35 quads, V + F = 5,460, 65,528 bytes.
bytes limit_model();

// A 12-face cube of side 100, centred on the origin.
bytes cube_file();

// Named seeds, valid and broken, for the fuzzer's corpus.
struct seed {
    std::string name;
    bytes data;
};
std::vector<seed> seed_models();
