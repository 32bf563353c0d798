// SPDX-License-Identifier: Apache-2.0
// CUDA arrays, texture objects and surface objects: copies into and out of arrays with
// sentinel bytes around every destination, texture fetches at every addressing and filter
// mode on edge coordinates against values worked out from the texture unit's rules, the
// read modes, the errors of the creation calls, and surface reads and writes.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <ruduravu3/vorcu_runtime.hpp>

#include "support/device_test.hpp"

namespace {

using Textures = test_support::DeviceTest;

constexpr unsigned char sentinel = 0xA5;

bool all_sentinel(const unsigned char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] != sentinel) return false;
  return true;
}

// ---- channel descriptions

TEST(ChannelDescs, TheTypedFormMatchesTheElementType) {
  struct row {
    cudaChannelFormatDesc got;
    int x, y, z, w;
    cudaChannelFormatKind f;
  };
  const row rows[] = {
      {cudaCreateChannelDesc<float>(), 32, 0, 0, 0, cudaChannelFormatKindFloat},
      {cudaCreateChannelDesc<float4>(), 32, 32, 32, 32, cudaChannelFormatKindFloat},
      {cudaCreateChannelDesc<uchar4>(), 8, 8, 8, 8, cudaChannelFormatKindUnsigned},
      {cudaCreateChannelDesc<char>(), 8, 0, 0, 0, cudaChannelFormatKindSigned},
      {cudaCreateChannelDesc<short2>(), 16, 16, 0, 0, cudaChannelFormatKindSigned},
      {cudaCreateChannelDesc<unsigned int>(), 32, 0, 0, 0, cudaChannelFormatKindUnsigned},
      {cudaCreateChannelDesc<int2>(), 32, 32, 0, 0, cudaChannelFormatKindSigned},
      {cudaCreateChannelDesc(16, 16, 16, 16, cudaChannelFormatKindUnsigned), 16, 16, 16, 16,
       cudaChannelFormatKindUnsigned},
  };
  for (const row& r : rows) {
    EXPECT_EQ(r.got.x, r.x);
    EXPECT_EQ(r.got.y, r.y);
    EXPECT_EQ(r.got.z, r.z);
    EXPECT_EQ(r.got.w, r.w);
    EXPECT_EQ(r.got.f, r.f);
  }
}

// ---- copies into and out of arrays

