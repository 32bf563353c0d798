// SPDX-License-Identifier: Apache-2.0
// Host backend: three-dimensional and layered texture fetches at the edges of their
// arrays, and a surface access outside the array in trap mode (on a GPU it would leave
// the context unusable for the rest of the test program).

#include <gtest/gtest.h>

#include <ruduravu3/vorcu_runtime.hpp>
#include <vector>

#include "support/device_test.hpp"

namespace {

using TexturesHost = test_support::DeviceTest;

// An array of depth slices of h rows of w floats, element (x, y, z) = 100 z + 10 y + x.
cudaArray_t make_grid(int w, int h, int depth, unsigned flags) {
  cudaArray_t a = nullptr;
  const cudaChannelFormatDesc f = cudaCreateChannelDesc<float>();
  const bool layered_rows = (flags & cudaArrayLayered) != 0 && h == 1;  // layers of 1-D arrays
  EXPECT_EQ(cudaMalloc3DArray(&a, &f, make_cudaExtent(w, layered_rows ? 0 : h, depth), flags), cudaSuccess);
  std::vector<float> v;
  for (int z = 0; z < depth; ++z)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) v.push_back(float(100 * z + 10 * y + x));
  EXPECT_EQ(cudaMemcpyToArray(a, 0, 0, v.data(), v.size() * sizeof(float), cudaMemcpyHostToDevice), cudaSuccess);
  return a;
}

cudaTextureObject_t texture_over(cudaArray_t a, cudaTextureFilterMode filter, cudaTextureAddressMode mode) {
  cudaResourceDesc r = {};
  r.resType = cudaResourceTypeArray;
  r.res.array.array = a;
  cudaTextureDesc d = {};
  d.addressMode[0] = d.addressMode[1] = d.addressMode[2] = mode;
  d.filterMode = filter;
  d.borderColor[0] = -1.0f;
  cudaTextureObject_t t = 0;
  EXPECT_EQ(cudaCreateTextureObject(&t, &r, &d, nullptr), cudaSuccess);
  return t;
}

struct coords {
  float x, y, z;
  int layer;
};

__global__ void fetch_kf(cudaTextureObject_t t, const coords* at, float* out, int n, int kind) {
  const int i = threadIdx.x;
  if (i >= n) return;
  const coords c = at[i];
  if (kind == 0) out[i] = tex3D<float>(t, c.x, c.y, c.z);
  if (kind == 1) out[i] = tex2DLayered<float>(t, c.x, c.y, c.layer);
  if (kind == 2) out[i] = tex1DLayered<float>(t, c.x, c.layer);
}

std::vector<float> fetch(cudaTextureObject_t t, const std::vector<coords>& at, int kind) {
  const int n = static_cast<int>(at.size());
  coords* in;
  float* out;
  EXPECT_EQ(cudaMallocManaged(&in, n * sizeof *in), cudaSuccess);
  EXPECT_EQ(cudaMallocManaged(&out, n * sizeof *out), cudaSuccess);
  for (int i = 0; i < n; ++i) in[i] = at[i];
  dudezoz::vorcu_launch(fetch_kf, 1, n, t, in, out, n, kind);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  std::vector<float> r(out, out + n);
  cudaFree(in);
  cudaFree(out);
  return r;
}

TEST_F(TexturesHost, ThreeDimensionalFetchesFilterTrilinearlyAndAddressEachDimension) {
  cudaArray_t a = make_grid(4, 3, 2, 0);
  const cudaTextureObject_t linear = texture_over(a, cudaFilterModeLinear, cudaAddressModeClamp);
  const cudaTextureObject_t border = texture_over(a, cudaFilterModePoint, cudaAddressModeBorder);
  // Trilinear: at the centre of eight texels, their mean; clamped beyond the last slice.
  const std::vector<float> got =
      fetch(linear, {{1.0f, 1.0f, 1.0f, 0}, {2.5f, 1.5f, 5.0f, 0}, {1.25f, 0.5f, 1.5f, 0}}, 0);
  EXPECT_EQ(got[0], 55.5f);    // mean of x 0,1  y 0,1  z 0,1: 0.5 + 5 + 50
  EXPECT_EQ(got[1], 112.0f);   // x 2, y 1, z clamped to 1
  EXPECT_EQ(got[2], 100.75f);  // x 0.75 between 0 and 1, y 0, z 1
  const std::vector<float> b = fetch(border, {{3.5f, 2.5f, 1.5f, 0}, {3.5f, 2.5f, 2.0f, 0}, {0.0f, -0.5f, 0.0f, 0}}, 0);
  EXPECT_EQ(b[0], 123.0f);
  EXPECT_EQ(b[1], -1.0f);
  EXPECT_EQ(b[2], -1.0f);
  EXPECT_EQ(cudaDestroyTextureObject(linear), cudaSuccess);
  EXPECT_EQ(cudaDestroyTextureObject(border), cudaSuccess);
  EXPECT_EQ(cudaFreeArray(a), cudaSuccess);
  expect_no_leak();
}

