// SPDX-License-Identifier: Apache-2.0
// Generators, hashes, scalar math and complex numbers called inside a kernel: every
// function links into device code, and the integer states and uniform variates match
// the host bit for bit.

#include <gtest/gtest.h>

#include <cstring>

#include <ruduravu3/vorcu_comp128.hpp>
#include <ruduravu3/vorcu_comp64.hpp>
#include <ruduravu3/vorcu_random.hpp>
#include <ruduravu3/vorcumath.hpp>

#include "support/capture.hpp"

namespace {

using namespace dudezoz;

// Starting states: ordinary, negative, extreme and the boundary draws.
constexpr int seeds32[] = {0, 1, -1, 2147483647, -2147483647 - 1, 156125487, 312250974, 506649631};
constexpr long seeds64[] = {0, 1, -1, 4294967294, 1L << 40, -(1L << 40), 1L << 62, 2600589181, 3228950374};
constexpr int n32 = sizeof seeds32 / sizeof seeds32[0];
constexpr int n64 = sizeof seeds64 / sizeof seeds64[0];

// Per dpr32 seed: uniform, state after it, state after one normal draw and after one step.
// Per dpr64 seed: double uniform, float uniform, states after each and after one step.
struct Draws {
  int seed32[n32];
  long seed64[n64];
  float u32[n32];
  int after_u32[n32];
  int after_n32[n32];
  int after_step32[n32];
  double ud64[n64];
  float uf64[n64];
  long after_ud64[n64];
  long after_uf64[n64];
  long after_step64[n64];
  int values_written;
  double values[160];  // every other function's results: they show the calls link on the device
  float null_draws[3];  // dpr32 uniform, dpr64 uniform, dpr32 normal (platform math: not compared)
  double null_draw64;
};

VORCU_HD void draw_all(Draws* d) {
  for (int i = 0; i < n32; ++i) {
    int s = d->seed32[i];
    d->u32[i] = dpr32_randf(&s);
    d->after_u32[i] = s;
    s = d->seed32[i];
    dpr32_randnf(&s);
    d->after_n32[i] = s;
    s = d->seed32[i];
    dpr32_nextseed(&s);
    d->after_step32[i] = s;
  }
  for (int i = 0; i < n64; ++i) {
    long s = d->seed64[i];
    d->ud64[i] = dpr64_randd(&s);
    d->after_ud64[i] = s;
    s = d->seed64[i];
    d->uf64[i] = dpr64_randf(&s);
    d->after_uf64[i] = s;
    s = d->seed64[i];
    dpr64_nextseed(&s);
    d->after_step64[i] = s;
  }
  d->null_draws[0] = dpr32_randf(nullptr);
  d->null_draws[1] = dpr64_randf(nullptr);
  d->null_draws[2] = dpr32_randnf(nullptr);
  d->null_draw64 = dpr64_randd(nullptr);
  dpr32_nextseed(nullptr);
  dpr64_nextseed(nullptr);
}

// Appends results to a fixed buffer; results past its end are dropped.
struct Sink {
  Draws* d;
  VORCU_HD void put(double v) {
    if (d->values_written < static_cast<int>(sizeof d->values / sizeof d->values[0])) d->values[d->values_written++] = v;
  }
};

VORCU_HD void put_parts(Sink& out, const dudezoz::cmp::cucomp128& z) {
  out.put(z.re);
  out.put(z.im);
}

VORCU_HD void put_parts(Sink& out, const dudezoz::cmp::cucomp64& z) {
  out.put(z.re);
  out.put(z.im);
}

VORCU_HD void call_hashes_and_scalar_math(Sink& out) {
  out.put(fhash1d_su(17.0f));
  out.put(fhash3d_su(1, 2, 3));
  out.put(fhash4d_su(1, 2, 3, 4));
  out.put(dabs(-1.5));
  out.put(dudezoz::fabs(-1.5f));
  out.put(mod(-1.0, 3.0));
  out.put(mod(-1.0f, 3.0f));
  out.put(mod(-7, 3));
  out.put(mod(-7L, 3L));
  out.put(truediv(-7, 2));
  out.put(truediv(-7L, 2L));
  out.put(dudezoz::min(1.0, 2.0));
  out.put(dudezoz::min(1.0f, 2.0f));
  out.put(dudezoz::max(1.0, 2.0));
  out.put(dudezoz::max(1.0f, 2.0f));
  out.put(arg(-1.0, 0.0));
  out.put(argf(-1.0f, 0.0f));
  double az = 0, el = 0;
  get_azel(1.0, 1.0, 1.0, &az, &el);
  out.put(az);
  get_azel(1.0, 1.0, 1.0, az, el);
  out.put(el);
  float azf = 0, elf = 0;
  get_azelf(1.0f, 1.0f, 1.0f, azf, elf);
  out.put(azf);
  out.put(elf);
}

// Every member and free function of a complex type that both types share.
template <class C, class R>
VORCU_HD void call_complex(Sink& out, C a, C b) {
  C z;
  C copy(a);
  C from_real(R(2));
  z = copy;
  z = from_real;
  R lvalue = 3;
  z = lvalue;
  z = R(4);
  int index = 1;
  z[index] = 5;
  put_parts(out, z);
  out.put(z[0]);
  put_parts(out, a + b);
  put_parts(out, a - b);
  put_parts(out, a * b);
  put_parts(out, a / b);
  put_parts(out, a + R(2));
  put_parts(out, a - R(2));
  put_parts(out, a * R(2));
  put_parts(out, a / R(2));
  out.put((a == b) + 2 * (a != b) + 4 * (a > b) + 8 * (a < b) + 16 * (a >= b) + 32 * (a <= b));
  out.put(a.isnan() + 2 * a.isinf() + 4 * a.isreal() + 8 * a.isimag() + 16 * a.iszero());
  out.put(a.arg());
  out.put(a.mag());
  put_parts(out, a.conj());
  put_parts(out, -a);
  out.put(arg(a));
  out.put(abs(a));
  out.put(real(a));
  out.put(imag(a));
  put_parts(out, conj(a));
  put_parts(out, exp(a));
  put_parts(out, sin(a));
  put_parts(out, cos(a));
  put_parts(out, tan(a));
  put_parts(out, log(a));
  put_parts(out, cosh(a));
  put_parts(out, sinh(a));
  put_parts(out, tanh(a));
  put_parts(out, pow(a, b));
}

// What only cucomp64 has: the member abs, compound assignments and csgn.
VORCU_HD void call_cucomp64_extras(Sink& out, dudezoz::cmp::cucomp64 a, dudezoz::cmp::cucomp64 b) {
  out.put(a.abs());
  put_parts(out, csgn(a));
  dudezoz::cmp::cucomp64 c = a;
  c += b;
  c -= b;
  c *= b;
  c /= b;
  c += 1.0f;
  c -= 1.0f;
  c *= 2.0f;
  c /= 2.0f;
  put_parts(out, c);
}

VORCU_HD void call_everything_else(Draws* d) {
  Sink out{d};
  d->values_written = 0;
  call_hashes_and_scalar_math(out);
  call_complex<dudezoz::cmp::cucomp128, double>(out, dudezoz::cmp::dtocomp(1, 1), dudezoz::cmp::dtocomp(1, -1));
  call_complex<dudezoz::cmp::cucomp64, float>(out, dudezoz::cmp::cucomp64(1, 1), dudezoz::cmp::cucomp64(1, -1));
  call_cucomp64_extras(out, dudezoz::cmp::cucomp64(3, 4), dudezoz::cmp::cucomp64(1, -1));
}

VORCU_KERNEL void draw_all_kf(Draws* d) {
  draw_all(d);
  call_everything_else(d);
}

Draws seeded() {
  Draws d{};
  std::memcpy(d.seed32, seeds32, sizeof seeds32);
  std::memcpy(d.seed64, seeds64, sizeof seeds64);
  return d;
}

TEST(OnDevice, GeneratorStatesAndUniformsMatchTheHostBitForBit) {
  REQUIRE_DEVICE();
  Draws* dev = nullptr;
  ASSERT_EQ(cudaMalloc(&dev, sizeof(Draws)), cudaSuccess);
  Draws on_device = seeded();
  ASSERT_EQ(cudaMemcpy(dev, &on_device, sizeof on_device, cudaMemcpyHostToDevice), cudaSuccess);
  dudezoz::vorcu_launch(draw_all_kf, 1, 1, dev);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(&on_device, dev, sizeof on_device, cudaMemcpyDeviceToHost), cudaSuccess);
  cudaFree(dev);

