// norm_lanes.h -- create_norm's passes in eight lanes: the vertex numbers converted, the vertex
// records, and the normals, keys and fills of eight faces at a time. norm_fast.cpp includes it
// twice, in a namespace of its own each time: for the baseline (LANES_AVX 0) and for AVX2
// (LANES_AVX 1), where LANES_FN and LANES_ENTRY give every function here the AVX2 target.
//
// Every lane does exactly the steps of its own face or vertex, in their order and precision.
// Lanes the steps must take one by one (values out of range) are redone after each loop,
// which keeps calls, and the spills they force, out of the loops.

// The lane types: eight lanes with AVX2, four without.
#if LANES_AVX
#define LANES_N 8
typedef f8 fv;  // floats
typedef i8 iv;  // 32-bit ints
typedef f4 fh;  // floats, half as many
typedef d4 dh;  // doubles, half as many
typedef i4 ih;  // 32-bit ints, half as many
#else
#define LANES_N 4
typedef f4 fv;
typedef i4 iv;
typedef f2 fh;
typedef d2 dh;
typedef i2 ih;
#endif

template <class M, class V> LANES_FN V pick(const M &m, const V &a, const V &b) {  // m ? a : b
    return bits<V>((bits<M>(a) & m) | (bits<M>(b) & ~m));
}

LANES_FN dh widen(fh x) {  // each float as a double
#if LANES_AVX
    return bits<d4>(_mm256_cvtps_pd(bits<__m128>(x)));
#else
    return __builtin_convertvector(x, dh);
#endif
}

// Each lane truncated toward zero to 32 bits, or -2^31 where that is out of range or NaN
// (as the processor's own conversion gives).
LANES_FN ih trunc_lanes(dh x) {
#if LANES_AVX
    return bits<i4>(_mm256_cvttpd_epi32(bits<__m256d>(x)));
#elif defined(__SSE2__)
    return bits<ih>(_mm_cvtsi128_si64(_mm_cvttpd_epi32(bits<__m128d>(x))));
#else
    ih t;
    for (int l = 0; l < LANES_N / 2; l++)
        t[l] = x[l] > -2147483649.0 && x[l] < 2147483648.0 ? int32_t(x[l]) : INT32_MIN;
    return t;
#endif
}
LANES_FN iv trunc_lanes(fv x) {
#if LANES_AVX
    return bits<i8>(_mm256_cvttps_epi32(bits<__m256>(x)));
#elif defined(__SSE2__)
    return bits<i4>(_mm_cvttps_epi32(bits<__m128>(x)));
#else
    iv t;
    for (int l = 0; l < LANES_N; l++)
        t[l] = x[l] >= -2147483648.0f && x[l] < 2147483648.0f ? int32_t(x[l]) : INT32_MIN;
    return t;
#endif
}

LANES_FN fv root(fv x) {  // the correctly rounded square root of each lane
#if LANES_AVX
    return bits<f8>(_mm256_sqrt_ps(bits<__m256>(x)));
#else
    return sqrt_lanes(x);
#endif
}

LANES_FN int signs(iv m) {  // the sign bit of each lane, lane 0 in bit 0
#if LANES_AVX
    return _mm256_movemask_ps(bits<__m256>(m));
#elif defined(__SSE2__)
    return _mm_movemask_ps(bits<__m128>(m));
#else
    int s = 0;
    for (int l = 0; l < LANES_N; l++)
        s |= (m[l] < 0) << l;
    return s;
#endif
}
const int all_lanes = (1 << LANES_N) - 1;

// The low 16 bits of each lane of t, which holds them sign-extended already, stored at out.
// Where t holds keys' truncated sums, their quotients by 3 are stored instead.
template <bool third> LANES_FN void put16(int16_t *out, iv t) {
#if defined(__SSE2__)
#if LANES_AVX
    __m128i h = _mm_packs_epi32(bits<__m128i>(low(t)), bits<__m128i>(high(t)));
#else
    __m128i h = _mm_packs_epi32(bits<__m128i>(t), bits<__m128i>(t));
#endif
    // t / 3 truncated, for every 16-bit t: the high half of t x 21846, plus one for negative t.
    if (third)
        h = _mm_sub_epi16(_mm_mulhi_epi16(h, _mm_set1_epi16(21846)), _mm_srai_epi16(h, 15));
    memcpy(out, &h, 2 * LANES_N);
#else
    if (third)
        t = ((t * 21846) >> 16) - (t >> 31);
    for (int l = 0; l < LANES_N; l++)
        out[l] = int16_t(t[l]);
#endif
}

