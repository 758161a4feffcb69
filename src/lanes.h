// lanes.h -- small vectors of floats, doubles and ints (GCC and Clang vector extensions), for
// running the per-face and per-vertex steps on several at once. Each lane does exactly the
// scalar operation, in IEEE single or double precision as the scalar code would; where the
// target has no vector unit the compiler runs the lanes one after another.
#pragma once
// Eight-lane values pass between inline functions only, never across a compiled interface,
// so the note that their passing differs with and without AVX does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "fast.h"
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(FLATSPIN_PORTABLE)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

typedef float f2 __attribute__((vector_size(8)));
typedef float f4 __attribute__((vector_size(16)));
typedef float f8 __attribute__((vector_size(32)));
typedef double d2 __attribute__((vector_size(16)));
typedef double d4 __attribute__((vector_size(32)));
typedef int32_t i2 __attribute__((vector_size(8)));
typedef int32_t i4 __attribute__((vector_size(16)));
typedef int32_t i8 __attribute__((vector_size(32)));
typedef int16_t h4 __attribute__((vector_size(8)));
typedef int16_t h8 __attribute__((vector_size(16)));
typedef int64_t l4 __attribute__((vector_size(32)));

// The passes run in eight lanes of one 256-bit register where the processor has AVX2
// (checked at run time), else in four lanes of 128 bits. Each pass is written once, for
// vectors of either width, and compiled into a baseline function and one for AVX2 (never
// with fused multiply-add). Only GCC builds the AVX2 copies: clang refuses the shared
// helpers' 256-bit values across the change of target, so its builds (the fuzzer's) and
// the web build take the baseline. FLATSPIN_PORTABLE (with __SSE2__ undefined) builds the
// branches the web build compiles, natively, for the tests.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(FLATSPIN_PORTABLE)
#define LANES_WIDE 1
#define LANES_AVX2 __attribute__((target("avx2")))
inline bool lanes_avx2() { return !lanes_base && __builtin_cpu_supports("avx2"); }
#else
#define LANES_WIDE 0
inline bool lanes_avx2() { return false; }
#endif
#define LANES_INLINE inline __attribute__((always_inline))
#define LANES_BODY static LANES_INLINE

// The same bits seen as another type of the same size.
template <class T, class F> LANES_INLINE T bits(const F &x) {
    static_assert(sizeof(T) == sizeof(F));
    T t;
    memcpy(&t, &x, sizeof t);
    return t;
}

// Loads and stores of vectors anywhere.
LANES_INLINE f4 ld4(const void *p) {
    f4 x;
    memcpy(&x, p, sizeof x);
    return x;
}
template <class V> LANES_INLINE V ld(const void *p) {
    V x;
    memcpy(&x, p, sizeof x);
    return x;
}
template <class V> LANES_INLINE void st(void *p, const V &x) { memcpy(p, &x, sizeof x); }

// For vectors of four or eight 4-byte lanes: the low and the high half, and two as one.
template <class V> LANES_INLINE auto low(const V &x) {
    if constexpr (sizeof(V) == 32)
        return __builtin_shufflevector(x, x, 0, 1, 2, 3);
    else
        return __builtin_shufflevector(x, x, 0, 1);
}
template <class V> LANES_INLINE auto high(const V &x) {
    if constexpr (sizeof(V) == 32)
        return __builtin_shufflevector(x, x, 4, 5, 6, 7);
    else
        return __builtin_shufflevector(x, x, 2, 3);
}
template <class V> LANES_INLINE auto cat(const V &a, const V &b) {
    if constexpr (sizeof(V) == 16)
        return __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7);
    else
        return __builtin_shufflevector(a, b, 0, 1, 2, 3);
}