  Draws on_host = seeded();
  draw_all(&on_host);
  for (int i = 0; i < n32; ++i) {
    EXPECT_EQ(on_device.u32[i], on_host.u32[i]) << "seed " << seeds32[i];
    EXPECT_EQ(on_device.after_u32[i], on_host.after_u32[i]) << "seed " << seeds32[i];
    EXPECT_EQ(on_device.after_n32[i], on_host.after_n32[i]) << "seed " << seeds32[i];
    EXPECT_EQ(on_device.after_step32[i], on_host.after_step32[i]) << "seed " << seeds32[i];
  }
  for (int i = 0; i < n64; ++i) {
    EXPECT_EQ(on_device.ud64[i], on_host.ud64[i]) << "seed " << seeds64[i];
    EXPECT_EQ(on_device.uf64[i], on_host.uf64[i]) << "seed " << seeds64[i];
    EXPECT_EQ(on_device.after_ud64[i], on_host.after_ud64[i]) << "seed " << seeds64[i];
    EXPECT_EQ(on_device.after_uf64[i], on_host.after_uf64[i]) << "seed " << seeds64[i];
    EXPECT_EQ(on_device.after_step64[i], on_host.after_step64[i]) << "seed " << seeds64[i];
  }
  EXPECT_EQ(on_device.null_draws[0], on_host.null_draws[0]);
  EXPECT_EQ(on_device.null_draws[1], on_host.null_draws[1]);
  EXPECT_EQ(on_device.null_draw64, on_host.null_draw64);

  // The other results may differ in the last bits (contraction, device math library);
  // what matters is that every call ran.
  call_everything_else(&on_host);
  EXPECT_EQ(on_device.values_written, on_host.values_written);
  EXPECT_LT(on_host.values_written, static_cast<int>(sizeof on_host.values / sizeof on_host.values[0]));
}

}  // namespace