// The low 16 bits of each lane, sign-extended.
LANES_FN iv low16(const iv &t) { return (t << 16) >> 16; }

// fvn, and fvo (16 times each, the record's byte offset in vq), for n vertex numbers; their
// range into fvn_min and fvn_max.
LANES_ENTRY void convert(int32_t n) {
    const iv out = iv{} + INT32_MIN;
    iv mn = iv{}, mx = iv{};
    int32_t k = 0;
    int bad = 0;
    for (; k + LANES_N <= n; k += LANES_N) {
        iv t = trunc_lanes(ld<fv>(fac + k));
        bad |= signs(t == out);  // out of range or NaN; or -2^31, which is in range
        t = low16(t);  // as to_int
        put16<false>(fvn + k, t);
        st(fvo + k, t << 4);
        mn = pick(t < mn, t, mn);
        mx = pick(mx < t, t, mx);
    }
    int32_t lo = 0, hi = 0;  // 0 is in range whenever any number is
    for (int l = 0; l < LANES_N; l++) {
        lo = mn[l] < lo ? mn[l] : lo;
        hi = mx[l] > hi ? mx[l] : hi;
    }
    // All again one by one where a number left the 32-bit range; the numbers left over.
    for (int32_t j = bad ? 0 : k; j < n; j++) {
        fvn[j] = to_int(fac[j]);
        fvo[j] = 16 * fvn[j];
        lo = fvn[j] < lo ? fvn[j] : lo;
        hi = fvn[j] > hi ? fvn[j] : hi;
    }
    fvn_min = int16_t(lo);
    fvn_max = int16_t(hi);
}

// vq for vertices 0 ... n - 1. The screen corner is x + 160 and 100 - y, each rounded to
// float and then truncated to 16 bits; the float sum of two floats is their double sum
// rounded to float (53 bits hold more than twice float's 24 and two more).
LANES_ENTRY void verts(int32_t n) {
    const fv c160 = fv{} + 160.0f, c100 = fv{} + 100.0f;
    const iv out = iv{} + INT32_MIN;
    int32_t k = 0;
    int bad = 0;
    for (; k + LANES_N <= n; k += LANES_N) {
        fv x, y, z;
        load3(ver + 3 * k, x, y, z);
        iv cx = trunc_lanes(x + c160), cy = trunc_lanes(c100 - y);
        bad |= signs((cx == out) | (cy == out));  // out of range or NaN (or -2^31)
        fv w = bits<fv>((cx & 0xffff) | (cy << 16));
        transpose(x, y, z, w);
        store_rows(vq + 4 * k, x, y, z, w);
    }
    // All again one by one where a corner left the 32-bit range; the vertices left over.
    for (int32_t j = bad ? 0 : k; j < n; j++) {
        const float *v = ver + 3 * j;
        uint32_t s = corner_of(v[0], v[1]);
        float w;
        memcpy(&w, &s, 4);
        float r[4] = {v[0], v[1], v[2], w};
        memcpy(vq + 4 * j, r, sizeof r);
    }
}

// The keys of the lanes' faces from their corners' z: the sum in double, truncated to 16
// bits, then / 3. Returns the lanes left to the per-face path: sums out of the 32-bit range
// (or NaN).
LANES_FN int keys(const fv &z0, const fv &z1, const fv &z2, int16_t *out) {
    dh sl = (widen(low(z0)) + widen(low(z1))) + widen(low(z2));
    dh sh = (widen(high(z0)) + widen(high(z1))) + widen(high(z2));
    iv t = cat(trunc_lanes(sl), trunc_lanes(sh));
    put16<true>(out, low16(t));  // the low 16 bits, signed, then / 3
    return signs(t == INT32_MIN);  // (or -2^31, which is in range)
}

