// SPDX-License-Identifier: Apache-2.0
#pragma once
// Shared by the vector and matrix tests: a double-precision reference for determinants,
// inverses and products, random well-conditioned matrices, and a runner that evaluates
// one "exercise everything" function on the host and inside a kernel.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <type_traits>
#include <utility>

#include <ruduravu3/cuvec2f.hpp>

#include "support/capture.hpp"
#include "support/same_value.hpp"

namespace vecfamily_checks {

/// Column-major double matrix of order N, the layout of the float types' `dat`.
template <int N>
using dmat = std::array<double, N * N>;

template <int N, class M>
dmat<N> widen(const M& m) {
  dmat<N> r;
  for (int k = 0; k < N * N; ++k) r[k] = m.dat[k];
  return r;
}

/// Determinant and inverse by Gauss-Jordan elimination with partial pivoting.
template <int N>
std::pair<double, dmat<N>> det_and_inverse(dmat<N> a) {
  dmat<N> inv{};
  for (int k = 0; k < N; ++k) inv[k + N * k] = 1.0;
  double det = 1.0;
  for (int c = 0; c < N; ++c) {
    int p = c;
    for (int i = c + 1; i < N; ++i)
      if (std::fabs(a[i + N * c]) > std::fabs(a[p + N * c])) p = i;
    if (p != c) {
      det = -det;
      for (int j = 0; j < N; ++j) {
        std::swap(a[c + N * j], a[p + N * j]);
        std::swap(inv[c + N * j], inv[p + N * j]);
      }
    }
    const double pivot = a[c + N * c];
    det *= pivot;
    for (int j = 0; j < N; ++j) {
      a[c + N * j] /= pivot;
      inv[c + N * j] /= pivot;
    }
    for (int i = 0; i < N; ++i) {
      if (i == c) continue;
      const double f = a[i + N * c];
      for (int j = 0; j < N; ++j) {
        a[i + N * j] -= f * a[c + N * j];
        inv[i + N * j] -= f * inv[c + N * j];
      }
    }
  }
  return {det, inv};
}

/// Random matrix with entries in [-1, 1] plus N on the diagonal: strictly diagonally
/// dominant, so its condition number stays small.
template <int N, class M>
M random_well_conditioned(std::mt19937& rng) {
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  M m;
  for (int k = 0; k < N * N; ++k) m.dat[k] = u(rng) + (k % (N + 1) == 0 ? float(N) : 0.0f);
  return m;
}

/// Checks the float det, inverse, matrix product and matrix-vector product of random
/// well-conditioned matrices against the double reference. Tolerances: det and inverse
/// within 1e-5 relative to the largest reference magnitude; each product element within
/// 2*N*FLT_EPSILON times the sum of the magnitudes of its terms (the rounding bound).
template <int N, class M, class V>
void differential_against_double(unsigned seed) {
  std::mt19937 rng(seed);
  for (int trial = 0; trial < 200; ++trial) {
    SCOPED_TRACE(trial);
    M a = random_well_conditioned<N, M>(rng);
    M b = random_well_conditioned<N, M>(rng);
    const auto [det, inv] = det_and_inverse<N>(widen<N>(a));
    EXPECT_NEAR(a.det(), det, 1e-5 * std::fabs(det));

    const M fi = a.inverse();
    double largest = 0.0;
    for (double e : inv) largest = std::max(largest, std::fabs(e));
    for (int k = 0; k < N * N; ++k) EXPECT_NEAR(fi.dat[k], inv[k], 1e-5 * largest) << "element " << k;

    const M ab = a * b;
    for (int i = 0; i < N; ++i)
      for (int j = 0; j < N; ++j) {
        double exact = 0.0, magnitude = 0.0;
        for (int k = 0; k < N; ++k) {
          exact += double(a.dat[i + N * k]) * b.dat[k + N * j];
          magnitude += std::fabs(double(a.dat[i + N * k]) * b.dat[k + N * j]);
        }
        EXPECT_NEAR(ab.dat[i + N * j], exact, 2 * N * FLT_EPSILON * magnitude) << i << "," << j;
      }

    V v;
    for (int k = 0; k < N; ++k) v[k] = b.dat[k];
    const V av = a * v;
    for (int i = 0; i < N; ++i) {
      double exact = 0.0, magnitude = 0.0;
      for (int k = 0; k < N; ++k) {
        exact += double(a.dat[i + N * k]) * v[k];
        magnitude += std::fabs(double(a.dat[i + N * k]) * v[k]);
      }
      EXPECT_NEAR(av[i], exact, 2 * N * FLT_EPSILON * magnitude) << "row " << i;
    }
  }
}

/// Checks that m * inverse is the identity within tol in every element.
template <int N, class M>
void expect_inverse_gives_identity(M m, float tol) {
  M inv = m.inverse();
  const M p = m * inv;
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) EXPECT_NEAR(p.dat[i + N * j], i == j ? 1.0f : 0.0f, tol) << i << "," << j;
}

/// Appends floats and whole vectors or matrices to an output buffer.
struct sink {
  float* out;
  int n = 0;
  VORCU_HD void put(float v) { out[n++] = v; }
  template <class T>
  VORCU_HD void put(const T& t) {
    for (int k = 0; k < dudezoz::vecfamily::float_count<T>; ++k) put(t[k]);
  }
};

/// Puts the results of the members every vector family has: the index operators and the
/// element-wise operators with their compound forms.
template <class V>
VORCU_HD void exercise_vector_members(sink& s, V a, const V& b) {
  s.put(a[1]);
  s.put(b[0]);
  s.put(a + b);
  s.put(a - b);
  s.put(a * 2.0f);
  s.put(a / 3.0f);
  V c = a;
  c += b;
  c -= b;
  c *= 3.0f;
  c /= 7.0f;
  s.put(c);
}