TEST_F(Textures, TwoDimensionalCopiesMoveExactlyTheirRectangleIntoAndOutOfAnArray) {
  const std::size_t w = 7, h = 5, elem = sizeof(unsigned short);
  const cudaChannelFormatDesc desc = cudaCreateChannelDesc<unsigned short>();
  cudaArray_t a = nullptr;
  ASSERT_EQ(cudaMallocArray(&a, &desc, w, h), cudaSuccess);
  // Fill the whole array from rows 20 bytes apart, then overwrite a 3x2 block at (2, 1).
  std::vector<unsigned short> full(10 * h);
  for (std::size_t i = 0; i < full.size(); ++i) full[i] = static_cast<unsigned short>(1000 + i);
  ASSERT_EQ(cudaMemcpy2DToArray(a, 0, 0, full.data(), 10 * elem, w * elem, h, cudaMemcpyHostToDevice), cudaSuccess);
  const unsigned short block[2][3] = {{1, 2, 3}, {4, 5, 6}};
  ASSERT_EQ(cudaMemcpy2DToArray(a, 2 * elem, 1, block, sizeof block[0], 3 * elem, 2, cudaMemcpyHostToDevice),
            cudaSuccess);
  // Read it all back into rows 9 elements apart with sentinels in the gaps and after the end.
  const std::size_t dpitch = 9 * elem;
  std::vector<unsigned char> out(dpitch * h + 32, sentinel);
  ASSERT_EQ(cudaMemcpy2DFromArray(out.data(), dpitch, a, 0, 0, w * elem, h, cudaMemcpyDeviceToHost), cudaSuccess);
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      unsigned short v;
      std::memcpy(&v, &out[y * dpitch + x * elem], elem);
      const bool in_block = y >= 1 && y < 3 && x >= 2 && x < 5;
      EXPECT_EQ(v, in_block ? block[y - 1][x - 2] : full[y * 10 + x]) << x << ", " << y;
    }
    EXPECT_TRUE(all_sentinel(&out[y * dpitch + w * elem], dpitch - w * elem)) << "gap after row " << y;
  }
  EXPECT_TRUE(all_sentinel(&out[dpitch * h], 32));
  // A sub-rectangle out, and the flat forms.
  unsigned short sub[2][2 + 1];
  std::memset(sub, sentinel, sizeof sub);
  ASSERT_EQ(cudaMemcpy2DFromArray(sub, sizeof sub[0], a, 4 * elem, 2, 2 * elem, 2, cudaMemcpyDeviceToHost),
            cudaSuccess);
  EXPECT_EQ(sub[0][0], 6);
  EXPECT_EQ(sub[0][1], full[2 * 10 + 5]);
  EXPECT_EQ(sub[1][0], full[3 * 10 + 4]);
  EXPECT_TRUE(all_sentinel(reinterpret_cast<unsigned char*>(&sub[0][2]), elem));
  const unsigned short flat[4] = {91, 92, 93, 94};
  ASSERT_EQ(cudaMemcpyToArray(a, 5 * elem, 3, flat, sizeof flat, cudaMemcpyHostToDevice), cudaSuccess);  // wraps a row
  unsigned short back[5];
  std::memset(back, sentinel, sizeof back);
  ASSERT_EQ(cudaMemcpyFromArray(back, a, 5 * elem, 3, sizeof flat, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(std::memcmp(back, flat, sizeof flat), 0);
  EXPECT_TRUE(all_sentinel(reinterpret_cast<unsigned char*>(&back[4]), elem));
  EXPECT_EQ(cudaFreeArray(a), cudaSuccess);
  expect_no_leak();
}

TEST_F(Textures, ArrayCallsRejectBadArgumentsWithTheRuntimeCodes) {
  const cudaChannelFormatDesc f = cudaCreateChannelDesc<float>();
  const cudaChannelFormatDesc three = cudaCreateChannelDesc(8, 8, 8, 0, cudaChannelFormatKindUnsigned);
  const cudaChannelFormatDesc mixed = cudaCreateChannelDesc(8, 16, 0, 0, cudaChannelFormatKindUnsigned);
  const cudaChannelFormatDesc gap = cudaCreateChannelDesc(32, 0, 32, 0, cudaChannelFormatKindFloat);
  const cudaChannelFormatDesc half_float = cudaCreateChannelDesc(16, 0, 0, 0, cudaChannelFormatKindFloat);
  cudaArray_t a = nullptr;
  EXPECT_EQ(cudaMallocArray(&a, &three, 4, 4), cudaErrorInvalidChannelDescriptor);
  EXPECT_EQ(cudaMallocArray(&a, &mixed, 4, 4), cudaErrorInvalidChannelDescriptor);
  EXPECT_EQ(cudaMallocArray(&a, &gap, 4, 4), cudaErrorInvalidChannelDescriptor);
  EXPECT_EQ(cudaMallocArray(&a, &half_float, 4, 4), cudaErrorInvalidChannelDescriptor);
  EXPECT_EQ(cudaMallocArray(&a, &f, 0, 4), cudaErrorInvalidValue);
  EXPECT_EQ(cudaMallocArray(&a, &f, 1u << 20, 4), cudaErrorInvalidValue);
  EXPECT_EQ(cudaMallocArray(nullptr, &f, 4, 4), cudaErrorInvalidValue);
  EXPECT_EQ(cudaMallocArray(&a, nullptr, 4, 4), cudaErrorInvalidValue);
  EXPECT_EQ(cudaMallocArray(&a, &f, 4, 4, 0x80), cudaErrorInvalidValue);
  cudaGetLastError();
  ASSERT_EQ(cudaMallocArray(&a, &f, 4, 3), cudaSuccess);
  float rows[3][4] = {};
  EXPECT_EQ(cudaMemcpy2DToArray(a, 4, 0, rows, 16, 16, 3, cudaMemcpyHostToDevice), cudaErrorInvalidValue);  // past the row
  EXPECT_EQ(cudaMemcpy2DToArray(a, 0, 1, rows, 16, 16, 3, cudaMemcpyHostToDevice), cudaErrorInvalidValue);  // past the rows
  EXPECT_EQ(cudaMemcpy2DToArray(a, 0, 0, rows, 8, 16, 3, cudaMemcpyHostToDevice), cudaErrorInvalidPitchValue);
  EXPECT_EQ(cudaMemcpy2DFromArray(rows, 16, a, static_cast<std::size_t>(-1), 0, 16, 1, cudaMemcpyDeviceToHost),
            cudaErrorInvalidValue);
  EXPECT_EQ(cudaMemcpyToArray(a, 0, 3, rows, 4, cudaMemcpyHostToDevice), cudaErrorInvalidValue);
  EXPECT_EQ(cudaMemcpyFromArray(rows, a, 8, 2, 9, cudaMemcpyDeviceToHost), cudaErrorInvalidValue);
  int not_an_array = 0;
  EXPECT_EQ(cudaMemcpy2DToArray(reinterpret_cast<cudaArray_t>(&not_an_array), 0, 0, rows, 16, 16, 1,
                                cudaMemcpyHostToDevice),
            cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaMemcpy2DToArray(a, 0, 0, rows, 16, 0, 3, cudaMemcpyHostToDevice), cudaSuccess);  // nothing to copy
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaFreeArray(nullptr), cudaSuccess);
  EXPECT_EQ(cudaFreeArray(a), cudaSuccess);
  EXPECT_EQ(cudaFreeArray(a), cudaErrorInvalidValue);
  cudaGetLastError();
  expect_no_leak();
}

// ---- texture fetches: a table of coordinates, modes and the values the texture unit gives

struct fetch_case {
  cudaTextureAddressMode address;
  cudaTextureFilterMode filter;
  bool normalized;
  float x;
  float want;
};

__global__ void fetch_1d_kf(cudaTextureObject_t t, const float* x, float* out, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) out[i] = tex1D<float>(t, x[i]);
}

