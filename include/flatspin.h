// flatspin.h -- the viewer's program-wide tables, matrices and buffers, and its operations.
//
// A PC "int" is 16 bits and a "long" 32 bits; the core keeps those widths where its
// arithmetic depends on them (int16_t, int32_t). Geometry is stored as float.
#pragma once

#include <cstdint>

// ---- model image and the tables inside it (written by the loader, located by fs_main) ----
extern float *p;        // the model file's bytes, whole, in one heap block
extern int16_t num;     // vertex count
extern float *ver;      // vertex table: num x (x, y, z), model units; turned in place per frame
extern int16_t num_f;   // face count
extern float *fac;      // face table: num_f x three vertex numbers stored as floats, from 0
extern const char *obj_name;  // path of the model file: the first argument, or null

// ---- per-face tables, num_f entries each (allocated by fs_main) ----
extern float *nrm;      // unit normal of each face, three floats (create_norm)
extern int16_t *p_z;    // depth keys: mean z of a face, truncated (draw)
extern int16_t *iz;     // draw order: face numbers, farthest first after the sort (draw, qsrt)

// ---- matrices, 3x3 row-major: element (r, k) at 3r + k ----
extern float matrix0[9];  // the spin step: 4.999998 degrees about z, constant
extern float matrix[9];   // the spin matrix c x matrix0 x transpose(c) (n_mat)
extern float c[9];        // axis frame: columns X, Y and the unit spin axis (axis)
extern float mc[9];       // transpose of c (n_mat)

extern float off;  // x shift of the model, a whole number from -100 to 100 (pick_spin)

// ---- back buffer and screen: 320 x 200 palette indices, row-major, row 0 at the top ----
extern unsigned char *vb;  // back buffer, a heap block of 64,000 bytes
extern unsigned char *rb;  // the screen: display memory at segment 0xA000

// ---- video state found at start (scan_vid) ----
extern uint16_t old_vid;   // mode, 0 to 255
extern uint16_t old_page;  // active page, 0 to 255

// ---- conversions of reals to PC integers, defined for every input ----
// Truncate toward zero and keep the low 16 (8) bits of that integer, as a PC's 32-bit
// conversion does in range; beyond it the low bits of the exact truncated value are kept,
// and NaN and infinities give 0.
int16_t to_int_wide(double x);
unsigned char to_byte_wide(double x);
inline int16_t to_int(double x) {
    if (x > -2147483648.0 && x < 2147483648.0)  // false for NaN
        return int16_t(uint16_t(uint32_t(int32_t(x))));
    return to_int_wide(x);
}
inline unsigned char to_byte(double x) {
    if (x > -2147483648.0 && x < 2147483648.0)
        return (unsigned char)uint32_t(int32_t(x));
    return to_byte_wide(x);
}

// ---- application driver ----
int fs_main(int argc, char **argv);  // the program: start-up, frame loop, shutdown
void pick_spin(float *z);            // draws the spin axis z and the shift off
void read_obj();                     // loads the file obj_name into p, or ends the program
void locate();                       // sets num, ver, num_f, fac from p
[[noreturn]] void out_of_memory();   // display restored, message, one key, status 1

// ---- geometry ----
float lnt(const float *X);                           // length of a 3-vector
void mltp(const float *Y, const float *Z, float *X); // X = Y x Z
void prod(float *X, const float *A);                 // X = A X
void prod_all(float *v, int32_t n, const float *A);  // prod on each of n vertices at v
void create_norm();                                  // nrm from the current vertices
// A cross product n_f of length m_c (lnt) whose squares leave float's normal range, and
// its unit normal taken without that underflow or overflow, in place ((0, 0, 0) for zero).
bool norm_out_of_range(const float *n_f, float m_c);
void norm_rescaled(float *n_f);
void axis(float *Z);                                 // c from the spin axis; Z made unit
void n_mat();                                        // mc and matrix from c

// ---- face ordering and shading ----
void qsrt(int16_t *a, int16_t ilo, int16_t ihi);  // keys descending, iz carried along
void draw();                                      // one frame of the model into vb

// ---- raster display ----
void scan_vid();
void set_vid(uint16_t v);
void reset_vid();
void set_col(unsigned char col, unsigned char r, unsigned char g, unsigned char b);
void grayscale();
void wait_retrace();  // returns once the vertical-retrace bit reads 0
void cls();           // copies vb to rb
void clear_vb();      // sets vb to 0
void triangle(int16_t x1, int16_t y1, int16_t x2, int16_t y2, int16_t x3, int16_t y3,
              unsigned char col);
