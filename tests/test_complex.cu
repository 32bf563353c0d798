// SPDX-License-Identifier: Apache-2.0
// cucomp128 and cucomp64: construction, access, arithmetic, comparisons, predicates,
// argument, magnitude, the elementary functions and the self-tests.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include <ruduravu3/vorcu_comp128.hpp>
#include <ruduravu3/vorcu_comp64.hpp>

#include "support/capture.hpp"
#include "support/same_value.hpp"

namespace {

using dudezoz::cmp::cucomp128;
using dudezoz::cmp::cucomp64;
using test_support::same_value;

// What differs between the two precisions in the shared tests.
template <class C>
struct Precision;

template <>
struct Precision<cucomp128> {
  using real = double;
  static cucomp128 make(double re, double im) { return dudezoz::cmp::dtocomp(re, im); }
  static constexpr double largest = DBL_MAX;
  static constexpr double square_underflows = 1e-200;  // its square is 0
  static constexpr double square_overflows = 1e200;    // its square is +inf
};

template <>
struct Precision<cucomp64> {
  using real = float;
  static cucomp64 make(float re, float im) { return cucomp64(re, im); }
  static constexpr float largest = FLT_MAX;
  static constexpr float square_underflows = 1e-30f;
  static constexpr float square_overflows = 1e20f;
};

template <class C>
class Complex : public ::testing::Test {
 protected:
  using R = typename Precision<C>::real;
  static C make(R re, R im) { return Precision<C>::make(re, im); }
  static constexpr R qnan = std::numeric_limits<R>::quiet_NaN();
  static constexpr R pinf = std::numeric_limits<R>::infinity();
  static bool same(C a, C b) { return same_value(a.re, b.re) && same_value(a.im, b.im); }
};

using Types = ::testing::Types<cucomp128, cucomp64>;
TYPED_TEST_SUITE(Complex, Types);

TYPED_TEST(Complex, IsAPlainPairOfParts) {
  using C = TypeParam;
  using R = typename TestFixture::R;
  static_assert(sizeof(C) == 2 * sizeof(R));
  static_assert(std::is_trivially_copyable_v<C> && std::is_standard_layout_v<C>);
  C zero;
  EXPECT_TRUE(TestFixture::same(zero, TestFixture::make(0, 0)));
  C from_real(R(2.5));
  EXPECT_TRUE(TestFixture::same(from_real, TestFixture::make(2.5, 0)));
  C z = TestFixture::make(1, 2);
  R lvalue = 7;
  z = lvalue;
  EXPECT_TRUE(TestFixture::same(z, TestFixture::make(7, 0)));
  z = TestFixture::make(1, 2);
  z = R(-3);
  EXPECT_TRUE(TestFixture::same(z, TestFixture::make(-3, 0)));
  C signed_zero_and_nan = TestFixture::make(-0.0, TestFixture::qnan);
  C copy = signed_zero_and_nan;
  EXPECT_TRUE(TestFixture::same(copy, signed_zero_and_nan));
}

TYPED_TEST(Complex, IndexZeroSelectsTheRealPartAndEveryOtherIndexTheImaginary) {
  using R = typename TestFixture::R;
  TypeParam z = TestFixture::make(1, 2);
  static_assert(std::is_same_v<decltype(z[1]), const R&>, "a literal index is read-only");
  int index = 0;
  static_assert(std::is_same_v<decltype(z[index]), R&>, "a variable index is writable");
  z[index] = 10;
  for (int other : {1, 5, -1}) {
    index = other;
    z[index] += 1;
  }
  EXPECT_EQ(z.re, 10);
  EXPECT_EQ(z.im, 5);
  const TypeParam& view = z;
  EXPECT_EQ(view[index], 5);
  EXPECT_EQ(view[0], 10);
}

TYPED_TEST(Complex, ArithmeticWithComplexAndRealOperands) {
  auto a = TestFixture::make(1, 1);
  auto b = TestFixture::make(1, -1);
  EXPECT_TRUE(TestFixture::same(a + b, TestFixture::make(2, 0)));
  EXPECT_TRUE(TestFixture::same(a - b, TestFixture::make(0, 2)));
  EXPECT_TRUE(TestFixture::same(a * b, TestFixture::make(2, 0)));
  EXPECT_TRUE(TestFixture::same(a / b, TestFixture::make(0, 1)));
  auto c = TestFixture::make(3, -4);
  EXPECT_TRUE(TestFixture::same(c + 1.5f, TestFixture::make(4.5, -4)));
  EXPECT_TRUE(TestFixture::same(c - 1.5f, TestFixture::make(1.5, -4)));
  EXPECT_TRUE(TestFixture::same(c * 2.0f, TestFixture::make(6, -8)));
  EXPECT_TRUE(TestFixture::same(c / 2.0f, TestFixture::make(1.5, -2)));
  EXPECT_TRUE(TestFixture::same(c.conj(), TestFixture::make(3, 4)));
  EXPECT_TRUE(TestFixture::same(conj(c), TestFixture::make(3, 4)));
  EXPECT_EQ(real(c), 3);
  EXPECT_EQ(imag(c), -4);
}

// Const left operands give the members' results bit for bit (NaN matching any NaN), and
// so does the scalar-first product s * z against z * s.
TYPED_TEST(Complex, ConstOperandsAndScalarFirstProductsGiveTheMembersBits) {
  using R = typename TestFixture::R;
  const R parts[] = {R(1.5), R(-2.25), R(0), -R(0), R(1e-3), TestFixture::pinf, TestFixture::qnan, R(7), R(-0.1)};
  constexpr int np = static_cast<int>(sizeof parts / sizeof parts[0]);
  for (int i = 0; i < np * np; ++i) {
    const TypeParam a = TestFixture::make(parts[i % np], parts[(i / np) % np]);
    const TypeParam b = TestFixture::make(parts[(i + 2) % np], parts[(i * 7 + 1) % np]);
    const R s = parts[(i + 4) % np];
    TypeParam m = a;  // the members need a non-const left operand
    const TypeParam with_members[] = {m + b, m - b, m * b, m / b, m + s, m - s, m * s, m / s, m * s};
    const TypeParam with_const[] = {a + b, a - b, a * b, a / b, a + s, a - s, a * s, a / s, s * a};
    for (int k = 0; k < 9; ++k) EXPECT_TRUE(TestFixture::same(with_members[k], with_const[k])) << "case " << i << ", operation " << k;
  }
}

TYPED_TEST(Complex, DivisionByAZeroMagnitudeGivesPositiveInfinities) {
  using R = typename TestFixture::R;
  const R tiny = Precision<TypeParam>::square_underflows;
  const auto infinities = TestFixture::make(TestFixture::pinf, TestFixture::pinf);
  const TypeParam dividends[] = {TestFixture::make(0, 0), TestFixture::make(1, -2),
                                 TestFixture::make(TestFixture::qnan, 1)};
  const TypeParam divisors[] = {TestFixture::make(0, 0), TestFixture::make(-0.0, -0.0),
                                TestFixture::make(TestFixture::qnan, 0), TestFixture::make(tiny, 0)};
  for (TypeParam a : dividends) {
    for (const TypeParam& b : divisors) EXPECT_TRUE(TestFixture::same(a / b, infinities)) << b.re << ", " << b.im;
    EXPECT_TRUE(TestFixture::same(a / R(0), infinities));
    EXPECT_TRUE(TestFixture::same(a / R(-0.0), infinities));
  }
  auto a = TestFixture::make(1, -2);
  EXPECT_TRUE(TestFixture::same(a / TestFixture::qnan, TestFixture::make(TestFixture::qnan, TestFixture::qnan)));
}

struct Comparison {
  double a_re, a_im, b_re, b_im;
  bool eq, ne, gt, lt, ge, le;
};

TYPED_TEST(Complex, ComparesRealPartsFirstWithOrdinaryFloatingPointRules) {
  const double nan = dudezoz::nan;
  const Comparison cases[] = {
      {1, 5, 2, 0, false, true, false, true, false, true},
      {1, 1, 1, 2, false, true, false, true, false, true},
      {1, 2, 1, 2, true, false, false, false, true, true},
      {0, 0, -0.0, -0.0, true, false, false, false, true, true},
      {nan, 0, 1, 0, false, true, false, false, false, false},
      {1, 0, nan, 0, false, true, false, false, false, false},
      {nan, 0, nan, 0, false, true, false, false, false, false},
      {1, nan, 2, 0, false, true, false, true, false, true},
      {1, nan, 1, nan, false, true, false, false, false, false},
  };
  for (const auto& c : cases) {
    auto a = TestFixture::make(c.a_re, c.a_im);
    auto b = TestFixture::make(c.b_re, c.b_im);
    SCOPED_TRACE(::testing::Message() << "(" << c.a_re << ", " << c.a_im << ") vs (" << c.b_re << ", " << c.b_im << ")");
    EXPECT_EQ(a == b, c.eq);
    EXPECT_EQ(a != b, c.ne);
    EXPECT_EQ(a > b, c.gt);
    EXPECT_EQ(a < b, c.lt);
    EXPECT_EQ(a >= b, c.ge);
    EXPECT_EQ(a <= b, c.le);
  }
}

TYPED_TEST(Complex, UnaryMinusFlipsBothSignBits) {
  auto z = -TestFixture::make(0, 0);
  EXPECT_TRUE(std::signbit(z.re) && std::signbit(z.im));
  EXPECT_TRUE(z == TestFixture::make(0, 0));
  EXPECT_TRUE(TestFixture::same(-TestFixture::make(1, -2), TestFixture::make(-1, 2)));
}

TYPED_TEST(Complex, PredicatesAreExactTests) {
  const auto largest = Precision<TypeParam>::largest;
  const auto inf = TestFixture::pinf, nan = TestFixture::qnan;
  EXPECT_FALSE(TestFixture::make(largest, -largest).isinf());
  EXPECT_TRUE(TestFixture::make(inf, 0).isinf());
  EXPECT_TRUE(TestFixture::make(0, -inf).isinf());
  EXPECT_TRUE(TestFixture::make(inf, nan).isinf());
  EXPECT_TRUE(TestFixture::make(inf, nan).isnan());
  EXPECT_FALSE(TestFixture::make(nan, 0).isinf());
  EXPECT_TRUE(TestFixture::make(1, nan).isnan());
  EXPECT_FALSE(TestFixture::make(inf, 0).isnan());
  EXPECT_TRUE(TestFixture::make(-0.0, 0).iszero());
  EXPECT_FALSE(TestFixture::make(0, 1e-30f).iszero());
  EXPECT_TRUE(TestFixture::make(5, -0.0).isreal());
  EXPECT_FALSE(TestFixture::make(5, 1).isreal());
  EXPECT_TRUE(TestFixture::make(-0.0, 5).isimag());
  EXPECT_FALSE(TestFixture::make(1, 5).isimag());
}

TYPED_TEST(Complex, MagnitudeIsTheUnscaledSquareRoot) {
  const auto big = Precision<TypeParam>::square_overflows;
  EXPECT_EQ(TestFixture::make(3, -4).mag(), 5);
  EXPECT_EQ(TestFixture::make(big, 0).mag(), TestFixture::pinf);
  EXPECT_EQ(abs(TestFixture::make(big, 0)), TestFixture::pinf);
}

TEST(Construction, OnlyTheSinglePrecisionTypeHasATwoPartConstructor) {
  static_assert(!std::is_constructible_v<cucomp128, double, double>, "cucomp128 values come from dtocomp");
  static_assert(std::is_constructible_v<cucomp64, float, float>);
  cucomp128 z = dudezoz::cmp::dtocomp(1, -2);
  EXPECT_EQ(z.re, 1.0);
  EXPECT_EQ(z.im, -2.0);
  cucomp64 w(1, -2);
  EXPECT_EQ(w.re, 1.0f);
  EXPECT_EQ(w.im, -2.0f);
}

TEST(Cucomp128, ArgumentAndMagnitude) {
  struct Case {
    double re, im, arg;
  } const cases[] = {
      {1, 1, 0.7853981633974483}, {1, 0, 0},
      {0, 1, 1.5707963267948966}, {-1, 0, 3.141592653589793},
      {0, -1, 4.712388980384691}, {1, -1e-300, 6.283185307179587},  // just below the positive real axis
      {0, 0, 0},                  {1e-200, 1e-200, 0},                // the squares underflow
      {dudezoz::nan, 1, 0},
  };
  for (const auto& c : cases) {
    auto z = dudezoz::cmp::dtocomp(c.re, c.im);
    EXPECT_EQ(z.arg(), c.arg) << c.re << ", " << c.im;
    EXPECT_EQ(arg(z), c.arg) << c.re << ", " << c.im;
  }
  EXPECT_EQ(abs(dudezoz::cmp::dtocomp(1, 1)), 1.4142135623730951);
  EXPECT_EQ(dudezoz::cmp::dtocomp(1e-200, 0).mag(), 0.0);
}

TEST(Cucomp64, ArgumentIsComputedInDoubleAndRoundedToFloat) {
  struct Case {
    float re, im;
    double arg;
  } const cases[] = {
      {1, 1, 0.7853981852531433},  {0, 1, 1.5707963705062866},
      {0, -1, 4.71238899230957},   {1, -1e-30f, 6.2831854820251465},  // 2 pi rounded to float
      {1e-30f, 1e-30f, 0.7853981852531433},                           // no underflow in double
      {0, 0, 0},                   {dudezoz::fnan, 0, 0},
  };
  for (const auto& c : cases) {
    cucomp64 z(c.re, c.im);
    static_assert(std::is_same_v<decltype(z.arg()), float>);
    EXPECT_EQ(z.arg(), c.arg) << c.re << ", " << c.im;
    EXPECT_EQ(arg(z), c.arg) << c.re << ", " << c.im;
  }
}

TEST(Cucomp64, MagnitudeInSinglePrecision) {
  EXPECT_EQ(abs(cucomp64(1, 1)), 1.4142135381698608f);
  EXPECT_EQ(cucomp64(1, 1).abs(), 1.4142135381698608f);
  EXPECT_EQ(cucomp64(1e-30f, 0).mag(), 0.0f);
}

TEST(Cucomp64, ComplexSignIsTheUnitDirectionOrZero) {
  struct Case {
    float re, im, sign_re, sign_im;
  } const cases[] = {
      {3, 4, 0.6000000238418579f, 0.800000011920929f},
      {0, -2, 0, -1},
      {0, 0, 0, 0},
      {1e-30f, 0, 0, 0},  // the magnitude underflows
      {dudezoz::fnan, 0, 0, 0},
  };
  for (const auto& c : cases) {
    cucomp64 s = csgn(cucomp64(c.re, c.im));
    EXPECT_TRUE(same_value(s.re, c.sign_re) && same_value(s.im, c.sign_im)) << c.re << ", " << c.im;
  }
}

TEST(Cucomp64, CompoundAssignmentsStoreWhatTheBinaryOperatorsReturn) {
  const float nan = dudezoz::fnan;
  const cucomp64 values[] = {cucomp64(1, 1), cucomp64(3, -4), cucomp64(0, 0), cucomp64(nan, 2), cucomp64(1e-30f, 0)};
  const float reals[] = {2.0f, -0.0f, 0.0f, nan};
  auto same = [](cucomp64 x, cucomp64 y) { return same_value(x.re, y.re) && same_value(x.im, y.im); };
  // Each compound form must give, and store, what its binary operator returns.
  auto check = [&](cucomp64 a, const auto& b) {
    cucomp64 c = a;
    EXPECT_TRUE(same(c += b, a + b));
    c = a;
    EXPECT_TRUE(same(c -= b, a - b));
    c = a;
    EXPECT_TRUE(same(c *= b, a * b));
    c = a;
    EXPECT_TRUE(same(c /= b, a / b));
    EXPECT_TRUE(same(c, a / b));
  };
  for (cucomp64 a : values) {
    for (const cucomp64& b : values) check(a, b);
    for (const float& s : reals) check(a, s);
  }
  cucomp64 self(1, 2);
  cucomp64* returned = &(self *= self);
  EXPECT_EQ(returned, &self);
  EXPECT_TRUE(same(self, cucomp64(-3, 4)));
}

const std::vector<std::string> self_test_arithmetic = {
    "a=1.0000 + 1.0000i",       "b=1.0000 + -1.0000i",      "c=a+b: c=2.0000 + 0.0000i",
    "c=a-b: c=0.0000 + 2.0000i", "c=a*b: c=2.0000 + 0.0000i", "c=a/b: c=0.0000 + 1.0000i",
    "abs(a)=1.4142",            "arg(a)=0.2500 pi",
};

TEST(SelfTests, Cucomp128PrintsWidthsAndArithmetic) {
  std::vector<std::string> expected = {"sizeof double=64", "sizeof complex=128", "sizeof cucomp128=128"};
  expected.insert(expected.end(), self_test_arithmetic.begin(), self_test_arithmetic.end());
  EXPECT_EQ(test_support::lines(test_support::capture_stdout(dudezoz::cmp::test_cucomp128_1)), expected);
}

TEST(SelfTests, Cucomp64PrintsWidthsAndArithmetic) {
  std::vector<std::string> expected = {"sizeof float=32", "sizeof double=64", "sizeof complex64=64"};
  expected.insert(expected.end(), self_test_arithmetic.begin(), self_test_arithmetic.end());
  EXPECT_EQ(test_support::lines(test_support::capture_stdout(dudezoz::cmp::test_cucomp64_1)), expected);
}

}  // namespace
