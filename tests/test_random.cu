// SPDX-License-Identifier: Apache-2.0
// The dpr32 and dpr64 generators and the coordinate hashes.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include <ruduravu3/vorcu_random.hpp>

#include "support/capture.hpp"

namespace {

using namespace dudezoz;

struct Step32 {
  int from, to;
};

TEST(Dpr32, StepsAnyStateIntoTheLow29Bits) {
  const Step32 cases[] = {
      {0, 1},           {1, 25138},           {25138, 95022995},   {-1, 536845776},
      {536870911, 536845776}, {INT_MAX, 536845776}, {INT_MIN, 1}, {156125487, 0},
  };
  for (const auto& c : cases) {
    int s = c.from;
    dpr32_nextseed(&s);
    EXPECT_EQ(s, c.to) << "from " << c.from;
  }
}

TEST(Dpr32, UniformIsTheNewStateTimesTwoToTheMinus29) {
  int s = 0;
  EXPECT_EQ(dpr32_randf(&s), 0x1p-29f);
  EXPECT_EQ(s, 1);
  s = 156125487;  // steps to 0
  EXPECT_EQ(dpr32_randf(&s), 0.0f);
}

TEST(Dpr32, TopSixteenStatesRoundToExactlyOne) {
  // Predecessors of the new states 536870911, 536870896 (both round up to 2^29) and
  // 536870895 (the largest state below 1.0f).
  int s = 312250974;
  EXPECT_EQ(dpr32_randf(&s), 1.0f);
  EXPECT_EQ(s, 536870911);
  s = 506649631;
  EXPECT_EQ(dpr32_randf(&s), 1.0f);
  EXPECT_EQ(s, 536870896);
  s = 125904206;
  EXPECT_LT(dpr32_randf(&s), 1.0f);
  EXPECT_EQ(s, 536870895);
}

TEST(Dpr32, NormalAdvancesTwoStepsAndHandlesTheBoundaryDraws) {
  int s = 25138;
  float z = dpr32_randnf(&s);
  int expected = 25138;
  dpr32_nextseed(&expected);
  dpr32_nextseed(&expected);
  EXPECT_EQ(s, expected);
  EXPECT_TRUE(std::isfinite(z));

  s = 156125487;  // first draw 0: ln 0 = -inf
  EXPECT_EQ(dpr32_randnf(&s), INFINITY);
  s = 506649631;  // first draw 1.0f: ln 1 = 0
  EXPECT_EQ(dpr32_randnf(&s), 0.0f);
}

TEST(Dpr32, NullStateDrawsFromStateOneEveryTime) {
  dpr32_nextseed(nullptr);
  for (int call = 0; call < 2; ++call) {
    EXPECT_EQ(dpr32_randf(nullptr), 25138 * 0x1p-29f);
    int one = 1;
    EXPECT_EQ(dpr32_randnf(nullptr), dpr32_randnf(&one));
    EXPECT_EQ(one, 95022995);
  }
}

struct Step64 {
  long from, to;
};

TEST(Dpr64, StepsAreResiduesModuloTwoToThe32MinusOneAfterA64BitWrap) {
  const Step64 cases[] = {
      {0, 1},
      {1, 1201634},
      {-1, 4293765663},
      {4294967294, 4293765663},
      {1L << 40, 307618049},
      {-(1L << 40), 3987349248},
      {1L << 62, 1073741825},  // the unwrapped residue would be 1074042233
      {LONG_MAX, 2146282016},
      {LONG_MIN, 2147483648},
  };
  for (const auto& c : cases) {
    long s = c.from;
    dpr64_nextseed(&s);
    EXPECT_EQ(s, c.to) << "from " << c.from;
  }
}

// The step finds its residue without a division; the truncating remainder, made
// non-negative, is what it must equal: on the edges of the wrap and of the folds, and
// on a stream of pseudo-random states of every magnitude.
TEST(Dpr64, StepEqualsTheTruncatingRemainderOfTheWrappedProduct) {
  auto by_remainder = [](long s) {
    const long v = static_cast<long>(static_cast<unsigned long>(s) * 1201633ul + 1ul);
    const long r = v % 4294967295L;
    return r < 0 ? r + 4294967295L : r;
  };
  std::vector<long> states;
  const unsigned long m = 4294967295ul, edges[] = {0, 1, m - 1, m, m + 1, 1ul << 32, 1ul << 63};
  for (unsigned long e : edges) {
    for (long d = -3; d <= 3; ++d) {
      states.push_back(static_cast<long>(e + static_cast<unsigned long>(d)));
      states.push_back(static_cast<long>(0ul - (e + static_cast<unsigned long>(d))));  // wraps, unsigned
    }
  }
  // States whose product lands next to a multiple of 2^32 - 1 or of 2^32, or next to
  // the sign change: found by stepping the product's inverse image.
  for (unsigned long k : {1ul, 2ul, 3ul, 1ul << 20, 1ul << 31, (1ul << 32) - 1}) {
    for (unsigned long target : {k * m, k * m - 1, k << 32, (k << 32) - 1, 1ul << 63, (1ul << 63) - 1}) {
      const unsigned long s = target / 1201633ul;
      for (unsigned long d = 0; d < 3; ++d) states.push_back(static_cast<long>(s + d));
    }
  }
  unsigned long x = 0x9E3779B97F4A7C15ul;
  for (int k = 0; k < 1000000; ++k) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    const unsigned long y = x >> (k % 64);  // every magnitude, both signs
    states.push_back(static_cast<long>(k % 2 != 0 ? 0 - y : y));
  }
  for (long s : states) {
    long stepped = s;
    dpr64_nextseed(&stepped);
    ASSERT_EQ(stepped, by_remainder(s)) << "from " << s;
  }
}

