// lanes.h -- small vectors of floats, doubles and ints (GCC and Clang vector extensions), for
// running the per-face steps on several faces at once. Each lane does exactly the scalar
// operation, in IEEE single or double precision as the scalar code would; where the target
// has no vector unit the compiler runs the lanes one after another.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

typedef float f4 __attribute__((vector_size(16)));
typedef double d4 __attribute__((vector_size(32)));
typedef int32_t i4 __attribute__((vector_size(16)));
typedef int16_t h4 __attribute__((vector_size(8)));
typedef int64_t l4 __attribute__((vector_size(32)));

// The square root of each lane, correctly rounded, as std::sqrt gives it.
inline void sqrt_lanes(d4 &x) {
#if defined(__SSE2__)
    __m128d a, b;
    memcpy(&a, &x, 16);
    memcpy(&b, reinterpret_cast<char *>(&x) + 16, 16);
    a = _mm_sqrt_pd(a);
    b = _mm_sqrt_pd(b);
    memcpy(&x, &a, 16);
    memcpy(reinterpret_cast<char *>(&x) + 16, &b, 16);
#else
    for (int l = 0; l < 4; l++)
        x[l] = std::sqrt(x[l]);
#endif
}
