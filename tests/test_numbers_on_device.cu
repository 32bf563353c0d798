// Generators, scalar math and complex numbers called inside a kernel: the integer
// states and uniform variates must match the host bit for bit.

#include <gtest/gtest.h>

#include <cstring>

#include <ruduravu3/vorcu_random.hpp>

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

VORCU_KERNEL void draw_all_kf(Draws* d) { draw_all(d); }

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
}

}  // namespace
