// SPDX-License-Identifier: Apache-2.0
// 4-D vectors and matrices: index folding, the Leibniz determinant, the threshold-guarded
// inverse, the two division forms, products, vector functions, and the whole operation
// set inside a kernel.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <initializer_list>
#include <type_traits>

#include <ruduravu3/cuvec4f.hpp>

#include "vecfamily_checks.hpp"

namespace {

using dudezoz::cumat4f;
using dudezoz::cuvec4f;
using dudezoz::finf;
using namespace vecfamily_checks;

TEST(Cumat4f, ConstOperandsAndScalarFirstProductsGiveTheMembersBits) {
  expect_const_operands_match_members<cumat4f, cuvec4f>();
}

// The free functions take const operands and temporaries too, with the same results as
// with non-const references.
TEST(Cuvec4f, FreeFunctionsGiveTheSameBitsForConstOperands) {
  const cuvec4f cases[][2] = {
      {{1.0f, -2.0f, 0.5f, 3.0f}, {0.25f, 4.0f, -1.0f, 2.0f}},
      {{0.0f, -0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f, 0.0f}},
      {{1e-30f, 2e-30f, -1e-30f, 0.0f}, {3e30f, 1e30f, 0.0f, -2e30f}},
      {{NAN, 1.0f, 2.0f, 3.0f}, {INFINITY, 1.0f, 0.0f, 0.0f}},
  };
  for (const auto& c : cases) {
    cuvec4f a = c[0], b = c[1];
    const float dot = dudezoz::cuvec4f_dot(a, b), norm = dudezoz::cuvec4f_norm(a);
    const cuvec4f normalized = dudezoz::cuvec4f_normalize(a), projected = dudezoz::cuvec4f_proj(a, b);
    const float const_dot = dudezoz::cuvec4f_dot(c[0], c[1]), const_norm = dudezoz::cuvec4f_norm(c[0]);
    const cuvec4f const_normalized = dudezoz::cuvec4f_normalize(cuvec4f(c[0]));
    const cuvec4f const_projected = dudezoz::cuvec4f_proj(c[0], c[1]);
    EXPECT_TRUE(test_support::same_value(dot, const_dot));
    EXPECT_TRUE(test_support::same_value(norm, const_norm));
    for (int k = 0; k < 4; ++k) {
      EXPECT_TRUE(test_support::same_value(normalized[k], const_normalized[k]));
      EXPECT_TRUE(test_support::same_value(projected[k], const_projected[k]));
    }
  }
}

cumat4f from_rows(std::initializer_list<float> row_major) {
  cumat4f m;
  int k = 0;
  for (float e : row_major) {
    m.dat[k / 4 + 4 * (k % 4)] = e;
    ++k;
  }
  return m;
}

cumat4f diagonal(float a, float b, float c, float d) {
  return cumat4f(a, 0, 0, 0, 0, b, 0, 0, 0, 0, c, 0, 0, 0, 0, d);
}

void expect_matrix(const cumat4f& got, const cumat4f& want, float tol = 0.0f) {
  for (int k = 0; k < 16; ++k) {
    EXPECT_NEAR(got.dat[k], want.dat[k], tol) << "element " << k % 4 << "," << k / 4;
  }
}

void expect_all(const cumat4f& m, float v) {
  for (float e : m.dat) EXPECT_EQ(e, v);
}

void expect_vec(const cuvec4f& v, float x, float y, float z, float w, float tol = 0.0f) {
  EXPECT_NEAR(v.x, x, tol);
  EXPECT_NEAR(v.y, y, tol);
  EXPECT_NEAR(v.z, z, tol);
  EXPECT_NEAR(v.w, w, tol);
}

const cumat4f one_to_sixteen(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);

TEST(Cuvec4f, IndexSelectsComponentsAndFallsBackToX) {
  struct Case {
    int k;
    float expected;
  };
  const cuvec4f v(1.0f, 2.0f, 3.0f, 4.0f);
  for (Case c : {Case{0, 1.0f}, {1, 2.0f}, {2, 3.0f}, {3, 4.0f}, {4, 1.0f}, {-1, 1.0f}}) {
    EXPECT_EQ(v[c.k], c.expected) << "index " << c.k;
  }
}

TEST(Cumat4f, ConstructorsAgreeOnColumnMajorStorage) {
  const float storage[] = {1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 4, 8, 12, 16};
  for (int k = 0; k < 16; ++k) EXPECT_EQ(one_to_sixteen.dat[k], storage[k]) << k;
  expect_matrix(cumat4f(storage), one_to_sixteen);
  EXPECT_EQ(one_to_sixteen(0, 1), 2.0f);
  EXPECT_EQ(one_to_sixteen(3, 2), 15.0f);
}

TEST(Cumat4f, IndexPairIsFoldedBeforeTheRangeCheck) {
  struct Pair {
    int i, j;
    int flat;  // index into dat that the pair must select
  };
  cumat4f m = one_to_sixteen;
  const Pair pairs[] = {
      {0, 1, 4},  {3, 3, 15}, {4, 0, 4},   {-1, 1, 3},  {7, 2, 15},  // folded into range
      {1, 4, 0},  {16, 0, 0}, {0, -1, 0},  {-1, 0, 0},               // folded out of range
      {1, 1 << 30, 0}, {INT_MAX, INT_MAX, 0}, {INT_MIN, INT_MIN, 0},  // would overflow 32 bits
  };
  for (const Pair& p : pairs) {
    EXPECT_EQ(&m(p.i, p.j), &m.dat[p.flat]) << p.i << "," << p.j;
    EXPECT_EQ(&m.at(p.i, p.j), &m.dat[p.flat]) << p.i << "," << p.j;
  }
  for (int k : {16, -1, INT_MIN}) EXPECT_EQ(&m[k], &m.dat[0]) << "flat index " << k;
  EXPECT_EQ(m[7], 14.0f);
}

TEST(Cumat4f, LeibnizDeterminant) {
  struct Case {
    const char* what;
    cumat4f m;
    float det;
  };
  const Case cases[] = {
      {"1 ... 16", one_to_sixteen, 0.0f},
      {"identity", diagonal(1, 1, 1, 1), 1.0f},
      {"diag(2)", diagonal(2, 2, 2, 2), 16.0f},
      {"row swap", from_rows({0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}), -1.0f},
      {"integers", from_rows({2, 0, 1, 3, 1, 4, 0, 2, 0, 1, 5, 1, 3, 2, 1, 6}), 53.0f},
  };
  for (Case c : cases) EXPECT_EQ(c.m.det(), c.det) << c.what;
}

TEST(Cumat4f, InverseOfRegularMatrices) {
  expect_matrix(diagonal(1, 1, 1, 1).inverse(), diagonal(1, 1, 1, 1));
  expect_matrix(diagonal(2, 2, 2, 2).inverse(), diagonal(0.5f, 0.5f, 0.5f, 0.5f));
  cumat4f swap = from_rows({0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  expect_matrix(swap.inverse(), swap);
  expect_matrix(diagonal(0.1f, 0.1f, 0.1f, 0.1f).inverse(), diagonal(10, 10, 10, 10), 1e-4f);

  cumat4f m = from_rows({2, 0, 1, 3, 1, 4, 0, 2, 0, 1, 5, 1, 3, 2, 1, 6});
  cumat4f inv = m.inverse();
  expect_matrix(inv * m, diagonal(1, 1, 1, 1), 1e-6f);
  expect_inverse_gives_identity<4>(m, 1e-6f);
  expect_matrix(m, from_rows({2, 0, 1, 3, 1, 4, 0, 2, 0, 1, 5, 1, 3, 2, 1, 6}));
}

TEST(Cumat4f, DeterminantsWithinTheAbsoluteThresholdAreSingular) {
  const float at_threshold = 1e-7f;  // 1.00000001e-7, just above 1e-7 in double
  const float below = std::nextafter(at_threshold, 0.0f);
  struct Case {
    const char* what;
    cumat4f m;
    bool singular;
  };
  const Case cases[] = {
      {"1 ... 16", one_to_sixteen, true},
      {"0.01 I, det 1e-8", diagonal(0.01f, 0.01f, 0.01f, 0.01f), true},
      {"det = float nearest 1e-7", diagonal(at_threshold, 1, 1, 1), false},
      {"det = next float below", diagonal(below, 1, 1, 1), true},
      {"det = -(float nearest 1e-7)", diagonal(-at_threshold, 1, 1, 1), false},
      {"det = -(next float below)", diagonal(-below, 1, 1, 1), true},
      {"NaN determinant", diagonal(std::nanf(""), 1, 1, 1), true},
      {"ill-conditioned, det 1", from_rows({1e4f, 0, 0, 0, 0, 1e-4f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}), false},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.what);
    const cumat4f inv = c.m.inverse();
    if (c.singular) {
      expect_all(inv, finf);
    } else {
      for (float e : inv.dat) EXPECT_TRUE(std::isfinite(e));
    }
  }
  EXPECT_FLOAT_EQ(diagonal(at_threshold, 1, 1, 1).inverse()(0, 0), 1e7f);
}

TEST(Cumat4f, DivisionIsTrueWhileCompoundDivisionUsesAReciprocal) {
  cumat4f fives;
  for (float& e : fives.dat) e = 5.0f;
  expect_all(fives / 3.0f, 1.6666666f);
  cumat4f compound = fives;
  compound /= 3.0f;
  expect_all(compound, 1.6666667f);

  cumat4f z = diagonal(2, 2, 2, 2);
  const cumat4f q = z / 0.0f;
  cumat4f cq = z;
  cq /= -0.0f;
  EXPECT_EQ(q(0, 0), finf);
  EXPECT_TRUE(std::isnan(q(0, 1)));
  EXPECT_EQ(cq(0, 0), -finf);
  EXPECT_TRUE(std::isnan(cq(0, 1)));
}

TEST(Cumat4f, ElementWiseArithmeticAndProducts) {
  cumat4f a = from_rows({2, 0, 1, 3, 1, 4, 0, 2, 0, 1, 5, 1, 3, 2, 1, 6});
  cumat4f b = from_rows({1, 2, 0, -1, 0, 1, 3, 2, 2, -1, 1, 0, 1, 0, 2, 1});
  expect_matrix(a + b, from_rows({3, 2, 1, 2, 1, 5, 3, 4, 2, 0, 6, 1, 4, 2, 3, 7}));
  expect_matrix(a - b, from_rows({1, -2, 1, 4, 1, 3, -3, 0, -2, 2, 4, 1, 2, 2, -1, 5}));
  expect_matrix(a * 0.5f, from_rows({1, 0, 0.5f, 1.5f, 0.5f, 2, 0, 1, 0, 0.5f, 2.5f, 0.5f, 1.5f, 1, 0.5f, 3}));
  expect_matrix(a.transpose(), from_rows({2, 1, 0, 3, 0, 4, 1, 2, 1, 0, 5, 1, 3, 2, 1, 6}));

  const cumat4f ab = from_rows({7, 3, 7, 1, 3, 6, 16, 9, 11, -4, 10, 3, 11, 7, 19, 7});
  expect_matrix(a * b, ab);
  cumat4f c = a;
  c *= b;
  expect_matrix(c, ab);
  cumat4f sq = a;
  sq *= sq;
  expect_matrix(sq, from_rows({13, 7, 10, 25, 12, 20, 3, 23, 4, 11, 26, 13, 26, 21, 14, 50}));
  c = a;
  c += b;
  c -= a;
  c *= 2.0f;
  expect_matrix(c, b * 2.0f);
  expect_vec(a * cuvec4f(1.0f, -1.0f, 2.0f, 0.5f), 5.5f, -2.0f, 9.5f, 6.0f);
}

TEST(Cuvec4f, ArithmeticNormalizeAndProjection) {
  using namespace dudezoz;
  cuvec4f a(1.0f, -2.0f, 0.5f, 4.0f);
  const cuvec4f b(3.0f, 1.0f, -1.0f, 2.0f);
  expect_vec(a + b, 4.0f, -1.0f, -0.5f, 6.0f);
  expect_vec(a - b, -2.0f, -3.0f, 1.5f, 2.0f);
  expect_vec(a * 2.0f, 2.0f, -4.0f, 1.0f, 8.0f);
  cuvec4f third = a / 3.0f;
  EXPECT_EQ(third.y, -2.0f / 3.0f);
  cuvec4f c = a;
  c += b;
  c -= a;
  c *= 2.0f;
  c /= 4.0f;
  expect_vec(c, 1.5f, 0.5f, -0.5f, 1.0f);

  cuvec4f bb = b;
  EXPECT_EQ(cuvec4f_dot(a, bb), 8.5f);
  cuvec4f five(1.0f, 2.0f, 2.0f, 4.0f);
  EXPECT_EQ(cuvec4f_norm(five), 5.0f);
  cuvec4f zero, two(2.0f, 0.0f, 0.0f, 0.0f), with_nan(std::nanf(""), 0.0f, 0.0f, 0.0f);
  expect_vec(cuvec4f_normalize(zero), 0.0f, 0.0f, 0.0f, 0.0f);
  expect_vec(cuvec4f_normalize(two), 1.0f, 0.0f, 0.0f, 0.0f);
  expect_vec(cuvec4f_normalize(with_nan), 0.0f, 0.0f, 0.0f, 0.0f);
  cuvec4f p(1.0f, 2.0f, 3.0f, 4.0f), along_w(0.0f, 0.0f, 0.0f, 9.0f);
  expect_vec(cuvec4f_proj(p, along_w), 0.0f, 0.0f, 0.0f, 4.0f);
  expect_vec(cuvec4f_proj(p, zero), 0.0f, 0.0f, 0.0f, 0.0f);
  expect_vec(p, 1.0f, 2.0f, 3.0f, 4.0f);
}

TEST(Cuvec4f, UnaryMinusFlipsZeroSigns) {
  const cuvec4f n = -cuvec4f(0.0f, -0.0f, 1.0f, 0.0f);
  EXPECT_TRUE(is_negative_zero(n.x));
  EXPECT_TRUE(is_positive_zero(n.y));
  EXPECT_EQ(n.z, -1.0f);
  EXPECT_TRUE(is_negative_zero(n.w));
  for (float e : (-cumat4f()).dat) EXPECT_TRUE(is_negative_zero(e));
  expect_matrix(-one_to_sixteen, cumat4f(one_to_sixteen) * -1.0f);
}

TEST(Cumat4f, AgreesWithDoublePrecisionOnRandomMatrices) {
  differential_against_double<4, cumat4f, cuvec4f>(4u);
}

// Calls every operation of the family, so that the CUDA build proves each one is
// device-callable; the host and kernel results are then compared.
VORCU_HD int exercise_4d(float* out) {
  using namespace dudezoz;
  sink s{out};
  cuvec4f a(1.5f, -2.0f, 0.75f, 3.0f);
  cuvec4f b(0.25f, 3.0f, -1.0f, 0.5f);
  exercise_vector_members(s, a, b);
  s.put(a[3]);
  s.put(-a);
  s.put(cuvec4f_dot(a, b));
  s.put(cuvec4f_norm(a));
  s.put(cuvec4f_normalize(a));
  s.put(cuvec4f_proj(a, b));

  float p[16];
  for (int k = 0; k < 16; ++k) p[k] = 0.25f * float((k * 7) % 11) - 1.0f + (k % 5 == 0 ? 4.0f : 0.0f);
  cumat4f m(2.0f, 1.0f, -1.0f, 0.5f, 3.0f, 0.5f, 2.0f, 1.0f, -1.0f, 1.0f, 4.0f, 0.0f, 1.0f, -2.0f, 0.5f, 3.0f);
  const cumat4f mp(p);
  exercise_matrix_members(s, m, mp, a);
  s.put(m(2, 3));
  s.put(mp(3, 1));
  s.put(mp.at(4, 0));
  s.put(mp[15]);
  return s.n;
}

VORCU_KERNEL void exercise_4d_kf(float* out) { exercise_4d(out); }

TEST(Cuvec4f, EveryOperationRunsInAKernel) {
  REQUIRE_DEVICE();
  expect_device_matches_host(exercise_4d_kf, exercise_4d);
}

}  // namespace