// Every 128-bit part of (a, b, c, d) transposed as a 4 x 4 matrix: row r of the result holds
// lane r of a, b, c and d, in each part.
template <class V> LANES_INLINE void transpose(V &a, V &b, V &c, V &d) {
    if constexpr (sizeof(V) == 32) {
        V t0 = __builtin_shufflevector(a, b, 0, 8, 1, 9, 4, 12, 5, 13);
        V t1 = __builtin_shufflevector(a, b, 2, 10, 3, 11, 6, 14, 7, 15);
        V t2 = __builtin_shufflevector(c, d, 0, 8, 1, 9, 4, 12, 5, 13);
        V t3 = __builtin_shufflevector(c, d, 2, 10, 3, 11, 6, 14, 7, 15);
        a = __builtin_shufflevector(t0, t2, 0, 1, 8, 9, 4, 5, 12, 13);
        b = __builtin_shufflevector(t0, t2, 2, 3, 10, 11, 6, 7, 14, 15);
        c = __builtin_shufflevector(t1, t3, 0, 1, 8, 9, 4, 5, 12, 13);
        d = __builtin_shufflevector(t1, t3, 2, 3, 10, 11, 6, 7, 14, 15);
    } else {
        V t0 = __builtin_shufflevector(a, b, 0, 4, 1, 5);
        V t1 = __builtin_shufflevector(a, b, 2, 6, 3, 7);
        V t2 = __builtin_shufflevector(c, d, 0, 4, 1, 5);
        V t3 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
        a = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
        b = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
        c = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
        d = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
    }
}

// Within each 128-bit part of (a, b, c), holding 3-vectors p0 p1 p2 p3 as x0 y0 z0 x1,
// y1 z1 x2 y2, z2 x3 y3 z3: their x, y and z; and back (the two are each other's inverse).
template <class V> LANES_INLINE void split3(const V &a, const V &b, const V &c, V &x, V &y, V &z) {
    if constexpr (sizeof(V) == 32) {
        V t = __builtin_shufflevector(a, b, 0, 1, 10, 3, 4, 5, 14, 7);  // x0 . x2 x1
        t = __builtin_shufflevector(t, c, 0, 9, 2, 3, 4, 13, 6, 7);      // x0 x3 x2 x1
        x = __builtin_shufflevector(t, t, 0, 3, 2, 1, 4, 7, 6, 5);
        t = __builtin_shufflevector(b, a, 0, 9, 2, 3, 4, 13, 6, 7);      // y1 y0 . y2
        t = __builtin_shufflevector(t, c, 0, 1, 10, 3, 4, 5, 14, 7);     // y1 y0 y3 y2
        y = __builtin_shufflevector(t, t, 1, 0, 3, 2, 5, 4, 7, 6);
        t = __builtin_shufflevector(c, b, 0, 9, 2, 3, 4, 13, 6, 7);      // z2 z1 . z3
        t = __builtin_shufflevector(t, a, 0, 1, 10, 3, 4, 5, 14, 7);     // z2 z1 z0 z3
        z = __builtin_shufflevector(t, t, 2, 1, 0, 3, 6, 5, 4, 7);
    } else {
        V t = __builtin_shufflevector(a, b, 0, 1, 6, 3);
        t = __builtin_shufflevector(t, c, 0, 5, 2, 3);
        x = __builtin_shufflevector(t, t, 0, 3, 2, 1);
        t = __builtin_shufflevector(b, a, 0, 5, 2, 3);
        t = __builtin_shufflevector(t, c, 0, 1, 6, 3);
        y = __builtin_shufflevector(t, t, 1, 0, 3, 2);
        t = __builtin_shufflevector(c, b, 0, 5, 2, 3);
        t = __builtin_shufflevector(t, a, 0, 1, 6, 3);
        z = __builtin_shufflevector(t, t, 2, 1, 0, 3);
    }
}
template <class V> LANES_INLINE void join3(const V &x, const V &y, const V &z, V &a, V &b, V &c) {
    if constexpr (sizeof(V) == 32) {
        V px = __builtin_shufflevector(x, x, 0, 3, 2, 1, 4, 7, 6, 5);  // x0 x3 x2 x1
        V py = __builtin_shufflevector(y, y, 1, 0, 3, 2, 5, 4, 7, 6);  // y1 y0 y3 y2
        V pz = __builtin_shufflevector(z, z, 2, 1, 0, 3, 6, 5, 4, 7);  // z2 z1 z0 z3
        a = __builtin_shufflevector(px, py, 0, 9, 2, 3, 4, 13, 6, 7);
        a = __builtin_shufflevector(a, pz, 0, 1, 10, 3, 4, 5, 14, 7);  // x0 y0 z0 x1
        b = __builtin_shufflevector(py, pz, 0, 9, 2, 3, 4, 13, 6, 7);
        b = __builtin_shufflevector(b, px, 0, 1, 10, 3, 4, 5, 14, 7);  // y1 z1 x2 y2
        c = __builtin_shufflevector(pz, px, 0, 9, 2, 3, 4, 13, 6, 7);
        c = __builtin_shufflevector(c, py, 0, 1, 10, 3, 4, 5, 14, 7);  // z2 x3 y3 z3
    } else {
        V px = __builtin_shufflevector(x, x, 0, 3, 2, 1);
        V py = __builtin_shufflevector(y, y, 1, 0, 3, 2);
        V pz = __builtin_shufflevector(z, z, 2, 1, 0, 3);
        a = __builtin_shufflevector(px, py, 0, 5, 2, 3);
        a = __builtin_shufflevector(a, pz, 0, 1, 6, 3);
        b = __builtin_shufflevector(py, pz, 0, 5, 2, 3);
        b = __builtin_shufflevector(b, px, 0, 1, 6, 3);
        c = __builtin_shufflevector(pz, px, 0, 5, 2, 3);
        c = __builtin_shufflevector(c, py, 0, 1, 6, 3);
    }
}