/// Puts the results of the members every matrix family has: the index operators, the
/// element-wise, scalar, vector and matrix products with their compound forms (including
/// n *= n), det, transpose, inverse (also of the zero matrix) and unary minus.
template <class M, class V>
VORCU_HD void exercise_matrix_members(sink& s, M m, const M& mp, const V& a) {
  s.put(m[2]);
  s.put(mp[3]);
  s.put(m(1, 0));
  s.put(mp(0, 1));
  s.put(m.at(1, 1));
  s.put(mp.at(1, 0));
  s.put(m + mp);
  s.put(m - mp);
  s.put(m * 2.0f);
  s.put(m / 3.0f);
  s.put(m * a);
  s.put(m * mp);
  M n = m;
  n += mp;
  n -= m;
  n *= 5.0f;
  n /= 3.0f;
  n *= m;
  n *= n;
  s.put(n);
  s.put(m.det());
  s.put(m.transpose());
  s.put(m.inverse());
  s.put(M().inverse());
  s.put(-m);
}

/// Largest number of floats an exercise function writes.
constexpr int exercise_capacity = 512;

/// Runs `kernel` (which calls `exercise` on one thread) and compares what it wrote with
/// `exercise` evaluated on the host. Device code may fuse multiply-adds and uses the
/// device math library, so values agree within 1e-5 relative (absolute below 1), and
/// non-finite values must match in kind.
template <class Exercise>
void expect_device_matches_host(void (*kernel)(float*), Exercise exercise) {
  float host[exercise_capacity];
  const int n = exercise(host);
  ASSERT_LE(n, exercise_capacity);
  float* dev = nullptr;
  ASSERT_EQ(cudaMalloc(&dev, sizeof host), cudaSuccess);
  dudezoz::vorcu_launch(kernel, 1, 1, dev);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  float device[exercise_capacity];
  ASSERT_EQ(cudaMemcpy(device, dev, sizeof device, cudaMemcpyDeviceToHost), cudaSuccess);
  cudaFree(dev);
  for (int k = 0; k < n; ++k) {
    if (std::isfinite(host[k])) {
      EXPECT_NEAR(device[k], host[k], 1e-5f * std::max(1.0f, std::fabs(host[k]))) << "output " << k;
    } else if (std::isnan(host[k])) {
      EXPECT_TRUE(std::isnan(device[k])) << "output " << k;
    } else {
      EXPECT_EQ(device[k], host[k]) << "output " << k;
    }
  }
}

/// Puts every arithmetic result of a matrix family and its vectors, computed with
/// non-const left operands (the members) or const ones (the additional overloads).
template <bool ConstOperands, class M, class V>
void put_arithmetic(sink& s, const M& m, const M& mp, const V& a, const V& b, float k) {
  using LeftM = std::conditional_t<ConstOperands, const M, M>;
  using LeftV = std::conditional_t<ConstOperands, const V, V>;
  LeftM cm = m;
  LeftV ca = a;
  s.put(ca + b);
  s.put(ca - b);
  s.put(ca * k);
  s.put(ca / k);
  s.put(cm + mp);
  s.put(cm - mp);
  s.put(cm * k);
  s.put(cm / k);
  s.put(cm * a);
  s.put(cm * mp);
  s.put(cm.det());
  s.put(cm.transpose());
  s.put(cm.inverse());
}

/// Const left operands give the members' results bit for bit, and so does s * v against
/// v * s, for every operand of `values` (ordinary, signed zeros, infinities, NaN,
/// subnormal floats) in the four operand roles. NaN matches any NaN: its sign and
/// payload follow the order in which the compiler lays out the operands.
template <class M, class V>
void expect_const_operands_match_members() {
  const float values[] = {1.5f, -2.25f, 0.1f, -0.0f, 3e38f, INFINITY, NAN, 1e-40f, 7.0f, -5.5f, 0.0f, 1e-3f};
  constexpr int nv = static_cast<int>(sizeof values / sizeof values[0]);
  constexpr int fm = dudezoz::vecfamily::float_count<M>;
  constexpr int fv = dudezoz::vecfamily::float_count<V>;
  for (int shift = 0; shift < nv; ++shift) {
    auto pick = [&](int k) { return values[(k * 5 + shift) % nv]; };
    M m, mp;
    V a, b;
    for (int k = 0; k < fm; ++k) m[k] = pick(k), mp[k] = pick(k + 3);
    for (int k = 0; k < fv; ++k) a[k] = pick(k + 1), b[k] = pick(k + 7);
    const float k = pick(shift + 2);
    float members[exercise_capacity], overloads[exercise_capacity];
    sink sm{members}, so{overloads};
    put_arithmetic<false>(sm, m, mp, a, b, k);
    put_arithmetic<true>(so, m, mp, a, b, k);
    ASSERT_EQ(sm.n, so.n);
    for (int r = 0; r < sm.n; ++r)
      EXPECT_TRUE(test_support::same_value(members[r], overloads[r])) << "result " << r << ", shift " << shift;
    V va = a;
    M mm = m;
    sink ss{overloads}, sv{members};
    ss.put(k * a);
    ss.put(k * m);
    sv.put(va * k);
    sv.put(mm * k);
    for (int r = 0; r < ss.n; ++r)
      EXPECT_TRUE(test_support::same_value(members[r], overloads[r])) << "s * v result " << r << ", shift " << shift;
  }
}

/// True when v is zero with its sign bit set.
inline bool is_negative_zero(float v) { return v == 0.0f && std::signbit(v); }
/// True when v is zero with its sign bit clear.
inline bool is_positive_zero(float v) { return v == 0.0f && !std::signbit(v); }

}  // namespace vecfamily_checks
