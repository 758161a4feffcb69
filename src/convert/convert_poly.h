// convert_poly.h -- a mesh file's polygons split into triangles, one way for every reader, so
// that a polygon gives the same triangles whichever reader read its file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Splits the polygon of n corners whose positions are xyz (x, y, z each, in the polygon's
// order, in the file's own axes) into triangles by cutting off ears, and appends them to tri
// as corner numbers (0 to n - 1) in threes, each turning as the polygon does. A convex polygon
// becomes the fan from its first corner. The polygon is seen along the axis its normal is
// nearest to; a concave one keeps its shape there (a ring drawn as one polygon stays a ring).
// Work is bounded by a small multiple of n: a polygon that needs more (thousands of corners
// folded on each other) has what is left of it fanned, and one of more than poly_max_ears
// corners is fanned whole (xyz may then be null), in no memory beyond tri. Fewer than 3
// corners give nothing. Appends n - 2 triangles for n >= 3.
constexpr size_t poly_max_ears = 65536;
void triangulate(const float *xyz, size_t n, std::vector<uint32_t> &tri);
