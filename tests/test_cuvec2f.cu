// SPDX-License-Identifier: Apache-2.0
// 2-D vectors and matrices: layout and index folding, products, determinant and inverse,
// vector functions, rotations, and the whole operation set inside a kernel.

#include <gtest/gtest.h>

#include <cmath>
#include <type_traits>

#include <ruduravu3/cuvec2f.hpp>

#include "support/capture.hpp"
#include "vecfamily_checks.hpp"

namespace {

using dudezoz::cumat2f;
using dudezoz::cuvec2f;
using dudezoz::finf;
using namespace vecfamily_checks;

// Indexing a const matrix gives read-only elements.
static_assert(std::is_same_v<decltype(std::declval<const cumat2f&>()(0, 0)), const float&>);

TEST(Cumat2f, ConstOperandsAndScalarFirstProductsGiveTheMembersBits) {
  expect_const_operands_match_members<cumat2f, cuvec2f>();
}

void expect_rows(const cumat2f& m, float a, float b, float c, float d) {
  EXPECT_EQ(m(0, 0), a);
  EXPECT_EQ(m(0, 1), b);
  EXPECT_EQ(m(1, 0), c);
  EXPECT_EQ(m(1, 1), d);
}

TEST(Cuvec2f, IndexOneSelectsYAndEveryOtherIndexX) {
  struct Case {
    int k;
    float expected;
  };
  const cuvec2f v(1.0f, 2.0f);
  for (Case c : {Case{0, 1.0f}, {1, 2.0f}, {2, 1.0f}, {-1, 1.0f}, {7, 1.0f}}) {
    EXPECT_EQ(v[c.k], c.expected) << "index " << c.k;
  }
  cuvec2f w(1.0f, 2.0f);
  w[5] = 9.0f;
  EXPECT_EQ(w.x, 9.0f);
  EXPECT_EQ(w.y, 2.0f);
}

TEST(Cumat2f, ElementConstructorReadsRowsAndStoresColumns) {
  const cumat2f m(1.0f, 2.0f, 3.0f, 4.0f);
  const float expected_storage[] = {1.0f, 3.0f, 2.0f, 4.0f};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(m.data()[k], expected_storage[k]) << k;
  expect_rows(cumat2f(expected_storage), 1.0f, 2.0f, 3.0f, 4.0f);
  EXPECT_EQ(m.data(), &m.dat[0]);
}

TEST(Cumat2f, OutOfRangeIndicesSelectElementZeroZero) {
  struct Pair {
    int i, j;
    float expected;
  };
  cumat2f m(1.0f, 2.0f, 3.0f, 4.0f);
  for (Pair p : {Pair{0, 0, 1.0f}, {0, 1, 2.0f}, {1, 0, 3.0f}, {1, 1, 4.0f},
                 {2, 0, 1.0f}, {0, 2, 1.0f}, {-1, 1, 1.0f}, {1, -1, 1.0f}}) {
    EXPECT_EQ(m(p.i, p.j), p.expected) << p.i << "," << p.j;
    EXPECT_EQ(&m.at(p.i, p.j), &m(p.i, p.j));
  }
  struct Flat {
    int k;
    float expected;
  };
  for (Flat f : {Flat{1, 3.0f}, {2, 2.0f}, {3, 4.0f}, {4, 1.0f}, {-1, 1.0f}}) {
    EXPECT_EQ(m[f.k], f.expected) << "flat index " << f.k;
  }
  m(2, 2) = 7.0f;
  m[9] += 1.0f;
  expect_rows(m, 8.0f, 2.0f, 3.0f, 4.0f);
}

TEST(Cumat2f, DeterminantTransposeAndInverse) {
  cumat2f m(1.0f, 2.0f, 3.0f, 4.0f);
  EXPECT_EQ(m.det(), -2.0f);
  expect_rows(m.transpose(), 1.0f, 3.0f, 2.0f, 4.0f);
  expect_rows(m, 1.0f, 2.0f, 3.0f, 4.0f);
  expect_rows(m.inverse(), -2.0f, 1.0f, 1.5f, -0.5f);
  expect_rows(m, 1.0f, 2.0f, 3.0f, 4.0f);
  expect_inverse_gives_identity<2>(m, 1e-6f);
  expect_inverse_gives_identity<2>(cumat2f(3.0f, -7.0f, 0.5f, 11.0f), 1e-6f);
}

TEST(Cumat2f, ExactlyZeroDeterminantInvertsToInfinityOnly) {
  struct Case {
    const char* what;
    cumat2f m;
  };
  const Case singular[] = {
      {"dependent rows", cumat2f(1.0f, 2.0f, 2.0f, 4.0f)},
      {"zero matrix", cumat2f()},
      {"products underflow to zero", cumat2f(1e-30f, 0.0f, 0.0f, 1e-30f)},
      {"signed zeros", cumat2f(-0.0f, 0.0f, -0.0f, 5.0f)},
  };
  for (Case c : singular) {
    const cumat2f inv = c.m.inverse();
    for (float e : inv.dat) EXPECT_EQ(e, finf) << c.what;
  }
  // Nearly singular is inverted normally, however large the result.
  cumat2f tiny(std::ldexp(1.0f, -70), 0.0f, 0.0f, std::ldexp(1.0f, -40));
  expect_rows(tiny.inverse(), std::ldexp(1.0f, 70), -0.0f, -0.0f, std::ldexp(1.0f, 40));
  cumat2f with_nan(std::nanf(""), 1.0f, 2.0f, 3.0f);
  for (float e : with_nan.inverse().dat) EXPECT_TRUE(std::isnan(e));
}

TEST(Cumat2f, ProductsKeepTheRightOperandOnTheRight) {
  const cumat2f a0(1.0f, 2.0f, 3.0f, 4.0f);
  const cumat2f b0(5.0f, 6.0f, 7.0f, 8.0f);
  cumat2f a = a0, b = b0;
  expect_rows(a * b, 19.0f, 22.0f, 43.0f, 50.0f);
  expect_rows(b * a, 23.0f, 34.0f, 31.0f, 46.0f);
  a *= b;
  expect_rows(a, 19.0f, 22.0f, 43.0f, 50.0f);
  cumat2f sq = a0;
  sq *= sq;
  expect_rows(sq, 7.0f, 10.0f, 15.0f, 22.0f);
  cumat2f m = a0;
  const cuvec2f r = m * cuvec2f(1.0f, 1.0f);
  EXPECT_EQ(r.x, 3.0f);
  EXPECT_EQ(r.y, 7.0f);
}

TEST(Cumat2f, ElementWiseArithmeticAndTrueDivision) {
  cumat2f a(1.0f, 2.0f, 3.0f, 5.0f);
  cumat2f b(0.5f, -1.0f, 4.0f, 0.0f);
  expect_rows(a + b, 1.5f, 1.0f, 7.0f, 5.0f);
  expect_rows(a - b, 0.5f, 3.0f, -1.0f, 5.0f);
  expect_rows(a * 2.0f, 2.0f, 4.0f, 6.0f, 10.0f);
  // True division: 5 / 3 is 1.6666666f, a multiplication by 1/3 would give 1.6666667f.
  expect_rows(a / 3.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f, 1.6666666f);
  cumat2f c = a;
  c /= 3.0f;
  expect_rows(c, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f, 1.6666666f);
  c = a;
  c += b;
  c -= a;
  c *= 4.0f;
  expect_rows(c, 2.0f, -4.0f, 16.0f, 0.0f);
  expect_rows(-a, -1.0f, -2.0f, -3.0f, -5.0f);
}

TEST(Cuvec2f, ArithmeticAndDivisionByZero) {
  cuvec2f a(1.0f, -2.0f);
  const cuvec2f b(0.5f, 4.0f);
  const cuvec2f sum = a + b, diff = a - b, scaled = a * 3.0f, quotient = a / 3.0f;
  EXPECT_EQ(sum.x, 1.5f);
  EXPECT_EQ(sum.y, 2.0f);
  EXPECT_EQ(diff.x, 0.5f);
  EXPECT_EQ(diff.y, -6.0f);
  EXPECT_EQ(scaled.y, -6.0f);
  EXPECT_EQ(quotient.x, 1.0f / 3.0f);
  cuvec2f c = a;
  c += b;
  c *= 2.0f;
  c -= b;
  c /= 5.0f;
  EXPECT_EQ(c.x, 0.5f);
  EXPECT_EQ(c.y, 0.0f);
  cuvec2f z(0.0f, -3.0f);
  const cuvec2f inf = z / 0.0f;
  EXPECT_TRUE(std::isnan(inf.x));
  EXPECT_EQ(inf.y, -finf);
}

TEST(Cuvec2f, UnaryMinusFlipsZeroSigns) {
  const cuvec2f n = -cuvec2f(0.0f, -0.0f);
  EXPECT_TRUE(is_negative_zero(n.x));
  EXPECT_TRUE(is_positive_zero(n.y));
  const cumat2f m = -cumat2f();
  for (float e : m.dat) EXPECT_TRUE(is_negative_zero(e));
}

TEST(Cuvec2f, DotCrossNormalizeAndProjection) {
  using namespace dudezoz;
  EXPECT_EQ(cuvec2f_dot(cuvec2f(1.0f, 2.0f), cuvec2f(3.0f, -4.0f)), -5.0f);
  EXPECT_EQ(cuvec2f_cross(cuvec2f(1.0f, 0.0f), cuvec2f(0.0f, 1.0f)), 1.0f);
  EXPECT_EQ(cuvec2f_cross(cuvec2f(0.0f, 1.0f), cuvec2f(1.0f, 0.0f)), -1.0f);
  EXPECT_EQ(cuvec2f_norm(cuvec2f(3.0f, 4.0f)), 5.0f);

  struct Case {
    const char* what;
    cuvec2f in;
    float x, y;
  };
  const float nan = std::nanf("");
  for (Case c : {Case{"3-4-5", cuvec2f(3.0f, 4.0f), 0.6f, 0.8f},
                 {"zero", cuvec2f(), 0.0f, 0.0f},
                 {"NaN component", cuvec2f(nan, 1.0f), 0.0f, 0.0f}}) {
    const cuvec2f n = cuvec2f_normalize(c.in);
    EXPECT_FLOAT_EQ(n.x, c.x) << c.what;
    EXPECT_FLOAT_EQ(n.y, c.y) << c.what;
  }
  const cuvec2f infinite = cuvec2f_normalize(cuvec2f(finf, 1.0f));
  EXPECT_TRUE(std::isnan(infinite.x));
  EXPECT_EQ(infinite.y, 0.0f);

  const cuvec2f p = cuvec2f_proj(cuvec2f(2.0f, 3.0f), cuvec2f(0.0f, 5.0f));
  EXPECT_EQ(p.x, 0.0f);
  EXPECT_EQ(p.y, 3.0f);
  const cuvec2f onto_zero = cuvec2f_proj(cuvec2f(2.0f, 3.0f), cuvec2f());
  EXPECT_EQ(onto_zero.x, 0.0f);
  EXPECT_EQ(onto_zero.y, 0.0f);
}

TEST(Cumat2f, RotationTurnsCounterClockwise) {
  const cumat2f id = dudezoz::cumat2f_rot_from_angle(0.0f);
  expect_rows(id, 1.0f, 0.0f, 0.0f, 1.0f);
  EXPECT_TRUE(is_negative_zero(id(0, 1)));
  EXPECT_TRUE(is_positive_zero(id(1, 0)));

  const float quarter = dudezoz::pif / 2.0f;
  cumat2f r = dudezoz::cumat2f_rot_from_angle(quarter);
  EXPECT_EQ(r(0, 0), std::cos(quarter));
  EXPECT_NE(r(0, 0), 0.0f);
  EXPECT_EQ(r(1, 1), r(0, 0));
  const cuvec2f turned = r * cuvec2f(1.0f, 0.0f);
  EXPECT_NEAR(turned.x, 0.0f, 1e-7f);
  EXPECT_NEAR(turned.y, 1.0f, 1e-7f);
}

TEST(Cumat2f, AgreesWithDoublePrecisionOnRandomMatrices) {
  differential_against_double<2, cumat2f, cuvec2f>(2u);
}

TEST(Cuvec2f, SelfTestEntryPrintsNothing) {
  EXPECT_EQ(test_support::capture_stdout([] { dudezoz::test_cuvec2f_1(); }), "");
}

// Calls every operation of the family, so that the CUDA build proves each one is
// device-callable; the host and kernel results are then compared.
VORCU_HD int exercise_2d(float* out) {
  using namespace dudezoz;
  sink s{out};
  cuvec2f a(1.5f, -2.0f);
  const cuvec2f b(0.25f, 3.0f);
  exercise_vector_members(s, a, b);
  s.put(-a);
  s.put(cuvec2f_dot(a, b));
  s.put(cuvec2f_cross(a, b));
  s.put(cuvec2f_norm(a));
  s.put(cuvec2f_normalize(a));
  s.put(cuvec2f_proj(a, b));

  const float p[4] = {0.5f, -1.0f, 2.0f, 3.0f};
  cumat2f m(2.0f, 1.0f, -1.0f, 3.0f);
  const cumat2f mp(p);
  exercise_matrix_members(s, m, mp, a);
  s.put(m.data()[1]);
  s.put(mp.data()[2]);
  s.put(cumat2f_rot_from_angle(0.7f));
  return s.n;
}

VORCU_KERNEL void exercise_2d_kf(float* out) { exercise_2d(out); }

TEST(Cuvec2f, EveryOperationRunsInAKernel) {
  REQUIRE_DEVICE();
  expect_device_matches_host(exercise_2d_kf, exercise_2d);
}

}  // namespace
