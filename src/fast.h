// fast.h -- what the core's fast frame shares, and nothing else includes but its own tests and
// benchmarks: the by-products create_norm leaves for the face pass, the face pass's three
// passes over whole tables, and the per-face values both compute the same way.
#pragma once

#include "flatspin.h"
#include "objfile.h"

#include <cstdint>

// The tables below hold a model file's worth: a file shorter than 65,536 bytes has at most
// obj_max_items vertices plus faces. The core runs only on models the loader's checks let
// through (tests and benchmarks too), so num and num_f never exceed it.
constexpr int32_t fast_max = obj_max_items;

// Runs the passes in the baseline's four lanes even where AVX2's eight would run (tests,
// benchmarks).
extern bool lanes_base;

// The faces the loop over i = 0, 3, 6, ... while i < 3 num_f reaches, its bound a 16-bit int.
inline int32_t loop_faces() {
    int16_t end = int16_t(3 * num_f);
    return end > 0 ? end / 3 + (end % 3 != 0) : 0;
}

// The key of a face from its corners' z: the sum in double, never rounded to float, then
// truncated to 16 bits before the division by 3.
inline int16_t key_of(double z0, double z1, double z2) {
    double s = (z0 + z1) + z2;
    return int16_t(to_int(s) / 3);
}

// A vertex's screen column and row: rounded to float before they are truncated (x = -1e-6
// gives column 160, not 159).
inline int16_t column(float x) { return to_int(float(double(x) + 160.0)); }
inline int16_t row(float y) { return to_int(float(100.0 - double(y))); }

// ---- normals (src/geom) ----
extern int16_t fvn[3 * fast_max];   // the faces' vertex numbers, converted (convert_faces)
void convert_faces(int32_t faces);  // fvn for faces 0 ... faces - 1
// The normal of one face from its vertex numbers, by the steps as they read, into out.
void face_normal(int16_t n1, int16_t n2, int16_t n3, float *out);
// Normals, keys and fills (face_prep) of faces 0 ... faces - 1 in lanes, from fvn; returns the
// first face it left to the steps one by one (0 where a vertex number lies outside the table).
int32_t norm_lanes(int32_t faces);

// ---- face pass (src/scene) ----
// A face ready to fill: the corners (column and row of its first, second and third vertex),
// the palette index, and whether it faces the viewer (its normal's z below 0). 16 bytes.
struct fillrec {
    int16_t c[6];
    unsigned char col, front;
    int16_t pad;
};
// Each face's key and fill, by face number. create_norm leaves them for the face pass that
// follows it on the same tables (the frame loop's order); a face pass without create_norm
// before it, or after the vertices or normals were changed since, would use stale ones, so
// draw's end marks them stale and the next face pass alone makes its own.
extern int16_t face_key[fast_max];
extern fillrec face_fill[fast_max];
void face_prep(int32_t f);  // face_key and face_fill of face f from the vertices and nrm
bool norm_fresh();          // face_key and face_fill stand for the current tables
void norm_made();           // they do now (create_norm's end)
void norm_stale();          // they do not (create_norm's start, draw's end)

// draw's passes, in this order, each over whole tables (also run alone by the benchmarks).
void key_pass();     // p_z and iz = 0, 1, 2, ... for every face
void corner_pass();  // the faces to fill, in painting order
void fill_pass();    // those faces filled into vb, far to near