// Fetches x through a fresh texture over `a` of the given modes (border colour 7).
float fetch_1d(cudaArray_t a, const fetch_case& c, cudaTextureReadMode read = cudaReadModeElementType) {
  cudaResourceDesc r = {};
  r.resType = cudaResourceTypeArray;
  r.res.array.array = a;
  cudaTextureDesc d = {};
  d.addressMode[0] = c.address;
  d.filterMode = c.filter;
  d.readMode = read;
  d.normalizedCoords = c.normalized;
  d.borderColor[0] = 7.0f;
  cudaTextureObject_t t = 0;
  EXPECT_EQ(cudaCreateTextureObject(&t, &r, &d, nullptr), cudaSuccess);
  float *x, *out;
  EXPECT_EQ(cudaMallocManaged(&x, sizeof *x), cudaSuccess);
  EXPECT_EQ(cudaMallocManaged(&out, sizeof *out), cudaSuccess);
  *x = c.x;
  *out = -1.0f;
  dudezoz::vorcu_launch(fetch_1d_kf, 1, 1, t, x, out, 1);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const float got = *out;
  EXPECT_EQ(cudaDestroyTextureObject(t), cudaSuccess);
  cudaFree(x);
  cudaFree(out);
  return got;
}

const cudaTextureAddressMode W = cudaAddressModeWrap, C = cudaAddressModeClamp, M = cudaAddressModeMirror,
                             B = cudaAddressModeBorder;
const cudaTextureFilterMode P = cudaFilterModePoint, L = cudaFilterModeLinear;

TEST_F(Textures, OneDimensionalFetchesFollowTheAddressingAndFilteringRulesAtEdgeCoordinates) {
  const float texels[4] = {10, 20, 30, 40};
  const fetch_case cases[] = {
      // point sampling, unnormalised: the texel under floor(x), clamped, or the border
      {C, P, false, -1.0f, 10},    {C, P, false, 0.0f, 10},     {C, P, false, 0.999f, 10},  {C, P, false, 1.0f, 20},
      {C, P, false, 3.5f, 40},     {C, P, false, 4.0f, 40},     {C, P, false, 1e30f, 40},   {B, P, false, -0.01f, 7},
      {B, P, false, 0.0f, 10},     {B, P, false, 3.99f, 40},    {B, P, false, 4.0f, 7},
      {W, P, false, 5.0f, 40},     {M, P, false, -1.0f, 10},  // wrap and mirror clamp unnormalised coordinates
      // point sampling, normalised: x * 4
      {W, P, true, 0.0f, 10},      {W, P, true, 0.25f, 20},     {W, P, true, 1.0f, 10},     {W, P, true, 1.3f, 20},
      {W, P, true, -0.1f, 40},     {M, P, true, 1.1f, 40},      {M, P, true, 1.3f, 30},     {M, P, true, -0.1f, 10},
      {M, P, true, 0.6f, 30},      {C, P, true, 1.5f, 40},      {C, P, true, -0.5f, 10},    {B, P, true, 1.0f, 7},
      {B, P, true, 0.999f, 40},
      // linear filtering: texels around x - 0.5, weights in steps of 1/256
      {C, L, false, 0.5f, 10},     {C, L, false, 1.0f, 15},     {C, L, false, 1.25f, 17.5f}, {C, L, false, 0.0f, 10},
      {C, L, false, 4.0f, 40},     {C, L, false, 2.1f, 26.015625f}, {C, L, false, 2.501f, 30},
      {B, L, false, 0.0f, 8.5f},   {B, L, false, 4.0f, 23.5f},  {B, L, false, -0.5f, 7},
      {W, L, true, 0.0f, 25},      {W, L, true, 1.0f, 25},      {M, L, true, 0.0f, 10},     {M, L, true, 1.0f, 40},
      {C, L, true, 0.5f, 25},      {B, L, true, 0.125f, 10},
  };
  cudaArray_t a = nullptr;
  const cudaChannelFormatDesc f = cudaCreateChannelDesc<float>();
  ASSERT_EQ(cudaMallocArray(&a, &f, 4), cudaSuccess);
  ASSERT_EQ(cudaMemcpy2DToArray(a, 0, 0, texels, sizeof texels, sizeof texels, 1, cudaMemcpyHostToDevice),
            cudaSuccess);
  for (const fetch_case& c : cases)
    EXPECT_EQ(fetch_1d(a, c), c.want) << "address " << c.address << " filter " << c.filter << " normalised "
                                      << c.normalized << " at " << c.x;
  EXPECT_EQ(cudaFreeArray(a), cudaSuccess);
  expect_no_leak();
}

