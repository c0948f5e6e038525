// Four floats worked on at once, for the cloth solver's inner loops: SSE2 where the target has it
// (every x86-64), plain arrays elsewhere, so the loops read the same either way.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kv::cloth::lanes {

#if defined(__SSE2__)

// Packs four floats into one value and does arithmetic on the lanes in parallel. Data comes in
// through a plain, strided, indexed or de-interleaving load, passes through the operators lane by
// lane, and goes back through the matching store; lane i keeps the same meaning throughout. Two
// branches define the same set of operations, one on an SSE2 register and one on a float array, so
// a change to one needs its twin in the other. The type of v differs between them, so code that
// reads v directly builds for only one.
struct F4 {
  __m128 v;
};
inline F4 Splat(float x) {
  return {_mm_set1_ps(x)};
}
inline F4 Load(const float* p) {
  return {_mm_loadu_ps(p)};
}
inline void Store(float* p, F4 a) {
  _mm_storeu_ps(p, a.v);
}
inline F4 operator+(F4 a, F4 b) {
  return {_mm_add_ps(a.v, b.v)};
}
inline F4 operator-(F4 a, F4 b) {
  return {_mm_sub_ps(a.v, b.v)};
}
inline F4 operator*(F4 a, F4 b) {
  return {_mm_mul_ps(a.v, b.v)};
}
inline F4 operator/(F4 a, F4 b) {
  // No lane is checked: by default a zero divisor yields infinity, or NaN for 0/0, and the other
  // lanes carry on unaffected.
  return {_mm_div_ps(a.v, b.v)};
}
inline F4 Sqrt(F4 a) {
  return {_mm_sqrt_ps(a.v)};
}
inline F4 Gather(const float* base, const int32_t* index) {
  // _mm_set_ps takes the highest lane first, so the indices run backwards here to put
  // base[index[0]] in lane 0. Indices count floats, not bytes, and are not bounds-checked.
  return {_mm_set_ps(base[index[3]], base[index[2]], base[index[1]], base[index[0]])};
}
// p[0], p[stride], p[2 stride], p[3 stride]: four chains side by side in memory that is not.
inline F4 LoadStrided(const float* p, int stride) {
  return {_mm_set_ps(p[3 * stride], p[2 * stride], p[stride], p[0])};
}
inline void StoreStrided(float* p, int stride, F4 a) {
  // _mm_store_ps needs a 16-byte aligned address, hence the alignas; Load and Store use the
  // unaligned forms and accept any float pointer.
  alignas(16) float v[4];
  _mm_store_ps(v, a.v);
  p[0] = v[0];
  p[stride] = v[1];
  p[2 * stride] = v[2];
  p[3 * stride] = v[3];
}
inline F4 Max(F4 a, F4 b) {
  // Operand order matters for NaN: if either lane is NaN, the SSE instruction returns the one from
  // b. Min behaves the same way.
  return {_mm_max_ps(a.v, b.v)};
}
inline F4 Min(F4 a, F4 b) {
  return {_mm_min_ps(a.v, b.v)};
}
// a where a > b and c > d, else 0.
inline F4 KeepWhereBothGreater(F4 a, F4 x, F4 lx, F4 y, F4 ly) {
  // Each comparison gives all ones or all zeros per lane, and ANDing that mask with a keeps its
  // bits or clears them to +0. The tests are strict, so x equal to lx gives 0, as does a NaN in
  // either comparison.
  return {_mm_and_ps(a.v, _mm_and_ps(_mm_cmpgt_ps(x.v, lx.v), _mm_cmpgt_ps(y.v, ly.v)))};
}
// Splits eight consecutive floats into the four that start links and the four they end at, for
// links to the next particle (stride 1: 0-1, 2-3, 4-5, 6-7) or the one after (stride 2: 0-2, 1-3,
// 4-6, 5-7); Join puts them back.
template <int kStride>
inline void Split(const float* p, F4& a, F4& b) {
  // Both halves are read before a or b is written. The shuffles take two lanes from lo, then two
  // from hi; for stride 2, a gets 0, 1, 4, 5 and b gets 2, 3, 6, 7.
  const __m128 lo = _mm_loadu_ps(p), hi = _mm_loadu_ps(p + 4);
  if constexpr (kStride == 1) {
    a.v = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
    b.v = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
  } else {
    a.v = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(1, 0, 1, 0));
    b.v = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 2, 3, 2));
  }
}
template <int kStride>
inline void Join(float* p, F4 a, F4 b) {
  if constexpr (kStride == 1) {
    _mm_storeu_ps(p, _mm_unpacklo_ps(a.v, b.v));
    _mm_storeu_ps(p + 4, _mm_unpackhi_ps(a.v, b.v));
  } else {
    _mm_storeu_ps(p, _mm_shuffle_ps(a.v, b.v, _MM_SHUFFLE(1, 0, 1, 0)));
    _mm_storeu_ps(p + 4, _mm_shuffle_ps(a.v, b.v, _MM_SHUFFLE(3, 2, 3, 2)));
  }
}