// The corners of the lanes' faces from their records in vq, o the faces' fvo: lane l of x[k],
// y[k], z[k] and s[k] holds x, y, z and the screen corner of corner k of face l.
LANES_FN void corners(const int32_t *o, fv *x, fv *y, fv *z, fv *s) {
    const char *vb = reinterpret_cast<const char *>(vq);
#pragma GCC unroll 3
    for (int k = 0; k < 3; k++) {
        // The records of corner k of the faces, transposed.
        const int32_t *c = o + k;
#if LANES_AVX
        x[k] = cat(ld4(vb + c[0]), ld4(vb + c[12]));  // faces l and l + 4 in one register
        y[k] = cat(ld4(vb + c[3]), ld4(vb + c[15]));
        z[k] = cat(ld4(vb + c[6]), ld4(vb + c[18]));
        s[k] = cat(ld4(vb + c[9]), ld4(vb + c[21]));
#else
        x[k] = ld4(vb + c[0]);
        y[k] = ld4(vb + c[3]);
        z[k] = ld4(vb + c[6]);
        s[k] = ld4(vb + c[9]);
#endif
        transpose(x[k], y[k], z[k], s[k]);
    }
}

// The lanes' fills at out: the three screen corners s, the shade -255 z truncated in double
// from the normal's z q2, and whether the face faces the viewer.
LANES_FN void fills(const fv &q2, fv *s, fillrec *out) {
    const dh m255 = dh{} - 255.0;
    iv front = q2 < 0.0f;  // false for NaN
    iv col = cat(trunc_lanes(widen(low(q2)) * m255), trunc_lanes(widen(high(q2)) * m255));
    fv w = bits<fv>((col | 0x100) & front & 0x1ff);  // no shade where not facing
    transpose(s[0], s[1], s[2], w);
    store_rows(out, s[0], s[1], s[2], w);
}

// Normals, keys and fills of faces 0 ... n - 1 but the last n % LANES_N, which it returns
// the first of. Lanes that need the per-face path (squares out of float's normal range, a
// key sum that may leave the 32-bit range) are noted in redo and taken after the loop.
LANES_ENTRY int32_t faces(int32_t n) {
    const iv tiny = iv{} + 0x20000000, absm = iv{} + 0x7fffffff, one = iv{} + 0x3f800000;  // 2^-63, |x|, 1.0f
    const fv inf = fv{} + __builtin_inff();
    int32_t f = 0;
    bool any = false;
    for (; f + LANES_N <= n; f += LANES_N) {
        fv x[3], y[3], z[3], s[3];
        corners(fvo + 3 * f, x, y, z, s);
        int r = keys(z[0], z[1], z[2], face_key + f);
        fv a0 = x[1] - x[0], a1 = y[1] - y[0], a2 = z[1] - z[0];
        fv b0 = x[2] - x[0], b1 = y[2] - y[0], b2 = z[2] - z[0];
        fv n0 = a1 * b2 - a2 * b1;
        fv n1 = -a0 * b2 + a2 * b0;
        fv n2 = a0 * b1 - a1 * b0;
        fv sq = n0 * n0 + n1 * n1;
        sq = sq + n2 * n2;
        fv m = root(sq);  // the float root, which is lnt's double root rounded to float
        // Lanes the per-face path must take: zero, infinite or NaN length (a NaN's bits then
        // come from the same scalar steps), or a component whose square falls below the
        // normal range.
        iv c0 = bits<iv>(n0) & absm, c1 = bits<iv>(n1) & absm, c2 = bits<iv>(n2) & absm;
        iv odd = ~((m > 0.0f) & (m < inf)) | ((c0 < tiny) & (c0 != 0)) | ((c1 < tiny) & (c1 != 0)) |
                 ((c2 < tiny) & (c2 != 0));
        m = pick(odd, bits<fv>(one), m);
        fv q0 = n0 / m, q1 = n1 / m, q2 = n2 / m;
        store3(nrm + 3 * f, q0, q1, q2);
        r |= signs(odd);
        redo[f / LANES_N] = uint8_t(r);
        any |= r != 0;
        fills(q2, s, face_fill + f);
    }
    if (any)
        for (int32_t g = 0; g < f / LANES_N; g++)
            for (int l = 0; l < LANES_N; l++)
                if (redo[g] >> l & 1) {
                    int32_t e = LANES_N * g + l;
                    face_normal(fvn[3 * e], fvn[3 * e + 1], fvn[3 * e + 2], nrm + 3 * e);
                    face_prep(e);
                }
    return f;
}

#undef LANES_N