TEST_F(Textures, NormalisedFloatReadsScaleIntegersToTheUnitRange) {
  struct format_case {
    cudaChannelFormatDesc desc;
    std::vector<unsigned char> bytes;  // four texels
    fetch_case fetch;
  };
  const auto u8 = cudaCreateChannelDesc<unsigned char>(), s8 = cudaCreateChannelDesc<signed char>();
  const auto u16 = cudaCreateChannelDesc<unsigned short>(), s16 = cudaCreateChannelDesc<short>();
  const std::vector<unsigned char> u8_texels = {0, 51, 255, 128}, s8_texels = {0x80, 0x81, 0x7F, 0x40};
  const std::vector<unsigned char> u16_texels = {0, 0, 0xFF, 0xFF, 0x00, 0x80, 1, 0};  // 0, 65535, 32768, 1
  const std::vector<unsigned char> s16_texels = {0x00, 0x80, 0xFF, 0x7F, 0, 0, 0, 0};  // -32768, 32767, 0, 0
  const format_case cases[] = {
      {u8, u8_texels, {C, P, false, 1.5f, 0.2f}},
      {u8, u8_texels, {C, P, false, 2.0f, 1.0f}},
      {u8, u8_texels, {C, P, false, 0.0f, 0.0f}},
      {u8, u8_texels, {C, L, false, 2.0f, 0.6f}},
      {s8, s8_texels, {C, P, false, 0.0f, -1.0f}},  // -128 is -1 as -127 is
      {s8, s8_texels, {C, P, false, 1.0f, -1.0f}},
      {s8, s8_texels, {C, P, false, 2.0f, 1.0f}},
      {s8, s8_texels, {C, P, false, 3.0f, 64.0f / 127.0f}},
      {u16, u16_texels, {C, P, false, 1.0f, 1.0f}},
      {u16, u16_texels, {C, P, false, 2.0f, 32768.0f / 65535.0f}},
      {u16, u16_texels, {C, P, false, 3.0f, 1.0f / 65535.0f}},
      {s16, s16_texels, {C, P, false, 0.0f, -1.0f}},
      {s16, s16_texels, {C, P, false, 1.0f, 1.0f}},
  };
  for (const format_case& c : cases) {
    cudaArray_t a = nullptr;
    ASSERT_EQ(cudaMallocArray(&a, &c.desc, 4), cudaSuccess);
    ASSERT_EQ(cudaMemcpyToArray(a, 0, 0, c.bytes.data(), c.bytes.size(), cudaMemcpyHostToDevice), cudaSuccess);
    const float got = fetch_1d(a, c.fetch, cudaReadModeNormalizedFloat);
    EXPECT_NEAR(got, c.fetch.want, 1e-7f) << c.desc.x << "-bit kind " << c.desc.f << " at " << c.fetch.x;
    EXPECT_EQ(cudaFreeArray(a), cudaSuccess);
  }
  expect_no_leak();
}

// ---- two dimensions: pitched memory with bilinear filtering, and element reads of an array

__global__ void fetch_2d_kf(cudaTextureObject_t filtered, cudaTextureObject_t bytes, const float2* at, float* out,
                            uchar4* elements, int n) {
  const int i = threadIdx.x;
  if (i >= n) return;
  out[i] = tex2D<float>(filtered, at[i].x, at[i].y);
  elements[i] = tex2D<uchar4>(bytes, at[i].x, at[i].y);
}

TEST_F(Textures, TwoDimensionalFetchesFilterBilinearlyAndReadElementsAsStored) {
  const int w = 4, h = 3;
  const std::size_t pitch = 64;  // a multiple of the texture pitch alignment
  float* plane = nullptr;
  ASSERT_EQ(cudaMalloc(&plane, pitch * h), cudaSuccess);
  std::vector<float> host(pitch / sizeof(float) * h, -100.0f);  // padding that must never be read
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) host[y * pitch / sizeof(float) + x] = float(10 * y + x);
  ASSERT_EQ(cudaMemcpy(plane, host.data(), pitch * h, cudaMemcpyHostToDevice), cudaSuccess);
  cudaResourceDesc r = {};
  r.resType = cudaResourceTypePitch2D;
  r.res.pitch2D.devPtr = plane;
  r.res.pitch2D.desc = cudaCreateChannelDesc<float>();
  r.res.pitch2D.width = w;
  r.res.pitch2D.height = h;
  r.res.pitch2D.pitchInBytes = pitch;
  cudaTextureDesc d = {};
  d.addressMode[0] = cudaAddressModeClamp;
  d.addressMode[1] = cudaAddressModeBorder;
  d.filterMode = cudaFilterModeLinear;
  d.borderColor[0] = 1000.0f;
  cudaTextureObject_t filtered = 0;
  ASSERT_EQ(cudaCreateTextureObject(&filtered, &r, &d, nullptr), cudaSuccess);

  const uchar4 texels[2][2] = {{make_uchar4(1, 2, 3, 4), make_uchar4(5, 6, 7, 8)},
                               {make_uchar4(9, 10, 11, 12), make_uchar4(13, 14, 15, 16)}};
  cudaArray_t a = nullptr;
  const cudaChannelFormatDesc f = cudaCreateChannelDesc<uchar4>();
  ASSERT_EQ(cudaMallocArray(&a, &f, 2, 2), cudaSuccess);
  ASSERT_EQ(cudaMemcpy2DToArray(a, 0, 0, texels, sizeof texels[0], sizeof texels[0], 2, cudaMemcpyHostToDevice),
            cudaSuccess);
  cudaResourceDesc ra = {};
  ra.resType = cudaResourceTypeArray;
  ra.res.array.array = a;
  cudaTextureDesc da = {};
  da.addressMode[0] = da.addressMode[1] = cudaAddressModeClamp;
  cudaTextureObject_t bytes = 0;
  ASSERT_EQ(cudaCreateTextureObject(&bytes, &ra, &da, nullptr), cudaSuccess);

  struct case2 {
    float2 at;
    float want;
    uchar4 element;
  };
  const case2 cases[] = {
      {make_float2(1.75f, 1.25f), 8.75f, texels[1][1]},  // (1-0.75)(1.25) + 0.75 (11.25)
      {make_float2(0.5f, 0.5f), 0.0f, texels[0][0]},
      {make_float2(4.0f, 1.5f), 13.0f, texels[1][1]},   // clamped in x
      {make_float2(1.5f, 0.0f), 500.5f, texels[0][1]},  // half the border in y
      {make_float2(-3.0f, 2.5f), 20.0f, texels[1][0]},
      {make_float2(2.5f, 3.5f), 1000.0f, texels[1][1]},
  };
  const int n = sizeof cases / sizeof cases[0];
  float2* at;
  float* out;
  uchar4* elements;
  ASSERT_EQ(cudaMallocManaged(&at, n * sizeof *at), cudaSuccess);
  ASSERT_EQ(cudaMallocManaged(&out, n * sizeof *out), cudaSuccess);
  ASSERT_EQ(cudaMallocManaged(&elements, n * sizeof *elements), cudaSuccess);
  for (int i = 0; i < n; ++i) at[i] = cases[i].at;
  dudezoz::vorcu_launch(fetch_2d_kf, 1, n, filtered, bytes, at, out, elements, n);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(out[i], cases[i].want) << "at " << cases[i].at.x << ", " << cases[i].at.y;
    EXPECT_EQ(std::memcmp(&elements[i], &cases[i].element, sizeof(uchar4)), 0) << i;
  }
  cudaResourceDesc back = {};
  ASSERT_EQ(cudaGetTextureObjectResourceDesc(&back, filtered), cudaSuccess);
  EXPECT_EQ(back.resType, cudaResourceTypePitch2D);
  EXPECT_EQ(back.res.pitch2D.devPtr, plane);
  EXPECT_EQ(back.res.pitch2D.pitchInBytes, pitch);
  EXPECT_EQ(back.res.pitch2D.width, static_cast<std::size_t>(w));
  ASSERT_EQ(cudaGetTextureObjectResourceDesc(&back, bytes), cudaSuccess);
  EXPECT_EQ(back.resType, cudaResourceTypeArray);
  EXPECT_EQ(back.res.array.array, a);
  EXPECT_EQ(cudaDestroyTextureObject(filtered), cudaSuccess);
  EXPECT_EQ(cudaDestroyTextureObject(bytes), cudaSuccess);
  for (void* p : {static_cast<void*>(at), static_cast<void*>(out), static_cast<void*>(elements),
                  static_cast<void*>(plane)})
    EXPECT_EQ(cudaFree(p), cudaSuccess);
  EXPECT_EQ(cudaFreeArray(a), cudaSuccess);
  expect_no_leak();
}

