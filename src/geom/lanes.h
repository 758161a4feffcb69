// lanes.h -- small vectors of floats, doubles and ints (GCC and Clang vector extensions), for
// running the per-face steps on several faces at once. Each lane does exactly the scalar
// operation, in IEEE single or double precision as the scalar code would; where the target
// has no vector unit the compiler runs the lanes one after another.
#pragma once

#include <cstdint>

typedef float f4 __attribute__((vector_size(16)));
typedef double d4 __attribute__((vector_size(32)));
typedef int32_t i4 __attribute__((vector_size(16)));
typedef int64_t l4 __attribute__((vector_size(32)));

// Any lane of a comparison result set.
inline bool any(i4 m) { return (m[0] | m[1] | m[2] | m[3]) != 0; }
inline bool any(l4 m) { return (m[0] | m[1] | m[2] | m[3]) != 0; }
