// SPDX-License-Identifier: Apache-2.0
#include <math.h>

#include <ruduravu3/vorcu_random.hpp>

namespace dudezoz {
namespace detail {

float fhash1d_su_host(float x) {
  // |x| written so that NaN and both infinities come out as NaN.
  float a = (x > 0.0f ? x : 0.0f * x) + (x < 0.0f ? -x : (-x) * 0.0f);
  a = ::fmodf(a, 10000.0f);
  const float b = ::fmodf((3678.453f + a) * a + 7890.453f, 10000.0f);
  const float c = ::fmodf((8927.214f + b) * b, 10000.0f);
  const float d = ::fmodf((3656.234f + c) * c, 10000.0f);
  return d / 10000.0f;
}

namespace {

// One link of the multi-coordinate hashes: the hash of (1000 h) h + c.
float fhash_link_host(float h, float c) { return fhash1d_su_host((1000.0f * h) * h + c); }

}  // namespace

float fhash3d_su_host(float x, float y, float z) {
  return fhash_link_host(fhash_link_host(fhash1d_su_host(z), y), x);
}

float fhash4d_su_host(float x, float y, float z, float w) {
  return fhash_link_host(fhash_link_host(fhash_link_host(fhash1d_su_host(w), z), y), x);
}

}  // namespace detail

void test_dprg32() {}

void test_dprg64() {}

}  // namespace dudezoz