// ---- linear memory through tex1Dfetch

__global__ void fetch_linear_kf(cudaTextureObject_t ints, cudaTextureObject_t shorts, int* out, float* nout, int n) {
  const int i = threadIdx.x;
  if (i < n) out[i] = tex1Dfetch<int>(ints, i - 1), nout[i] = tex1Dfetch<float>(shorts, i - 1);
}

TEST_F(Textures, LinearFetchesReadTheirIndexAndZeroOutsideTheRange) {
  const int values[3] = {5, -6, 7};
  const unsigned short shorts[3] = {65535, 0, 32768};
  int* ints_dev;
  unsigned short* shorts_dev;
  ASSERT_EQ(cudaMalloc(&ints_dev, sizeof values), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&shorts_dev, sizeof shorts), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(ints_dev, values, sizeof values, cudaMemcpyHostToDevice), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(shorts_dev, shorts, sizeof shorts, cudaMemcpyHostToDevice), cudaSuccess);
  cudaResourceDesc r = {};
  r.resType = cudaResourceTypeLinear;
  r.res.linear.devPtr = ints_dev;
  r.res.linear.desc = cudaCreateChannelDesc<int>();
  r.res.linear.sizeInBytes = sizeof values;
  cudaTextureDesc d = {};
  cudaTextureObject_t ti = 0, ts = 0;
  ASSERT_EQ(cudaCreateTextureObject(&ti, &r, &d, nullptr), cudaSuccess);
  r.res.linear.devPtr = shorts_dev;
  r.res.linear.desc = cudaCreateChannelDesc<unsigned short>();
  r.res.linear.sizeInBytes = sizeof shorts;
  d.readMode = cudaReadModeNormalizedFloat;
  ASSERT_EQ(cudaCreateTextureObject(&ts, &r, &d, nullptr), cudaSuccess);
  int* out;
  float* nout;
  ASSERT_EQ(cudaMallocManaged(&out, 5 * sizeof *out), cudaSuccess);
  ASSERT_EQ(cudaMallocManaged(&nout, 5 * sizeof *nout), cudaSuccess);
  dudezoz::vorcu_launch(fetch_linear_kf, 1, 5, ti, ts, out, nout, 5);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const int want[5] = {0, 5, -6, 7, 0};
  const float nwant[5] = {0.0f, 1.0f, 0.0f, 32768.0f / 65535.0f, 0.0f};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(out[i], want[i]) << "index " << i - 1;
    EXPECT_FLOAT_EQ(nout[i], nwant[i]) << "index " << i - 1;
  }
  EXPECT_EQ(cudaDestroyTextureObject(ti), cudaSuccess);
  EXPECT_EQ(cudaDestroyTextureObject(ts), cudaSuccess);
  for (void* p : {static_cast<void*>(out), static_cast<void*>(nout), static_cast<void*>(ints_dev),
                  static_cast<void*>(shorts_dev)})
    EXPECT_EQ(cudaFree(p), cudaSuccess);
  expect_no_leak();
}

