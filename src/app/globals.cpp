// globals.cpp -- the one definition of every program-wide table, matrix and buffer.
#include "flatspin.h"

float *p;
int16_t num;
float *ver;
int16_t num_f;
float *fac;
const char *obj_name;

float *nrm;
int16_t *p_z;
int16_t *iz;

// The step's two values are the seven-decimal numbers 0.9961946 and 0.0871557 rounded to
// float (0x3F7F069C, 0x3DB27EB0), not cos 5 and sin 5: the step turns 4.999998 degrees and
// its squares sum to 0.9999998, so the model contracts slowly toward the axis.
float matrix0[9] = {0.9961946f, 0.0871557f, 0.0f, -0.0871557f, 0.9961946f, 0.0f, 0.0f, 0.0f, 1.0f};
float matrix[9] = {0.9961946f, 0.0871557f, 0.0f, -0.0871557f, 0.9961946f, 0.0f, 0.0f, 0.0f, 1.0f};
float c[9];
float mc[9];

float off;

unsigned char *vb;
unsigned char *rb;

uint16_t old_vid;
uint16_t old_page;
