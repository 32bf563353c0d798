#include <math.h>

#include <ruduravu3/vorcu_random.hpp>

#include "vorcu_random_steps.hpp"

namespace dudezoz {

VORCU_HD void dpr32_nextseed(int* s) {
  if (s != nullptr) *s = dpr32_step(*s);
}

VORCU_HD float dpr32_randf(int* s) {
  int l = s != nullptr ? *s : 1;
  const float u = dpr32_uniform(l);
  if (s != nullptr) *s = l;
  return u;
}

VORCU_HD float dpr32_randnf(int* s) {
  int l = s != nullptr ? *s : 1;
  float u1 = dpr32_randf(&l);
  float u2 = dpr32_randf(&l);
  float r = ::sqrtf(::logf(u1) * -2.0f);
  float c = ::cosf(u2 * 6.2831855f);
  if (s != nullptr) *s = l;
  return c * r;
}

VORCU_HD void dpr64_nextseed(long* s) {
  if (s != nullptr) *s = dpr64_step(*s);
}

VORCU_HD double dpr64_randd(long* s) {
  long l = dpr64_step(s != nullptr ? *s : 0);
  if (s != nullptr) *s = l;
  return static_cast<double>(l) / 4294967294.0;
}

VORCU_HD float dpr64_randf(long* s) {
  long l = s != nullptr ? *s : 0;
  const float u = dpr64_uniform(l);
  if (s != nullptr) *s = l;
  return u;
}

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