TEST_F(TexturesHost, LayeredFetchesFilterWithinALayerAndClampTheLayerIndex) {
  cudaArray_t a2 = make_grid(4, 3, 3, cudaArrayLayered);
  cudaArray_t a1 = make_grid(4, 1, 2, cudaArrayLayered);
  const cudaTextureObject_t t2 = texture_over(a2, cudaFilterModeLinear, cudaAddressModeClamp);
  const cudaTextureObject_t t1 = texture_over(a1, cudaFilterModeLinear, cudaAddressModeBorder);
  const std::vector<float> got2 =
      fetch(t2, {{1.0f, 1.0f, 0, 2}, {1.0f, 1.0f, 0, 7}, {0.5f, 0.5f, 0, -3}, {3.5f, 2.5f, 0, 1}}, 1);
  EXPECT_EQ(got2[0], 205.5f);  // filtered in x and y only, never across layers
  EXPECT_EQ(got2[1], 205.5f);  // layer 7 is the last layer
  EXPECT_EQ(got2[2], 0.0f);
  EXPECT_EQ(got2[3], 123.0f);
  const std::vector<float> got1 = fetch(t1, {{1.0f, 0, 0, 1}, {0.0f, 0, 0, 0}, {4.0f, 0, 0, 1}}, 2);
  EXPECT_EQ(got1[0], 100.5f);
  EXPECT_EQ(got1[1], -0.5f);  // half the border colour
  EXPECT_EQ(got1[2], 51.0f);  // half of 103 and half the border
  EXPECT_EQ(cudaDestroyTextureObject(t2), cudaSuccess);
  EXPECT_EQ(cudaDestroyTextureObject(t1), cudaSuccess);
  EXPECT_EQ(cudaFreeArray(a2), cudaSuccess);
  EXPECT_EQ(cudaFreeArray(a1), cudaSuccess);
  expect_no_leak();
}

__global__ void surface_trap_kf(cudaSurfaceObject_t s, int x) { surf2Dwrite(1.0f, s, x, 0); }

TEST_F(TexturesHost, ASurfaceAccessOutsideTheArrayInTrapModeFailsTheLaunch) {
  cudaArray_t a = make_grid(4, 2, 1, cudaArraySurfaceLoadStore);
  cudaResourceDesc r = {};
  r.resType = cudaResourceTypeArray;
  r.res.array.array = a;
  cudaSurfaceObject_t s = 0;
  ASSERT_EQ(cudaCreateSurfaceObject(&s, &r), cudaSuccess);
  dudezoz::vorcu_launch(surface_trap_kf, 1, 1, s, 12);  // the last element: fine
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  dudezoz::vorcu_launch(surface_trap_kf, 1, 1, s, 14);  // straddles the end of the row
  EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
  cudaDestroySurfaceObject(s);  // the objects go; their device memory stays to the reset
  cudaFreeArray(a);
  EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
}

// A reset destroys what the device's context owned: its arrays and the texture and
// surface objects made on it are no longer live (LeakSanitizer sees none of them left),
// while another device's objects stay.
TEST_F(TexturesHost, ADeviceResetDestroysItsArraysTexturesAndSurfaces) {
  hostcuda::set_device_count(2);
  ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
  cudaArray_t kept = make_grid(4, 2, 1, 0);
  const cudaTextureObject_t kept_texture = texture_over(kept, cudaFilterModePoint, cudaAddressModeClamp);
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
  cudaArray_t a = make_grid(4, 2, 1, cudaArraySurfaceLoadStore);
  const cudaTextureObject_t t = texture_over(a, cudaFilterModePoint, cudaAddressModeClamp);
  cudaResourceDesc r = {};
  r.resType = cudaResourceTypeArray;
  r.res.array.array = a;
  cudaSurfaceObject_t s = 0;
  ASSERT_EQ(cudaCreateSurfaceObject(&s, &r), cudaSuccess);
  ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
  hostcuda::take_memcheck_findings();  // the array left to the reset, a leak in memcheck mode

  cudaResourceDesc seen = {};
  cudaExtent extent = {};
  EXPECT_EQ(cudaGetTextureObjectResourceDesc(&seen, t), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGetSurfaceObjectResourceDesc(&seen, s), cudaErrorInvalidValue);
  EXPECT_EQ(cudaArrayGetInfo(nullptr, &extent, nullptr, a), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaFreeArray(a), cudaErrorInvalidValue);
  cudaGetLastError();

  ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
  EXPECT_EQ(cudaGetTextureObjectResourceDesc(&seen, kept_texture), cudaSuccess);
  EXPECT_EQ(seen.res.array.array, kept);
  EXPECT_EQ(cudaArrayGetInfo(nullptr, &extent, nullptr, kept), cudaSuccess);
  EXPECT_EQ(extent.width, 4u);
  hostcuda::reset();  // every device: the second one's objects go too
  EXPECT_EQ(cudaArrayGetInfo(nullptr, &extent, nullptr, kept), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaGetTextureObjectResourceDesc(&seen, kept_texture), cudaErrorInvalidValue);
  cudaGetLastError();
}

}  // namespace
