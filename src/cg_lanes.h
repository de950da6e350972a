// Packed arithmetic for the block conjugate gradients: fixed-length column
// loops on vectors of one or two values (GCC and clang vector extensions),
// their loads and stores in double and single precision, the prefetch of
// a row of a group, and the dispatch of a group size to a compile-time one.
#ifndef TARNWICK_CG_LANES_H
#define TARNWICK_CG_LANES_H

#include "sparse_solve.h"

#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarnwick {
namespace packed {

// Most columns in one group (a power of two).
constexpr uword kGroupMax = 16;

// Column loops of fixed length, unrolled so that their values stay in
// registers.
#if defined(__clang__)
#define TW_UNROLL _Pragma("unroll")
#elif defined(__GNUC__)
#define TW_UNROLL _Pragma("GCC unroll 16")
#else
#define TW_UNROLL
#endif

// W consecutive values as one vector (GCC and clang vector extensions), so
// that the column loops below compile to packed arithmetic; a group of G
// columns is handled as G / W such vectors, W = 2 (what every x86-64
// register holds) or 1 for a single column.
template <uword W>
struct Lanes {
  typedef double D __attribute__((vector_size(8 * W)));
  typedef float F __attribute__((vector_size(4 * W)));
};

// A single value is a plain scalar (one-element vectors compile poorly).
template <>
struct Lanes<1> {
  typedef double D;
};

// Value w of a lane vector.
template <typename V>
double lane(const V& v, uword w) {
  return v[w];
}
inline double lane(double v, uword) { return v; }

// A group of G columns as H vectors of W values.
template <uword G>
struct Width {
  static constexpr uword W = G >= 2 ? 2 : 1, H = G / W;
  using D = typename Lanes<W>::D;
};

// The W values from v as a lane vector (floats widened to doubles), and
// back (narrowed to floats).
template <uword W>
typename Lanes<W>::D lanes(const double* v) {
  typename Lanes<W>::D d;
  std::memcpy(&d, v, sizeof d);
  return d;
}

template <uword W>
typename Lanes<W>::D lanes(const float* v) {
  typename Lanes<W>::F f;
  std::memcpy(&f, v, sizeof f);
  return __builtin_convertvector(f, typename Lanes<W>::D);
}

template <uword W>
void store(double* v, const typename Lanes<W>::D& d) {
  std::memcpy(v, &d, sizeof d);
}

template <uword W>
void store(float* v, const typename Lanes<W>::D& d) {
  const typename Lanes<W>::F f =
      __builtin_convertvector(d, typename Lanes<W>::F);
  std::memcpy(v, &f, sizeof f);
}

// A single column: plain conversions.
template <>
inline double lanes<1>(const float* v) {
  return *v;
}

template <>
inline void store<1>(float* v, const double& d) {
  *v = static_cast<float>(d);
}

#if defined(__SSE2__)
// Two floats to two doubles in one instruction (the generic conversion
// above takes them one at a time); the 8 bytes pass through memcpy.
template <>
inline Lanes<2>::D lanes<2>(const float* v) {
  double t;
  std::memcpy(&t, v, sizeof t);
  return _mm_cvtps_pd(_mm_castpd_ps(_mm_set_sd(t)));
}

template <>
inline void store<2>(float* v, const Lanes<2>::D& d) {
  const double t = _mm_cvtsd_f64(_mm_castps_pd(_mm_cvtpd_ps(d)));
  std::memcpy(v, &t, sizeof t);
}
#endif

// Asks for the cache lines of a row of G values (two for 16 doubles).
template <uword G, typename T>
inline void prefetch_row(const T* row) {
  constexpr uword kLine = 64;
  const char* c = reinterpret_cast<const char*>(row);
  TW_UNROLL for (uword b = 0; b < G * sizeof(T); b += kLine) {
    __builtin_prefetch(c + b);
  }
}

// Calls f(std::integral_constant<uword, G>()) for G = g, a power of two up
// to kGroupMax, so that the callee's column loops have a fixed length.
template <typename F>
void with_size(uword g, const F& f) {
  switch (g) {
    case 1: f(std::integral_constant<uword, 1>()); break;
    case 2: f(std::integral_constant<uword, 2>()); break;
    case 4: f(std::integral_constant<uword, 4>()); break;
    case 8: f(std::integral_constant<uword, 8>()); break;
    default: f(std::integral_constant<uword, kGroupMax>());
  }
}

}  // namespace packed
}  // namespace tarnwick

#endif
