#include <math.h>

#include <ruduravu3/vorcu_random.hpp>

namespace dudezoz {

// Generator constants; integral constexpr values are usable in device code as well.
constexpr int dpr32_mult = 25137;
constexpr int dpr32_mod = 536870912;  // 2^29
constexpr long random_dpr64_mult = 1201633;
constexpr long random_dpr64_mod = 4294967295;  // 2^32 - 1, not 2^32

namespace {

// 2^29 divides 2^32, so the low 29 bits of the wrapped unsigned product are the
// non-negative residue; unsigned arithmetic keeps the wrap well defined.
VORCU_HD int dpr32_step(int s) {
  unsigned v = static_cast<unsigned>(s) * static_cast<unsigned>(dpr32_mult) + 1u;
  return static_cast<int>(v & static_cast<unsigned>(dpr32_mod - 1));
}

// The product wraps in 64 bits (unsigned, then reinterpreted) before the truncating
// remainder; for large magnitudes the wrap changes the residue.
VORCU_HD long dpr64_step(long s) {
  unsigned long v = static_cast<unsigned long>(s) * static_cast<unsigned long>(random_dpr64_mult) + 1ul;
  long r = static_cast<long>(v) % random_dpr64_mod;
  return r < 0 ? r + random_dpr64_mod : r;
}

}  // namespace

VORCU_HD void dpr32_nextseed(int* s) {
  if (s != nullptr) *s = dpr32_step(*s);
}

VORCU_HD float dpr32_randf(int* s) {
  int l = dpr32_step(s != nullptr ? *s : 1);
  if (s != nullptr) *s = l;
  return static_cast<float>(l) * 0x1p-29f;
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
  long l = dpr64_step(s != nullptr ? *s : 0);
  if (s != nullptr) *s = l;
  return static_cast<float>(l) * 0x1p-32f;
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
