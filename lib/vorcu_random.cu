#include <math.h>

#include <ruduravu3/vorcu_random.hpp>

namespace dudezoz {

VORCU_HD float fhash1d_su(float x) {
  // |x| written so that NaN and both infinities come out as NaN.
  float a = (x > 0.0f ? x : 0.0f * x) + (x < 0.0f ? -x : (-x) * 0.0f);
  a = ::fmodf(a, 10000.0f);
  float b = ::fmodf((3678.453f + a) * a + 7890.453f, 10000.0f);
  float c = ::fmodf((8927.214f + b) * b, 10000.0f);
  float d = ::fmodf((3656.234f + c) * c, 10000.0f);
  return d / 10000.0f;
}

VORCU_HD float fhash3d_su(float x, float y, float z) {
  float h = fhash1d_su(z);
  h = fhash1d_su((1000.0f * h) * h + y);
  return fhash1d_su((1000.0f * h) * h + x);
}

VORCU_HD float fhash4d_su(float x, float y, float z, float w) {
  float h = fhash1d_su(w);
  const float coords[3] = {z, y, x};
  for (float c : coords) h = fhash1d_su((1000.0f * h) * h + c);
  return h;
}

void test_dprg32() {}

void test_dprg64() {}

}  // namespace dudezoz