// The alignments the properties report are what texture creation asks of a pitched resource.
TEST_F(Textures, TheDeviceReportsTheAlignmentsItsTexturesNeed) {
  cudaDeviceProp p{};
  ASSERT_EQ(cudaGetDeviceProperties(&p, 0), cudaSuccess);
  int alignment = 0, pitch_alignment = 0;
  ASSERT_EQ(cudaDeviceGetAttribute(&alignment, cudaDevAttrTextureAlignment, 0), cudaSuccess);
  ASSERT_EQ(cudaDeviceGetAttribute(&pitch_alignment, cudaDevAttrTexturePitchAlignment, 0), cudaSuccess);
  EXPECT_EQ(p.textureAlignment, static_cast<std::size_t>(alignment));
  EXPECT_EQ(p.texturePitchAlignment, static_cast<std::size_t>(pitch_alignment));
  ASSERT_GT(pitch_alignment, 1);
  EXPECT_EQ(pitch_alignment & (pitch_alignment - 1), 0);
  EXPECT_GE(alignment, pitch_alignment);
  EXPECT_EQ(alignment & (alignment - 1), 0);

  float* dev = nullptr;
  ASSERT_EQ(cudaMalloc(&dev, 4 * 2 * p.texturePitchAlignment), cudaSuccess);  // cudaMalloc aligns it enough
  cudaResourceDesc r = {};
  r.resType = cudaResourceTypePitch2D;
  r.res.pitch2D = {dev, cudaCreateChannelDesc<float>(), 2, 4, p.texturePitchAlignment};
  cudaTextureDesc d = {};
  cudaTextureObject_t t = 0;
  EXPECT_EQ(cudaCreateTextureObject(&t, &r, &d, nullptr), cudaSuccess);
  EXPECT_EQ(cudaDestroyTextureObject(t), cudaSuccess);
  r.res.pitch2D.pitchInBytes = p.texturePitchAlignment + 8;  // room for the row, not aligned
  EXPECT_EQ(cudaCreateTextureObject(&t, &r, &d, nullptr), cudaErrorInvalidValue);
  cudaGetLastError();
  EXPECT_EQ(cudaFree(dev), cudaSuccess);
}

TEST_F(Textures, TextureCreationRejectsWhatATextureCannotRead) {
  float* dev;
  ASSERT_EQ(cudaMalloc(&dev, 4096), cudaSuccess);
  cudaArray_t ints = nullptr;
  const cudaChannelFormatDesc int_desc = cudaCreateChannelDesc<int>();
  ASSERT_EQ(cudaMallocArray(&ints, &int_desc, 8), cudaSuccess);
  float host[4];
  const auto linear = [&](void* p, cudaChannelFormatDesc f, std::size_t size) {
    cudaResourceDesc r = {};
    r.resType = cudaResourceTypeLinear;
    r.res.linear = {p, f, size};
    return r;
  };
  const auto pitched = [&](std::size_t width, std::size_t pitch) {
    cudaResourceDesc r = {};
    r.resType = cudaResourceTypePitch2D;
    r.res.pitch2D = {dev, cudaCreateChannelDesc<float>(), width, 4, pitch};
    return r;
  };
  cudaResourceDesc on_ints = {};
  on_ints.resType = cudaResourceTypeArray;
  on_ints.res.array.array = ints;
  cudaResourceDesc flagged = linear(dev, cudaCreateChannelDesc<float>(), 64);
  flagged.flags = 1;
  cudaResourceDesc unknown_array = on_ints;
  unknown_array.res.array.array = reinterpret_cast<cudaArray_t>(host);
  cudaResourceDesc mipmapped = {};
  mipmapped.resType = cudaResourceTypeMipmappedArray;
  cudaTextureDesc plain = {};
  cudaTextureDesc filtered = {};
  filtered.filterMode = cudaFilterModeLinear;
  cudaTextureDesc normalised = {};
  normalised.readMode = cudaReadModeNormalizedFloat;
  cudaTextureDesc bad_mode = {};
  bad_mode.addressMode[1] = static_cast<cudaTextureAddressMode>(4);
  struct row {
    const char* what;
    cudaResourceDesc resource;
    cudaTextureDesc texture;
    cudaError_t want;
  };
  const row rows[] = {
      {"host memory", linear(host, cudaCreateChannelDesc<float>(), sizeof host), plain, cudaErrorInvalidValue},
      {"misaligned", linear(reinterpret_cast<char*>(dev) + 2, cudaCreateChannelDesc<float>(), 64), plain,
       cudaErrorInvalidValue},
      {"smaller than an element", linear(dev, cudaCreateChannelDesc<float4>(), 8), plain, cudaErrorInvalidValue},
      {"three channels", linear(dev, cudaCreateChannelDesc(32, 32, 32, 0, cudaChannelFormatKindFloat), 64), plain,
       cudaErrorInvalidChannelDescriptor},
      {"unaligned pitch", pitched(4, 40), plain, cudaErrorInvalidValue},
      {"pitch below the width", pitched(16, 32), plain, cudaErrorInvalidValue},
      {"flags", flagged, plain, cudaErrorInvalidValue},
      {"no such array", unknown_array, plain, cudaErrorInvalidResourceHandle},
      {"mipmapped", mipmapped, plain, cudaErrorNotSupported},
      {"filtered integers", on_ints, filtered, cudaErrorInvalidValue},
      {"normalised 32-bit integers", on_ints, normalised, cudaErrorInvalidValue},
      {"address mode", on_ints, bad_mode, cudaErrorInvalidValue},
      {"good", pitched(4, 32), filtered, cudaSuccess},
  };
  for (const row& r : rows) {
    cudaTextureObject_t t = 0;
    EXPECT_EQ(cudaCreateTextureObject(&t, &r.resource, &r.texture, nullptr), r.want) << r.what;
    if (r.want == cudaSuccess) {
      EXPECT_EQ(cudaDestroyTextureObject(t), cudaSuccess);
    }
    cudaGetLastError();
  }
  cudaTextureObject_t t = 0;
  EXPECT_EQ(cudaCreateTextureObject(nullptr, &on_ints, &plain, nullptr), cudaErrorInvalidValue);
  EXPECT_EQ(cudaCreateTextureObject(&t, nullptr, &plain, nullptr), cudaErrorInvalidValue);
  EXPECT_EQ(cudaCreateTextureObject(&t, &on_ints, nullptr, nullptr), cudaErrorInvalidValue);
  EXPECT_EQ(cudaDestroyTextureObject(0), cudaSuccess);
  EXPECT_EQ(cudaDestroyTextureObject(reinterpret_cast<std::uintptr_t>(host)), cudaErrorInvalidValue);
  cudaResourceDesc back;
  EXPECT_EQ(cudaGetTextureObjectResourceDesc(&back, reinterpret_cast<std::uintptr_t>(host)), cudaErrorInvalidValue);
  cudaGetLastError();
  EXPECT_EQ(cudaFreeArray(ints), cudaSuccess);
  EXPECT_EQ(cudaFree(dev), cudaSuccess);
  expect_no_leak();
}

