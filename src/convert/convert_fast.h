// convert_fast.h -- the converter's own readers of OBJ, STL, PLY (ASCII or binary) and OFF files:
// vertices and faces straight into a mesh, in bounded memory and time at any size (the general
// reader would take many seconds and gigabytes on a large file), and the same in the page.
#pragma once

#include "convert_mesh.h"

#include <cstdint>
#include <string>
#include <vector>

// These readers read every file they take, whatever its size, and the general reader the
// rest. For the tests, which hold the two readers to the same model, FLATSPIN_OWN_READERS_FROM
// (decimal digits) sets a size below which the general reader reads a file after these
// readers have judged it; 0 when unset.
uint64_t fast_min_size();

// Reads fd (size bytes) as ext says ("obj", "stl", "ply" or "off") into m: positions as in the
// file, faces in the file's order and vertex order (a polygon split by add_polygon). Returns false when the file is not one these readers take,
// true otherwise; *err then holds the reason it cannot be read, or is empty. Faces of three
// equal finite corners may be left out of m, counted in *flat.
bool fast_read(int fd, uint64_t size, const std::string &ext, mesh &m, std::string *err, uint64_t *flat);

// A PLY file must close its header with an end_header line; assimp's reader, given one that
// does not, loops. The header is scanned line by line (a line ends at CR or LF) to its end,
// however long it is. Returns the reason when fd holds such a file, else "".
std::string ply_unclosed(int fd);

// A polygon's triangles (corners numbered into m's vertices, in the file's own axes) into m,
// split as every reader splits them; fewer than three corners give none.
void add_polygon(mesh &m, const std::vector<int64_t> &poly);

// Reads fd (size bytes) as an OFF file into m, as fast_read does.
bool off_read(int fd, uint64_t size, mesh &m, std::string *err);