// 3-vectors x0 y0 z0 x1 y1 z1 ... in memory, as many as V has lanes, as x, y and z; and back.
template <class V> LANES_INLINE void load3(const float *v, V &x, V &y, V &z) {
    if constexpr (sizeof(V) == 32)  // vectors 0-3 in the low halves, 4-7 in the high ones
        split3(cat(ld4(v), ld4(v + 12)), cat(ld4(v + 4), ld4(v + 16)), cat(ld4(v + 8), ld4(v + 20)), x, y, z);
    else
        split3(ld4(v), ld4(v + 4), ld4(v + 8), x, y, z);
}
template <class V> LANES_INLINE void store3(float *v, const V &x, const V &y, const V &z) {
    V a, b, c;
    join3(x, y, z, a, b, c);
    if constexpr (sizeof(V) == 32) {
        st(v, __builtin_shufflevector(a, b, 0, 1, 2, 3, 8, 9, 10, 11));
        st(v + 8, __builtin_shufflevector(c, a, 0, 1, 2, 3, 12, 13, 14, 15));
        st(v + 16, __builtin_shufflevector(b, c, 4, 5, 6, 7, 12, 13, 14, 15));
    } else {
        st(v, a);
        st(v + 4, b);
        st(v + 8, c);
    }
}

// Four vectors transposed by transpose(): records of 16 bytes, one per lane, stored in lane
// order from p.
template <class V> LANES_INLINE void store_rows(void *p, const V &a, const V &b, const V &c, const V &d) {
    char *o = static_cast<char *>(p);
    if constexpr (sizeof(V) == 32) {
        st(o, __builtin_shufflevector(a, b, 0, 1, 2, 3, 8, 9, 10, 11));
        st(o + 32, __builtin_shufflevector(c, d, 0, 1, 2, 3, 8, 9, 10, 11));
        st(o + 64, __builtin_shufflevector(a, b, 4, 5, 6, 7, 12, 13, 14, 15));
        st(o + 96, __builtin_shufflevector(c, d, 4, 5, 6, 7, 12, 13, 14, 15));
    } else {
        st(o, a);
        st(o + 16, b);
        st(o + 32, c);
        st(o + 48, d);
    }
}

// The correctly rounded float square root of each lane. For a float argument it equals the
// double root rounded to float (53 bits hold more than twice float's 24 and two more, so
// the second rounding never moves the first), which is how lnt takes it.
LANES_INLINE f4 sqrt_lanes(f4 x) {
#if defined(__SSE2__)
    return bits<f4>(_mm_sqrt_ps(bits<__m128>(x)));
#else
    for (int l = 0; l < 4; l++)
        x[l] = float(std::sqrt(double(x[l])));
    return x;
#endif
}
