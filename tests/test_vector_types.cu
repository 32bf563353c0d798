// SPDX-License-Identifier: Apache-2.0
// The runtime's built-in vector types: their layouts (checked at compile time against the
// GPU's, by both compilers), their make_* functions, and a program's own vector-math header
// on top of them, in kernels.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <type_traits>
#include <vector>

#include <ruduravu3/vorcu_runtime.hpp>

#include "support/device_test.hpp"
#include "support/user_vector_math.hpp"

namespace {

// A vector type whose N members x, y, z, w are of type E, packed, with alignment A.
template <class V, class E, int N, std::size_t A>
constexpr bool has_layout() {
  static_assert(std::is_same_v<decltype(V::x), E>, "element type");
  static_assert(std::is_trivial_v<V> && std::is_standard_layout_v<V>, "a plain aggregate");
  static_assert(alignof(V) == A, "alignment");
  static_assert(sizeof(V) == (N * sizeof(E) + A - 1) / A * A, "size");
  static_assert(offsetof(V, x) == 0, "x first");
  if constexpr (N >= 2) static_assert(offsetof(V, y) == sizeof(E), "y second");
  if constexpr (N >= 3) static_assert(offsetof(V, z) == 2 * sizeof(E), "z third");
  if constexpr (N >= 4) static_assert(offsetof(V, w) == 3 * sizeof(E), "w fourth");
  return true;
}

static_assert(has_layout<char1, signed char, 1, 1>() && has_layout<char2, signed char, 2, 2>() &&
              has_layout<char3, signed char, 3, 1>() && has_layout<char4, signed char, 4, 4>());
static_assert(has_layout<uchar1, unsigned char, 1, 1>() && has_layout<uchar2, unsigned char, 2, 2>() &&
              has_layout<uchar3, unsigned char, 3, 1>() && has_layout<uchar4, unsigned char, 4, 4>());
static_assert(has_layout<short1, short, 1, 2>() && has_layout<short2, short, 2, 4>() &&
              has_layout<short3, short, 3, 2>() && has_layout<short4, short, 4, 8>());
static_assert(has_layout<ushort1, unsigned short, 1, 2>() && has_layout<ushort2, unsigned short, 2, 4>() &&
              has_layout<ushort3, unsigned short, 3, 2>() && has_layout<ushort4, unsigned short, 4, 8>());
static_assert(has_layout<int1, int, 1, 4>() && has_layout<int2, int, 2, 8>() && has_layout<int3, int, 3, 4>() &&
              has_layout<int4, int, 4, 16>());
static_assert(has_layout<uint1, unsigned, 1, 4>() && has_layout<uint2, unsigned, 2, 8>() &&
              has_layout<uint3, unsigned, 3, 4>() && has_layout<uint4, unsigned, 4, 16>());
static_assert(has_layout<long1, long, 1, 8>() && has_layout<long2, long, 2, 16>() && has_layout<long3, long, 3, 8>() &&
              has_layout<long4, long, 4, 16>() && has_layout<long4_16a, long, 4, 16>() &&
              has_layout<long4_32a, long, 4, 32>());
static_assert(has_layout<ulong1, unsigned long, 1, 8>() && has_layout<ulong2, unsigned long, 2, 16>() &&
              has_layout<ulong3, unsigned long, 3, 8>() && has_layout<ulong4, unsigned long, 4, 16>() &&
              has_layout<ulong4_16a, unsigned long, 4, 16>() && has_layout<ulong4_32a, unsigned long, 4, 32>());
static_assert(has_layout<longlong1, long long, 1, 8>() && has_layout<longlong2, long long, 2, 16>() &&
              has_layout<longlong3, long long, 3, 8>() && has_layout<longlong4, long long, 4, 16>() &&
              has_layout<longlong4_16a, long long, 4, 16>() && has_layout<longlong4_32a, long long, 4, 32>());
static_assert(has_layout<ulonglong1, unsigned long long, 1, 8>() &&
              has_layout<ulonglong2, unsigned long long, 2, 16>() &&
              has_layout<ulonglong3, unsigned long long, 3, 8>() &&
              has_layout<ulonglong4, unsigned long long, 4, 16>() &&
              has_layout<ulonglong4_16a, unsigned long long, 4, 16>() &&
              has_layout<ulonglong4_32a, unsigned long long, 4, 32>());
static_assert(has_layout<float1, float, 1, 4>() && has_layout<float2, float, 2, 8>() &&
              has_layout<float3, float, 3, 4>() && has_layout<float4, float, 4, 16>());
static_assert(has_layout<double1, double, 1, 8>() && has_layout<double2, double, 2, 16>() &&
              has_layout<double3, double, 3, 8>() && has_layout<double4, double, 4, 16>() &&
              has_layout<double4_16a, double, 4, 16>() && has_layout<double4_32a, double, 4, 32>());
static_assert(sizeof(dim3) == 12 && alignof(dim3) == 4);

using VectorTypes = test_support::DeviceTest;

// ---- make_* put their arguments in x, y, z, w order, with the element type's range

__global__ void make_vectors_kf(uchar4* bytes, short3* shorts, ulonglong2* wide, double4_32a* doubles, float2* floats) {
  bytes[0] = make_uchar4(0, 1, 128, 255);
  shorts[0] = make_short3(-32768, -1, 32767);
  wide[0] = make_ulonglong2(0xFFFFFFFFFFFFFFFFull, 1ull << 40);
  doubles[0] = make_double4_32a(-0.0, 1e-310, 1.5, -2.25);
  floats[0] = make_float2(7.0f);  // the user's one-argument overload
}

TEST_F(VectorTypes, MakeFunctionsFillTheComponentsInOrderInAKernel) {
  uchar4* bytes;
  short3* shorts;
  ulonglong2* wide;
  double4_32a* doubles;
  float2* floats;
  ASSERT_EQ(cudaMallocManaged(&bytes, sizeof *bytes), cudaSuccess);
  ASSERT_EQ(cudaMallocManaged(&shorts, sizeof *shorts), cudaSuccess);
  ASSERT_EQ(cudaMallocManaged(&wide, sizeof *wide), cudaSuccess);
  ASSERT_EQ(cudaMallocManaged(&doubles, sizeof *doubles), cudaSuccess);
  ASSERT_EQ(cudaMallocManaged(&floats, sizeof *floats), cudaSuccess);
  dudezoz::vorcu_launch(make_vectors_kf, 1, 1, bytes, shorts, wide, doubles, floats);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_TRUE(bytes[0] == make_uchar4(0, 1, 128, 255));
  EXPECT_EQ(shorts[0].x, -32768);
  EXPECT_EQ(shorts[0].y, -1);
  EXPECT_EQ(shorts[0].z, 32767);
  EXPECT_EQ(wide[0].x, 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(wide[0].y, 1ull << 40);
  EXPECT_TRUE(doubles[0].x == 0.0 && std::signbit(doubles[0].x));
  EXPECT_EQ(doubles[0].y, 1e-310);
  EXPECT_EQ(doubles[0].z, 1.5);
  EXPECT_EQ(doubles[0].w, -2.25);
  EXPECT_EQ(floats[0].x, 7.0f);
  EXPECT_EQ(floats[0].y, 7.0f);
  for (void* p : {static_cast<void*>(bytes), static_cast<void*>(shorts), static_cast<void*>(wide),
                  static_cast<void*>(doubles), static_cast<void*>(floats)})
    EXPECT_EQ(cudaFree(p), cudaSuccess);
  expect_no_leak();
}

// ---- a program's own operators on the vector types, in a kernel over arrays of them

// Moves each particle by its velocity times dt, clamps its speed, and packs a colour.
__global__ void step_particles_kf(float4* position, const float3* velocity, uchar4* colour, int n, float dt) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n) return;
  float3 p = make_float3(position[i]);
  p += velocity[i] * dt;
  const float speed = sqrtf(dot(velocity[i], velocity[i]));
  position[i] = make_float4(p, clamp(speed, 0.0f, 1.0f));
  const float3 d = speed > 0.0f ? normalize(velocity[i]) : make_float3(0.0f, 0.0f, 0.0f);
  colour[i] = make_uchar4(static_cast<unsigned char>(255.0f * fabsf(d.x)), static_cast<unsigned char>(i),
                          static_cast<unsigned char>(min(make_int2(i), make_int2(3)).x), 255);
  const dim3 block = blockIdx;  // the built-in indices convert to a shape, as on a GPU
  if (block.x != blockIdx.x || block.y != 0 || block.z != 0) colour[i].w = 0;
}

