// convert_mesh.h -- the converter's mesh work: welding, placing, simplifying to the model
// file's budget, and the bytes of the model file.
//
// Positions are in the viewer's axes once oriented: x right, y up, z away from the viewer,
// one unit a pixel. A face is drawn when (second - first) x (third - first) has a negative z.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct mesh {
    std::vector<float> pos;     // x, y, z per vertex
    std::vector<uint32_t> idx;  // three vertex numbers per face
    size_t verts() const { return pos.size() / 3; }
    size_t faces() const { return idx.size() / 3; }
};

// Joins vertices at the same position (0 and -0 alike) and drops unused ones, keeping the
// vertices in the order of their first use.
void weld(mesh &m);

// Drops unused vertices and numbers the rest in the order of their first use.
void compact(mesh &m);

// Drops faces of zero area as the viewer computes it in floats: two corners the same vertex,
// or (second - first) x (third - first) exactly 0. Returns how many were dropped.
size_t drop_flat(mesh &m);

// Moves the centre of the bounding box to the origin and scales uniformly so that no vertex is
// farther than fit from the origin, in floats as stored. Returns the scale applied.
double place(mesh &m, double fit);

// Largest distance of a vertex from the origin.
double radius(const mesh &m);

// True when the mesh can be written as a model file: V + F within the format's budget and F at
// most max_faces.
bool fits(const mesh &m, size_t max_faces);

// What shrink did.
struct shrink_out {
    bool ok = false;
    std::string method;  // "edge collapse" or "vertex clustering"
    double error = 0;    // largest deviation from the input surface, in the mesh's units
    std::string why;     // when not ok
};

// Vertex clustering: m's faces (m need not be welded) once every vertex is moved to the one
// chosen in its cell of the finest grid (1 to 1024 cells along the longest side of m's box)
// on which at most max_indices / 3 faces span three cells; faces within fewer cells and
// repeats are dropped. Byte for byte meshoptimizer 0.18's meshopt_simplifySloppy with no bound
// on the error, in memory of 4 bytes a vertex, some 30 a cell and 48 for each of at most
// batch cells at a time (smaller only in tests). *error: the largest deviation as a fraction
// of *extent, the box's longest side (1 when no face is left).
std::vector<uint32_t> cluster(const mesh &m, size_t max_indices, float *error, float *extent,
                              size_t batch = size_t(1) << 20);

// Brings a mesh of more than twice faces coarsely down to about faces, by vertex clustering
// (a few passes over it; it need not be welded), unless that keeps fewer than half of them.
// Returns the largest deviation it made, in the mesh's units (0 when it left m as it was).
double coarsen(mesh &m, size_t faces);

// The most work (1024 for each face, plus the sum over vertices of the square of their face
// counts) at which shrink tries edge collapse, some 0.2 s a trial; above it, vertex clustering
// alone. Every mesh of up to 500,000 faces without vertices of thousands of faces is below it.
constexpr double collapse_work = double(1 << 29);

// Simplifies m (welded) to the largest face count at which it fits (and at most max_faces).
// step(k, n) is called after each of about n trial simplifications. m is left as the result,
// compacted and without zero-area faces, when ok, else as it was. base_error: a deviation m
// already has from the source (a coarsening), added to what is reported.
shrink_out shrink(mesh &m, size_t max_faces, const std::function<void(int, int)> &step, double base_error = 0);

// The model file: V, the vertices, F, the faces' vertex numbers, all little-endian floats.
std::vector<unsigned char> model_image(const mesh &m);