TEST(Dpr64, UniformsReachExactlyOneAtTheTopStates) {
  long s = 2600589181;  // steps to 4294967294
  EXPECT_EQ(dpr64_randd(&s), 1.0);
  EXPECT_EQ(s, 4294967294);
  s = 2600589181;
  EXPECT_EQ(dpr64_randf(&s), 1.0f);
  s = 3228950374;  // steps to 4294967168, the lowest state that rounds to 2^32
  EXPECT_EQ(dpr64_randf(&s), 1.0f);
  EXPECT_EQ(s, 4294967168);
  s = 2381761317;  // steps to 4294967167
  EXPECT_LT(dpr64_randf(&s), 1.0f);
  EXPECT_LT(dpr64_randd(&s), 1.0);
}

TEST(Dpr64, UniformsOfStateOne) {
  long s = 0;
  EXPECT_EQ(dpr64_randd(&s), 1.0 / 4294967294.0);
  EXPECT_EQ(s, 1);
  s = 0;
  EXPECT_EQ(dpr64_randf(&s), 0x1p-32f);
}

TEST(Dpr64, NullStateDrawsFromStateZeroEveryTime) {
  dpr64_nextseed(nullptr);
  for (int call = 0; call < 2; ++call) {
    EXPECT_EQ(dpr64_randd(nullptr), 2.3283064376228985e-10);
    EXPECT_EQ(dpr64_randf(nullptr), 0x1p-32f);
  }
}

struct Hash1 {
  float x, h;
};

TEST(Hash, OneDimensionalHostValues) {
  const Hash1 cases[] = {{0.0f, 0.6432f}, {1.0f, 0.8328f},   {-1.0f, 0.8328f},
                         {0.5f, 0.8072f}, {100.0f, 0.4916f}, {17.0f, 0.8332f}};
  for (const auto& c : cases) EXPECT_EQ(fhash1d_su(c.x), c.h) << "x=" << c.x;
}

TEST(Hash, NonFiniteCoordinatesGiveNaN) {
  for (float x : {NAN, INFINITY, -INFINITY}) EXPECT_TRUE(std::isnan(fhash1d_su(x))) << x;
}

TEST(Hash, HashesDependOnlyOnTheRemainderOfTheMagnitude) {
  EXPECT_EQ(fhash1d_su(-0.0f), fhash1d_su(0.0f));
  EXPECT_EQ(fhash1d_su(10017.0f), fhash1d_su(17.0f));
  EXPECT_EQ(fhash1d_su(-10017.0f), fhash1d_su(17.0f));
}

TEST(Hash, MultiDimensionalHostValues) {
  EXPECT_EQ(fhash3d_su(0, 0, 0), 0.0656f);
  EXPECT_EQ(fhash3d_su(1, 2, 3), 0.5534f);
  EXPECT_EQ(fhash4d_su(0, 0, 0, 0), 0.959f);
  EXPECT_EQ(fhash4d_su(1, 2, 3, 4), 0.8212f);
}

TEST(SelfTests, GeneratorSelfTestsPrintNothing) {
  EXPECT_EQ(test_support::capture_stdout([] {
              test_dprg32();
              test_dprg64();
            }),
            "");
}

}  // namespace