TEST_F(VectorTypes, AProgramsOwnVectorOperatorsWorkOnArraysOfTheTypesInAKernel) {
  const int n = 70;
  float4* position;
  float3* velocity;
  uchar4* colour;
  ASSERT_EQ(cudaMallocManaged(&position, (n + 1) * sizeof(float4)), cudaSuccess);
  ASSERT_EQ(cudaMallocManaged(&velocity, n * sizeof(float3)), cudaSuccess);
  ASSERT_EQ(cudaMallocManaged(&colour, (n + 1) * sizeof(uchar4)), cudaSuccess);
  for (int i = 0; i < n; ++i) {
    position[i] = make_float4(float(i), -float(i), 0.5f, 9.0f);
    velocity[i] = make_float3(i % 3 == 0 ? 0.0f : 2.0f, 0.0f, i % 3 == 2 ? 0.25f : 0.0f);
  }
  position[n] = make_float4(-1.0f, -1.0f, -1.0f, -1.0f);  // sentinels past the end
  colour[n] = make_uchar4(1, 2, 3, 4);
  dudezoz::vorcu_launch(step_particles_kf, 3, 32, position, velocity, colour, n, 0.5f);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  for (int i = 0; i < n; ++i) {
    const float vx = i % 3 == 0 ? 0.0f : 2.0f, vz = i % 3 == 2 ? 0.25f : 0.0f;
    const float speed = std::sqrt(vx * vx + vz * vz);
    EXPECT_EQ(position[i].x, float(i) + vx * 0.5f) << i;
    EXPECT_EQ(position[i].y, -float(i)) << i;
    EXPECT_EQ(position[i].z, 0.5f + vz * 0.5f) << i;
    EXPECT_EQ(position[i].w, std::fmin(speed, 1.0f)) << i;
    const unsigned char red = speed > 0.0f ? static_cast<unsigned char>(255.0f * (vx / speed)) : 0;
    EXPECT_NEAR(colour[i].x, red, 1) << i;  // rsqrtf is within 2 ulps on a GPU
    EXPECT_EQ(colour[i].y, i) << i;
    EXPECT_EQ(colour[i].z, std::min(i, 3)) << i;
    EXPECT_EQ(colour[i].w, 255) << i;
  }
  EXPECT_EQ(position[n].x, -1.0f);
  EXPECT_TRUE(colour[n] == make_uchar4(1, 2, 3, 4));
  EXPECT_EQ(cudaFree(position), cudaSuccess);
  EXPECT_EQ(cudaFree(velocity), cudaSuccess);
  EXPECT_EQ(cudaFree(colour), cudaSuccess);
  expect_no_leak();
}

}  // namespace