// ---- three-dimensional and layered arrays through cudaMalloc3DArray and cudaMemcpy3D

__global__ void fetch_3d_kf(cudaTextureObject_t volume, cudaTextureObject_t layers, float* out) {
  out[0] = tex3D<float>(volume, 1.0f, 1.0f, 1.0f);       // the mean of eight texels
  out[1] = tex3D<float>(volume, 3.5f, 2.5f, 1.5f);       // the last texel
  out[2] = tex2DLayered<float>(layers, 1.0f, 1.0f, 1);   // filtered within layer 1
  out[3] = tex2DLayered<float>(layers, 0.5f, 0.5f, 9);   // the layer clamped to the last
}

TEST_F(Textures, ThreeDimensionalAndLayeredArraysCopyIn3DAndFetchInEachDimension) {
  const int w = 4, h = 3, d = 2;
  std::vector<float> host(w * h * d);
  for (int z = 0; z < d; ++z)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) host[(z * h + y) * w + x] = float(100 * z + 10 * y + x);
  const cudaChannelFormatDesc f = cudaCreateChannelDesc<float>();
  cudaArray_t volume = nullptr, layers = nullptr;
  ASSERT_EQ(cudaMalloc3DArray(&volume, &f, make_cudaExtent(w, h, d)), cudaSuccess);
  ASSERT_EQ(cudaMalloc3DArray(&layers, &f, make_cudaExtent(w, h, d), cudaArrayLayered), cudaSuccess);
  cudaChannelFormatDesc got_format = {};
  cudaExtent got_extent = {};
  unsigned got_flags = 99;
  ASSERT_EQ(cudaArrayGetInfo(&got_format, &got_extent, &got_flags, layers), cudaSuccess);
  EXPECT_EQ(got_format.x, 32);
  EXPECT_EQ(got_extent.width, 4u);
  EXPECT_EQ(got_extent.height, 3u);
  EXPECT_EQ(got_extent.depth, 2u);
  EXPECT_EQ(got_flags, static_cast<unsigned>(cudaArrayLayered));
  for (cudaArray_t a : {volume, layers}) {
    cudaMemcpy3DParms in = {};
    in.srcPtr = make_cudaPitchedPtr(host.data(), w * sizeof(float), w, h);
    in.dstArray = a;
    in.extent = make_cudaExtent(w, h, d);
    in.kind = cudaMemcpyHostToDevice;
    ASSERT_EQ(cudaMemcpy3D(&in), cudaSuccess);
  }
  // A 2x2x2 block out of the volume at (1, 1, 0), into rows with sentinels between them.
  const std::size_t row = 4 * sizeof(float);
  std::vector<unsigned char> out(row * 2 * 2, sentinel);
  cudaMemcpy3DParms back = {};
  back.srcArray = volume;
  back.srcPos = make_cudaPos(1, 1, 0);
  back.dstPtr = make_cudaPitchedPtr(out.data(), row, 4, 2);
  back.extent = make_cudaExtent(2, 2, 2);
  back.kind = cudaMemcpyDeviceToHost;
  ASSERT_EQ(cudaMemcpy3D(&back), cudaSuccess);
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 2; ++y) {
      float v[2];
      std::memcpy(v, &out[(z * 2 + y) * row], sizeof v);
      EXPECT_EQ(v[0], float(100 * z + 10 * (y + 1) + 1));
      EXPECT_EQ(v[1], float(100 * z + 10 * (y + 1) + 2));
      EXPECT_TRUE(all_sentinel(&out[(z * 2 + y) * row + sizeof v], row - sizeof v));
    }
  back.extent = make_cudaExtent(2, 3, 2);  // past the volume's rows
  EXPECT_EQ(cudaMemcpy3D(&back), cudaErrorInvalidValue);
  cudaGetLastError();

  cudaResourceDesc r = {};
  r.resType = cudaResourceTypeArray;
  cudaTextureDesc td = {};
  td.addressMode[0] = td.addressMode[1] = td.addressMode[2] = cudaAddressModeClamp;
  td.filterMode = cudaFilterModeLinear;
  cudaTextureObject_t tv = 0, tl = 0;
  r.res.array.array = volume;
  ASSERT_EQ(cudaCreateTextureObject(&tv, &r, &td, nullptr), cudaSuccess);
  r.res.array.array = layers;
  ASSERT_EQ(cudaCreateTextureObject(&tl, &r, &td, nullptr), cudaSuccess);
  float* fetched;
  ASSERT_EQ(cudaMallocManaged(&fetched, 4 * sizeof *fetched), cudaSuccess);
  dudezoz::vorcu_launch(fetch_3d_kf, 1, 1, tv, tl, fetched);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(fetched[0], 55.5f);
  EXPECT_EQ(fetched[1], 123.0f);
  EXPECT_EQ(fetched[2], 105.5f);
  EXPECT_EQ(fetched[3], 100.0f);
  EXPECT_EQ(cudaDestroyTextureObject(tv), cudaSuccess);
  EXPECT_EQ(cudaDestroyTextureObject(tl), cudaSuccess);
  EXPECT_EQ(cudaFree(fetched), cudaSuccess);
  EXPECT_EQ(cudaFreeArray(volume), cudaSuccess);
  EXPECT_EQ(cudaFreeArray(layers), cudaSuccess);
  cudaArray_t bad = nullptr;
  EXPECT_EQ(cudaMalloc3DArray(&bad, &f, make_cudaExtent(4, 0, 2)), cudaErrorInvalidValue);  // depth without height
  EXPECT_EQ(cudaMalloc3DArray(&bad, &f, make_cudaExtent(4, 3, 0), cudaArrayLayered), cudaErrorInvalidValue);
  cudaGetLastError();
  expect_no_leak();
}