// Splits twelve consecutive floats into three fours by their place in each three (0, 3, 6, 9; 1, 4,
// 7, 10; 2, 5, 8, 11): four lines of three particles along a row, side by side; Join3 puts them back.
inline void Split3(const float* p, F4& a, F4& b, F4& c) {
  const __m128 u = _mm_loadu_ps(p), v = _mm_loadu_ps(p + 4), w = _mm_loadu_ps(p + 8);
  // One shuffle can take only two lanes from each source, so the inner pair gathers the wanted
  // floats in doubled slots and the outer one keeps slots 0 and 2. For a: 0, 0, 3, 3 and 6, 6, 9,
  // 9 become 0, 3, 6, 9.
  a.v = _mm_shuffle_ps(_mm_shuffle_ps(u, u, _MM_SHUFFLE(3, 3, 0, 0)),
                       _mm_shuffle_ps(v, w, _MM_SHUFFLE(1, 1, 2, 2)), _MM_SHUFFLE(2, 0, 2, 0));
  b.v = _mm_shuffle_ps(_mm_shuffle_ps(u, v, _MM_SHUFFLE(0, 0, 1, 1)),
                       _mm_shuffle_ps(v, w, _MM_SHUFFLE(2, 2, 3, 3)), _MM_SHUFFLE(2, 0, 2, 0));
  c.v = _mm_shuffle_ps(_mm_shuffle_ps(u, v, _MM_SHUFFLE(1, 1, 2, 2)),
                       _mm_shuffle_ps(w, w, _MM_SHUFFLE(3, 3, 0, 0)), _MM_SHUFFLE(2, 0, 2, 0));
}
inline void Join3(float* p, F4 a, F4 b, F4 c) {
  // Same doubled-slot method in reverse: a0, a0, b0, b0 and c0, c0, a1, a1 become a0, b0, c0, a1.
  // The next two stores continue the sequence from b1 to c3.
  _mm_storeu_ps(p,
                _mm_shuffle_ps(_mm_shuffle_ps(a.v, b.v, _MM_SHUFFLE(0, 0, 0, 0)),
                               _mm_shuffle_ps(c.v, a.v, _MM_SHUFFLE(1, 1, 0, 0)), _MM_SHUFFLE(2, 0, 2, 0)));
  _mm_storeu_ps(p + 4,
                _mm_shuffle_ps(_mm_shuffle_ps(b.v, c.v, _MM_SHUFFLE(1, 1, 1, 1)),
                               _mm_shuffle_ps(a.v, b.v, _MM_SHUFFLE(2, 2, 2, 2)), _MM_SHUFFLE(2, 0, 2, 0)));
  _mm_storeu_ps(p + 8,
                _mm_shuffle_ps(_mm_shuffle_ps(c.v, a.v, _MM_SHUFFLE(3, 3, 2, 2)),
                               _mm_shuffle_ps(b.v, c.v, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(2, 0, 2, 0)));
}

#else

struct F4 {
  float v[4];
};
// Exists only in this branch, so code outside it that calls Map would not build with SSE2.
template <class Fn>
inline F4 Map(F4 a, F4 b, Fn fn) {
  return {{fn(a.v[0], b.v[0]), fn(a.v[1], b.v[1]), fn(a.v[2], b.v[2]), fn(a.v[3], b.v[3])}};
}
inline F4 Splat(float x) {
  return {{x, x, x, x}};
}
inline F4 Load(const float* p) {
  return {{p[0], p[1], p[2], p[3]}};
}
inline void Store(float* p, F4 a) {
  std::copy(a.v, a.v + 4, p);
}
inline F4 operator+(F4 a, F4 b) {
  return Map(a, b, [](float x, float y) { return x + y; });
}
inline F4 operator-(F4 a, F4 b) {
  return Map(a, b, [](float x, float y) { return x - y; });
}
inline F4 operator*(F4 a, F4 b) {
  return Map(a, b, [](float x, float y) { return x * y; });
}
inline F4 operator/(F4 a, F4 b) {
  return Map(a, b, [](float x, float y) { return x / y; });
}
inline F4 Sqrt(F4 a) {
  return {{std::sqrt(a.v[0]), std::sqrt(a.v[1]), std::sqrt(a.v[2]), std::sqrt(a.v[3])}};
}
inline F4 Gather(const float* base, const int32_t* index) {
  return {{base[index[0]], base[index[1]], base[index[2]], base[index[3]]}};
}
inline F4 LoadStrided(const float* p, int stride) {
  return {{p[0], p[stride], p[2 * stride], p[3 * stride]}};
}
inline void StoreStrided(float* p, int stride, F4 a) {
  for (int i = 0; i < 4; ++i) p[i * stride] = a.v[i];
}
inline F4 Max(F4 a, F4 b) {
  // With a NaN in either lane std::max returns its first argument, so here the result comes from
  // a.
  return Map(a, b, [](float x, float y) { return std::max(x, y); });
}
inline F4 Min(F4 a, F4 b) {
  return Map(a, b, [](float x, float y) { return std::min(x, y); });
}
inline F4 KeepWhereBothGreater(F4 a, F4 x, F4 lx, F4 y, F4 ly) {
  F4 out;
  for (int i = 0; i < 4; ++i) out.v[i] = (x.v[i] > lx.v[i] && y.v[i] > ly.v[i]) ? a.v[i] : 0.f;
  return out;
}
template <int kStride>
inline void Split(const float* p, F4& a, F4& b) {
  // Row kStride - 1 lists where each link starts, and its end lies kStride further on: for stride
  // 2, lane 2 takes p[4] and p[6]. Only strides 1 and 2 have a row.
  constexpr int kA[2][4] = {{0, 2, 4, 6}, {0, 1, 4, 5}};
  for (int i = 0; i < 4; ++i) {
    a.v[i] = p[kA[kStride - 1][i]];
    b.v[i] = p[kA[kStride - 1][i] + kStride];
  }
}
template <int kStride>
inline void Join(float* p, F4 a, F4 b) {
  // Must stay identical to the table in Split, or a Split followed by Join would move particles to
  // other places.
  constexpr int kA[2][4] = {{0, 2, 4, 6}, {0, 1, 4, 5}};
  for (int i = 0; i < 4; ++i) {
    p[kA[kStride - 1][i]] = a.v[i];
    p[kA[kStride - 1][i] + kStride] = b.v[i];
  }
}

inline void Split3(const float* p, F4& a, F4& b, F4& c) {
  for (int i = 0; i < 4; ++i) {
    a.v[i] = p[3 * i];
    b.v[i] = p[3 * i + 1];
    c.v[i] = p[3 * i + 2];
  }
}
inline void Join3(float* p, F4 a, F4 b, F4 c) {
  for (int i = 0; i < 4; ++i) {
    p[3 * i] = a.v[i];
    p[3 * i + 1] = b.v[i];
    p[3 * i + 2] = c.v[i];
  }
}

#endif

}  // namespace kv::cloth::lanes
