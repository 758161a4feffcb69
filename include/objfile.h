// objfile.h -- the model file format and the checks a file must pass before it is shown.
//
// A model file is little-endian floats: vertex count V, V vertices (x, y, z), face count F,
// F faces (three vertex numbers counted from 0), then anything. Counts and vertex numbers
// are truncated toward zero when used. The viewer and the converter share these checks.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t obj_max_len = 65535;  // a model file is shorter than 65,536 bytes
constexpr int obj_max_items = 5460;      // so V + F is at most 5,460

// Checks the image of a whole model file, len bytes, reading nothing outside it. Returns
// true when the viewer can show it; otherwise false with the reason, in the words of the
// viewer's "Bad model file" message, in why (n bytes, always terminated).
bool check_obj(const unsigned char *img, uint32_t len, char *why, size_t n);

// Where the tables lie in a model image: its counts as the program converts them (the low 16
// bits of the truncated values), and the float positions of the face count and the face table,
// 3 V + 1 and 3 V + 2 in 16 bits as the program computes them; the vertex table is at 1. For
// an image that passed check_obj these are the true counts and places. img holds at least the
// floats these positions name.
struct obj_tables {
    int16_t num, num_f;       // vertex count, face count
    uint16_t at_num_f, at_fac;  // float positions of the face count and of the face table
};
obj_tables obj_locate(const unsigned char *img);

// Faces whose cross product a x b is zero in float (corners collinear or coinciding, or every
// product underflowing): they have no normal and are never drawn. img must have passed
// check_obj.
int obj_degenerate(const unsigned char *img, uint32_t len);

// The kind of mesh file a file plainly is by its first bytes: "OBJ", "STL" (ASCII, or binary
// with the length its face count gives), "PLY", "OFF", "glTF" (JSON) or "GLB" (binary glTF);
// null when it is none of them. head: the file's first n bytes (up to 64 KiB is enough);
// file_len: the whole file's length. For a model file the checks refuse, to say how to open it.
const char *obj_mesh_kind(const unsigned char *head, size_t n, uint64_t file_len);
