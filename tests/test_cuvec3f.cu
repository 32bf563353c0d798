// SPDX-License-Identifier: Apache-2.0
// 3-D vectors and matrices: layout and index folding, Sarrus determinant and inverse,
// reciprocal division, cross products, Hodge duals, axis-angle rotations, and the whole
// operation set inside a kernel.

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <type_traits>

#include <ruduravu3/cuvec3f.hpp>

#include "support/capture.hpp"
#include "vecfamily_checks.hpp"

namespace {

using dudezoz::cumat3f;
using dudezoz::cuvec3f;
using dudezoz::finf;
using namespace vecfamily_checks;

// The 3-D vector has no unary minus.
template <class T, class = void>
struct negates : std::false_type {};
template <class T>
struct negates<T, std::void_t<decltype(-std::declval<const T&>())>> : std::true_type {};
static_assert(!negates<cuvec3f>::value && negates<cumat3f>::value);

TEST(Cumat3f, ConstOperandsAndScalarFirstProductsGiveTheMembersBits) {
  expect_const_operands_match_members<cumat3f, cuvec3f>();
}

void expect_rows(const cumat3f& m, std::initializer_list<float> row_major, float tol = 0.0f) {
  int k = 0;
  for (float e : row_major) {
    if (tol == 0.0f) {
      EXPECT_EQ(m(k / 3, k % 3), e) << "element " << k / 3 << "," << k % 3;
    } else {
      EXPECT_NEAR(m(k / 3, k % 3), e, tol) << "element " << k / 3 << "," << k % 3;
    }
    ++k;
  }
}

void expect_vec(const cuvec3f& v, float x, float y, float z, float tol = 0.0f) {
  EXPECT_NEAR(v.x, x, tol);
  EXPECT_NEAR(v.y, y, tol);
  EXPECT_NEAR(v.z, z, tol);
}

const cumat3f sample(1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 10.0f);

TEST(Cuvec3f, IndexSelectsComponentsAndFallsBackToX) {
  struct Case {
    int k;
    float expected;
  };
  const cuvec3f v(1.0f, 2.0f, 3.0f);
  for (Case c : {Case{0, 1.0f}, {1, 2.0f}, {2, 3.0f}, {3, 1.0f}, {-1, 1.0f}}) {
    EXPECT_EQ(v[c.k], c.expected) << "index " << c.k;
  }
}

TEST(Cumat3f, LayoutIsColumnMajorWithRowMajorConstructor) {
  const float storage[] = {1.0f, 4.0f, 7.0f, 2.0f, 5.0f, 8.0f, 3.0f, 6.0f, 10.0f};
  for (int k = 0; k < 9; ++k) EXPECT_EQ(sample.data()[k], storage[k]) << k;
  expect_rows(cumat3f(storage), {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 10.0f});

  struct Pair {
    int i, j;
    float expected;
  };
  cumat3f m = sample;
  for (Pair p : {Pair{0, 2, 3.0f}, {2, 0, 7.0f}, {2, 2, 10.0f}, {3, 0, 1.0f}, {0, 3, 1.0f}, {-1, 2, 1.0f}}) {
    EXPECT_EQ(m(p.i, p.j), p.expected) << p.i << "," << p.j;
    EXPECT_EQ(&m.at(p.i, p.j), &m(p.i, p.j));
  }
  for (int k : {9, -1}) EXPECT_EQ(&m[k], &m.dat[0]) << "flat index " << k;
  EXPECT_EQ(m[2], 7.0f);
}

TEST(Cumat3f, SarrusDeterminantAndInverse) {
  cumat3f m = sample;
  EXPECT_EQ(m.det(), -3.0f);
  expect_rows(m.inverse(), {-2.0f / 3, -4.0f / 3, 1.0f, -2.0f / 3, 11.0f / 3, -2.0f, 1.0f, -2.0f, 1.0f}, 1e-6f);
  expect_rows(m.transpose(), {1.0f, 4.0f, 7.0f, 2.0f, 5.0f, 8.0f, 3.0f, 6.0f, 10.0f});
  expect_rows(m, {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 10.0f});
  expect_inverse_gives_identity<3>(m, 1e-5f);
  expect_inverse_gives_identity<3>(dudezoz::rotmat_from_axisangle(cuvec3f(1.0f, 2.0f, 3.0f), 0.8f), 1e-6f);
}

TEST(Cumat3f, OnlyAnExactlyZeroDeterminantIsSingular) {
  cumat3f dependent(1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f);
  EXPECT_EQ(dependent.det(), 0.0f);
  for (float e : dependent.inverse().dat) EXPECT_EQ(e, finf);
  for (float e : cumat3f().inverse().dat) EXPECT_EQ(e, finf);

  const float t = 1e-10f;
  cumat3f tiny(t, 0.0f, 0.0f, 0.0f, t, 0.0f, 0.0f, 0.0f, t);
  EXPECT_NE(tiny.det(), 0.0f);
  const cumat3f inv = tiny.inverse();
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_FLOAT_EQ(inv(i, j), i == j ? 1e10f : 0.0f);
}

TEST(Cumat3f, DivisionMultipliesByTheFloatReciprocal) {
  cumat3f m(5.0f, 10.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
  // 5 * 0.33333334f rounds to 1.6666667f; 5 / 3 would be 1.6666666f.
  const cumat3f q = m / 3.0f;
  EXPECT_EQ(q(0, 0), 1.6666667f);
  EXPECT_EQ(q(0, 1), 3.3333335f);
  EXPECT_EQ(q(0, 2), 0.33333334f);
  cumat3f c = m;
  c /= 3.0f;
  for (int k = 0; k < 9; ++k) EXPECT_EQ(c.dat[k], q.dat[k]) << k;
  const cumat3f by_zero = m / 0.0f;
  EXPECT_EQ(by_zero(0, 0), finf);
  EXPECT_TRUE(std::isnan(by_zero(1, 1)));
  // Vectors divide truly.
  const cuvec3f v = cuvec3f(5.0f, 10.0f, 1.0f) / 3.0f;
  EXPECT_EQ(v.x, 1.6666666f);
  EXPECT_EQ(v.y, 3.3333333f);
}

TEST(Cumat3f, ElementWiseArithmeticAndProducts) {
  cumat3f a = sample;
  cumat3f b(2.0f, 0.0f, 1.0f, -1.0f, 3.0f, 0.5f, 0.0f, 4.0f, -2.0f);
  expect_rows(a + b, {3.0f, 2.0f, 4.0f, 3.0f, 8.0f, 6.5f, 7.0f, 12.0f, 8.0f});
  expect_rows(a - b, {-1.0f, 2.0f, 2.0f, 5.0f, 2.0f, 5.5f, 7.0f, 4.0f, 12.0f});
  expect_rows(a * 0.5f, {0.5f, 1.0f, 1.5f, 2.0f, 2.5f, 3.0f, 3.5f, 4.0f, 5.0f});
  expect_rows(-b, {-2.0f, -0.0f, -1.0f, 1.0f, -3.0f, -0.5f, -0.0f, -4.0f, 2.0f});
  EXPECT_TRUE(is_negative_zero((-b)(0, 1)));

  const cumat3f ab = a * b;
  expect_rows(ab, {0.0f, 18.0f, -4.0f, 3.0f, 39.0f, -5.5f, 6.0f, 64.0f, -9.0f});
  cumat3f c = a;
  c *= b;
  expect_rows(c, {0.0f, 18.0f, -4.0f, 3.0f, 39.0f, -5.5f, 6.0f, 64.0f, -9.0f});
  cumat3f sq = a;
  sq *= sq;
  expect_rows(sq, {30.0f, 36.0f, 45.0f, 66.0f, 81.0f, 102.0f, 109.0f, 134.0f, 169.0f});
  c = a;
  c += b;
  c -= a;
  c *= 2.0f;
  expect_rows(c, {4.0f, 0.0f, 2.0f, -2.0f, 6.0f, 1.0f, 0.0f, 8.0f, -4.0f});
  expect_vec(a * cuvec3f(1.0f, 0.0f, -1.0f), -2.0f, -2.0f, -3.0f);
}

TEST(Cuvec3f, ArithmeticCrossNormalizeAndProjection) {
  using namespace dudezoz;
  cuvec3f a(1.0f, -2.0f, 0.5f);
  const cuvec3f b(3.0f, 1.0f, -1.0f);
  expect_vec(a + b, 4.0f, -1.0f, -0.5f);
  expect_vec(a - b, -2.0f, -3.0f, 1.5f);
  expect_vec(a * 2.0f, 2.0f, -4.0f, 1.0f);
  cuvec3f c = a;
  c += b;
  c -= a;
  c *= 2.0f;
  c /= 4.0f;
  expect_vec(c, 1.5f, 0.5f, -0.5f);

  EXPECT_EQ(cuvec3f_dot(a, b), 0.5f);
  expect_vec(cuvec3f_cross(cuvec3f(1, 0, 0), cuvec3f(0, 1, 0)), 0.0f, 0.0f, 1.0f);
  expect_vec(cuvec3f_cross(cuvec3f(0, 1, 0), cuvec3f(1, 0, 0)), 0.0f, 0.0f, -1.0f);
  expect_vec(cuvec3f_cross(a, b), 1.5f, 2.5f, 7.0f);
  EXPECT_EQ(cuvec3f_norm(cuvec3f(2.0f, 3.0f, 6.0f)), 7.0f);
  expect_vec(cuvec3f_normalize(cuvec3f(2.0f, 3.0f, 6.0f)), 2.0f / 7, 3.0f / 7, 6.0f / 7, 1e-7f);
  expect_vec(cuvec3f_normalize(cuvec3f()), 0.0f, 0.0f, 0.0f);
  expect_vec(cuvec3f_normalize(cuvec3f(std::nanf(""), 1.0f, 1.0f)), 0.0f, 0.0f, 0.0f);
  expect_vec(cuvec3f_proj(cuvec3f(1.0f, 2.0f, 3.0f), cuvec3f(0.0f, 0.0f, -4.0f)), 0.0f, 0.0f, 3.0f);
  expect_vec(cuvec3f_proj(cuvec3f(1.0f, 2.0f, 3.0f), cuvec3f()), 0.0f, 0.0f, 0.0f);
}

TEST(Cumat3f, HodgeDualsRoundTripAndActAsCrossProduct) {
  using namespace dudezoz;
  const cuvec3f v(1.0f, 2.0f, 3.0f);
  cumat3f h = hodge_dual(v);
  expect_rows(h, {0.0f, 3.0f, -2.0f, -3.0f, 0.0f, 1.0f, 2.0f, -1.0f, 0.0f});
  expect_vec(h * cuvec3f(0.0f, 1.0f, 0.0f), 3.0f, 0.0f, -1.0f);
  expect_vec(cuvec3f_cross(cuvec3f(0.0f, 1.0f, 0.0f), v), 3.0f, 0.0f, -1.0f);
  expect_vec(hodge_dual(h), 1.0f, 2.0f, 3.0f);
  EXPECT_TRUE(is_negative_zero(hodge_dual(cuvec3f(0.0f, 0.0f, 0.0f))(1, 0)));

  // Only the antisymmetric part counts: a symmetric matrix gives the zero vector.
  expect_vec(hodge_dual(cumat3f(1.0f, 2.0f, 3.0f, 2.0f, 5.0f, 6.0f, 3.0f, 6.0f, 9.0f)), 0.0f, 0.0f, 0.0f);
  const float big = 1e38f;
  expect_vec(hodge_dual(hodge_dual(cuvec3f(big, -big, 0.5f))), big, -big, 0.5f);
  expect_rows(cumat3f_eye(), {1, 0, 0, 0, 1, 0, 0, 0, 1});
  expect_rows(cumat3f_zeros(), {0, 0, 0, 0, 0, 0, 0, 0, 0});
}

TEST(Cumat3f, AxisAngleRotationTurnsByMinusTheAngle) {
  using namespace dudezoz;
  const float quarter = pif / 2.0f;
  const float tol = 1e-6f;
  cumat3f r = rotmat_from_axisangle(cuvec3f(0.0f, 0.0f, 2.0f), quarter);
  expect_rows(r, {0.0f, 1.0f, 0.0f, -1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f}, tol);
  expect_vec(r * cuvec3f(1.0f, 0.0f, 0.0f), 0.0f, -1.0f, 0.0f, tol);
  expect_vec(r * cuvec3f(0.0f, 1.0f, 0.0f), 1.0f, 0.0f, 0.0f, tol);

  // A general axis: rotation preserves the axis and the length, and R^T R = I.
  const cuvec3f axis(1.0f, -2.0f, 2.0f);
  cumat3f g = rotmat_from_axisangle(axis, 1.1f);
  expect_vec(g * axis, 1.0f, -2.0f, 2.0f, 1e-5f);
  cumat3f gt = g.transpose();
  expect_rows(gt * g, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 1e-6f);
  EXPECT_NEAR(g.det(), 1.0f, 1e-6f);

  for (float angle : {0.0f, 1.0f, -7.5f, 1e6f}) {
    expect_rows(rotmat_from_axisangle(cuvec3f(), angle), {1, 0, 0, 0, 1, 0, 0, 0, 1});
  }
  expect_rows(rotmat_from_axisangle(axis, 0.0f), {1, 0, 0, 0, 1, 0, 0, 0, 1}, 1e-7f);
}

TEST(Cumat3f, AgreesWithDoublePrecisionOnRandomMatrices) {
  differential_against_double<3, cumat3f, cuvec3f>(3u);
}

TEST(Cuvec3f, SelfTestEntryPrintsNothing) {
  EXPECT_EQ(test_support::capture_stdout([] { dudezoz::test_cudavectf_logic1(); }), "");
}

// Calls every operation of the family, so that the CUDA build proves each one is
// device-callable; the host and kernel results are then compared.
VORCU_HD int exercise_3d(float* out) {
  using namespace dudezoz;
  sink s{out};
  cuvec3f a(1.5f, -2.0f, 0.75f);
  const cuvec3f b(0.25f, 3.0f, -1.0f);
  exercise_vector_members(s, a, b);
  s.put(a[2]);
  s.put(cuvec3f_dot(a, b));
  s.put(cuvec3f_cross(a, b));
  s.put(cuvec3f_norm(a));
  s.put(cuvec3f_normalize(a));
  s.put(cuvec3f_proj(a, b));

  const float p[9] = {0.5f, -1.0f, 2.0f, 3.0f, 1.0f, 0.0f, -2.0f, 4.0f, 1.5f};
  cumat3f m(2.0f, 1.0f, -1.0f, 3.0f, 0.5f, 2.0f, -1.0f, 1.0f, 4.0f);
  const cumat3f mp(p);
  exercise_matrix_members(s, m, mp, a);
  s.put(m(2, 0));
  s.put(mp.at(2, 1));
  s.put(m.data()[5]);
  s.put(mp.data()[6]);
  s.put(hodge_dual(a));
  s.put(hodge_dual(m));
  s.put(cumat3f_eye());
  s.put(cumat3f_zeros());
  s.put(rotmat_from_axisangle(b, 0.7f));
  return s.n;
}

VORCU_KERNEL void exercise_3d_kf(float* out) { exercise_3d(out); }

TEST(Cuvec3f, EveryOperationRunsInAKernel) {
  REQUIRE_DEVICE();
  expect_device_matches_host(exercise_3d_kf, exercise_3d);
}

}  // namespace
