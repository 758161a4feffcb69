// convert_fast.h -- the converter's own readers of OBJ, STL, PLY (ASCII or binary), OFF and glTF
// files: vertices and faces straight into a mesh, in bounded memory and time at any size (the general
// reader would take many seconds and gigabytes on a large file), and the same in the page.
#pragma once

#include "convert_mesh.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// What a reader of a scene of several meshes (glTF) needs and finds besides the mesh.
struct fast_scene {
    // Opens a file the scene names beside it (a buffer's URI, as the file gives it), giving a
    // descriptor the reader closes, or -1 with the reason in *why. Unset: none is opened.
    std::function<int(const std::string &uri, std::string *why)> beside;
    uint64_t meshes = 1;          // the meshes placed: a glTF's primitives, once for each node holding them
    std::vector<bool> mirrored;  // for each face of a glTF's mesh: placed by a transform that mirrors
    // When an OFF or glTF file is passed on to the general reader: why, in words that end
    // "cannot read it as a mesh: " (the page, which has no general reader, refuses it so).
    std::string passed;
};

// Reads up to n bytes of fd at offset at, through interruptions; returns how many it read
// (fewer only at the file's end or on an error).
size_t read_at(int fd, void *buf, size_t n, uint64_t at);

// These readers read every file they take, whatever its size, and the general reader the
// rest. For the tests, which hold the two readers to the same model, FLATSPIN_OWN_READERS_FROM
// (decimal digits) sets a size below which the general reader reads a file after these
// readers have judged it; 0 when unset.
uint64_t fast_min_size();

// Reads fd (size bytes) as ext says ("obj", "stl", "ply", "off", "gltf" or "glb") into m:
// positions as in the file (a glTF's through its nodes' transforms, in the file's axes), faces
// in the file's order and vertex order (a polygon split by add_polygon; a glTF's in the
// order its scene's nodes hold them, children after their parent). scene, when given, says
// how to open a glTF's buffers beside it and is told of its meshes. Returns false when the file is not one these readers take,
// true otherwise; *err then holds the reason it cannot be read, or is empty. Faces of three
// equal finite corners may be left out of m, counted in *flat.
bool fast_read(int fd, uint64_t size, const std::string &ext, mesh &m, std::string *err, uint64_t *flat,
               fast_scene *scene = nullptr);

// A whole word as a double, as std::from_chars reads one (no leading +, the C locale's form,
// correctly rounded): false when the word is not all one number, or one out of a double's range.
bool word_double(std::string_view w, double &v);

// A PLY file must close its header with an end_header line; assimp's reader, given one that
// does not, loops. The header is scanned line by line (a line ends at CR or LF) to its end,
// however long it is. Returns the reason when fd holds such a file, else "".
std::string ply_unclosed(int fd);

// A polygon's triangles (corners numbered into m's vertices, in the file's own axes) into m,
// split as every reader splits them; fewer than three corners give none.
void add_polygon(mesh &m, const std::vector<int64_t> &poly);

// Reads fd (size bytes) as an OFF file into m, as fast_read does.
bool off_read(int fd, uint64_t size, mesh &m, std::string *err, fast_scene *scene);

// Reads fd (size bytes) as a glTF 2.0 file (glb: its binary form) into m, as fast_read does.
bool gltf_read(int fd, uint64_t size, bool glb, mesh &m, std::string *err, fast_scene *scene);

// The names (URIs as the file gives them, each once, in its order) of the files a glTF (glb:
// its binary form) open as fd holds its buffers in, which gltf_read asks fast_scene::beside
// for when it reads them; none when the JSON cannot be read.
std::vector<std::string> gltf_files(int fd, uint64_t size, bool glb);

// Why a file a glTF names as uri is not opened beside it, whatever is there: named absolutely,
// by a URL, or through ".." (the converter's words, without its "cannot read it as a mesh: "),
// or "" when it may be.
std::string beside_refused(const std::string &uri);
