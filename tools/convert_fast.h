// convert_fast.h -- readers of their own for very large OBJ, STL and PLY files (ASCII or
// binary), where the general reader would take many seconds and gigabytes: vertices and faces
// straight into a mesh.
#pragma once

#include "convert_mesh.h"

#include <cstdint>
#include <string>

// Files from this size on are read by these readers when their format allows: 32 MiB, or
// the number of bytes FLATSPIN_OWN_READERS_FROM gives (decimal digits only), which lets the
// tests and the fuzzers bring small files to them.
uint64_t fast_min_size();

// Reads fd (size bytes) as ext says ("obj", "stl" or "ply") into m: positions as in the
// file, faces in the file's order and vertex order (an OBJ polygon as a fan from its first
// corner; a PLY face likewise). Returns false when the file is not one these readers take,
// true otherwise; *err then holds the reason it cannot be read, or is empty. Faces of three
// equal finite corners may be left out of m, counted in *flat.
bool fast_read(int fd, uint64_t size, const std::string &ext, mesh &m, std::string *err, uint64_t *flat);