// ---- surfaces

__global__ void surface_kf(cudaSurfaceObject_t s, int w, int h, float* reads) {
  const int x = threadIdx.x, y = threadIdx.y;
  if (x < w && y < h) surf2Dwrite(float(100 * y + x), s, x * static_cast<int>(sizeof(float)), y);
  __syncthreads();
  if (x == 0 && y == 0) {
    surf2Dwrite(-1.0f, s, w * 4, 0, cudaBoundaryModeZero);   // dropped
    surf2Dwrite(-2.0f, s, 0, h, cudaBoundaryModeZero);       // dropped
    reads[0] = surf2Dread<float>(s, -4, 0, cudaBoundaryModeZero);
    reads[1] = surf2Dread<float>(s, -4, 1, cudaBoundaryModeClamp);
    reads[2] = surf2Dread<float>(s, 400, 400, cudaBoundaryModeClamp);
    reads[3] = surf2Dread<float>(s, 8, 1);
  }
}

TEST_F(Textures, SurfaceWritesAndReadsAddressBytesAndFollowTheBoundaryMode) {
  const int w = 5, h = 3;
  const cudaChannelFormatDesc f = cudaCreateChannelDesc<float>();
  cudaArray_t a = nullptr, plain = nullptr;
  ASSERT_EQ(cudaMallocArray(&a, &f, w, h, cudaArraySurfaceLoadStore), cudaSuccess);
  ASSERT_EQ(cudaMallocArray(&plain, &f, w, h), cudaSuccess);
  cudaResourceDesc r = {};
  r.resType = cudaResourceTypeArray;
  r.res.array.array = plain;
  cudaSurfaceObject_t s = 0;
  EXPECT_EQ(cudaCreateSurfaceObject(&s, &r), cudaErrorInvalidValue);  // made without cudaArraySurfaceLoadStore
  r.res.array.array = a;
  ASSERT_EQ(cudaCreateSurfaceObject(&s, &r), cudaSuccess);
  float* reads;
  ASSERT_EQ(cudaMallocManaged(&reads, 4 * sizeof *reads), cudaSuccess);
  dudezoz::vorcu_launch(surface_kf, dim3(1), dim3(8, 4), s, w, h, reads);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const std::size_t dpitch = (w + 2) * sizeof(float);
  std::vector<unsigned char> out(dpitch * h, sentinel);
  ASSERT_EQ(cudaMemcpy2DFromArray(out.data(), dpitch, a, 0, 0, w * sizeof(float), h, cudaMemcpyDeviceToHost),
            cudaSuccess);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      float v;
      std::memcpy(&v, &out[y * dpitch + x * sizeof(float)], sizeof v);
      EXPECT_EQ(v, float(100 * y + x)) << x << ", " << y;
    }
    EXPECT_TRUE(all_sentinel(&out[y * dpitch + w * sizeof(float)], 2 * sizeof(float)));
  }
  EXPECT_EQ(reads[0], 0.0f);
  EXPECT_EQ(reads[1], 100.0f);
  EXPECT_EQ(reads[2], 204.0f);
  EXPECT_EQ(reads[3], 102.0f);
  cudaResourceDesc back = {};
  ASSERT_EQ(cudaGetSurfaceObjectResourceDesc(&back, s), cudaSuccess);
  EXPECT_EQ(back.res.array.array, a);
  EXPECT_EQ(cudaDestroySurfaceObject(s), cudaSuccess);
  EXPECT_EQ(cudaDestroySurfaceObject(s), cudaErrorInvalidValue);
  cudaGetLastError();
  EXPECT_EQ(cudaFree(reads), cudaSuccess);
  EXPECT_EQ(cudaFreeArray(a), cudaSuccess);
  EXPECT_EQ(cudaFreeArray(plain), cudaSuccess);
  expect_no_leak();
}

}  // namespace
