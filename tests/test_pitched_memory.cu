// SPDX-License-Identifier: Apache-2.0
// 2-D and 3-D copies and fills of pitched memory, as a CUDA host program makes them:
// every destination is a buffer of sentinel bytes larger than the region, so that a row
// written at the wrong place, of the wrong length or into the gap between rows fails.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <cuda_runtime.h>

#include "support/device_test.hpp"

namespace {

using bytes = std::vector<unsigned char>;
constexpr unsigned char sentinel = 0xA5;
constexpr std::size_t pad = 64;  // sentinel bytes before and after every region

bytes pattern(std::size_t n, unsigned seed) {
  bytes b(n);
  for (auto& x : b) x = static_cast<unsigned char>((seed = seed * 1103515245u + 12345u) >> 16);
  return b;
}

// A buffer on the host or the device, read and written whole.
class buffer {
 public:
  buffer(bool device, std::size_t size) : device_(device), host_(device ? 0 : size), size_(size) {
    if (device) {
      EXPECT_EQ(cudaMalloc(&device_data_, size), cudaSuccess);
    }
  }
  ~buffer() {
    if (device_) {
      EXPECT_EQ(cudaFree(device_data_), cudaSuccess);
    }
  }
  buffer(const buffer&) = delete;
  buffer& operator=(const buffer&) = delete;
  unsigned char* data() { return device_ ? static_cast<unsigned char*>(device_data_) : host_.data(); }
  void write(const bytes& b) {
    ASSERT_EQ(cudaMemcpy(data(), b.data(), size_, device_ ? cudaMemcpyHostToDevice : cudaMemcpyHostToHost),
              cudaSuccess);
  }
  bytes read() {
    bytes b(size_);
    EXPECT_EQ(cudaMemcpy(b.data(), data(), size_, device_ ? cudaMemcpyDeviceToHost : cudaMemcpyHostToHost),
              cudaSuccess);
    return b;
  }

 private:
  bool device_;
  bytes host_;
  void* device_data_ = nullptr;
  std::size_t size_;
};

// Where a region lies in its buffer: `pad` bytes in, then rows and slices.
struct side {
  std::size_t pitch, ysize;  // bytes between rows; rows between slices
  cudaPos pos;               // x in bytes
  std::size_t bytes_for(const cudaExtent& e) const {
    return pad + (pos.z + e.depth) * pitch * ysize + pad;
  }
  std::size_t offset(std::size_t x, std::size_t y, std::size_t z) const {
    return pad + (pos.z + z) * pitch * ysize + (pos.y + y) * pitch + pos.x + x;
  }
};

// The copy directions between host and device buffers: {destination on the device, source on the device}.
struct direction {
  bool dst_device, src_device;
  cudaMemcpyKind kind;
};
constexpr direction directions[] = {
    {true, false, cudaMemcpyHostToDevice},   {false, true, cudaMemcpyDeviceToHost},
    {true, true, cudaMemcpyDeviceToDevice},  {false, false, cudaMemcpyHostToHost},
    {true, false, cudaMemcpyDefault},        {true, true, cudaMemcpyDefault},
};

std::string trace(const cudaExtent& e, const side& d, const side& s, const direction& dir, bool async) {
  return "extent " + std::to_string(e.width) + "x" + std::to_string(e.height) + "x" + std::to_string(e.depth) +
         " dpitch " + std::to_string(d.pitch) + " spitch " + std::to_string(s.pitch) + " kind " +
         std::to_string(dir.kind) + (async ? " async" : "");
}

class PitchedMemory : public test_support::DeviceTest {};

TEST_F(PitchedMemory, Copy2DWritesExactlyItsRowsForEveryWidthPitchAndDirection) {
  struct Case {
    std::size_t width, height, dpitch, spitch, dx, sx;
  };
  const Case cases[] = {
      {1, 1, 1, 1, 0, 0},    {5, 3, 9, 7, 0, 0},   {16, 4, 32, 16, 0, 0}, {13, 5, 13, 64, 0, 0},
      {7, 3, 16, 16, 9, 3},  {33, 2, 512, 40, 0, 0}, {0, 4, 8, 8, 0, 0},  {8, 0, 8, 8, 0, 0},
  };
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
  for (const Case& c : cases) {
    const cudaExtent e{c.width, c.height, 1};
    const side d{c.dpitch, c.height, {c.dx, 0, 0}}, s{c.spitch, c.height, {c.sx, 0, 0}};
    for (const direction& dir : directions) {
      for (bool async : {false, true}) {
        SCOPED_TRACE(trace(e, d, s, dir, async));
        buffer dst(dir.dst_device, d.bytes_for(e) + c.dx), src(dir.src_device, s.bytes_for(e) + c.sx);
        const bytes source = pattern(s.bytes_for(e) + c.sx, 11);
        src.write(source);
        dst.write(bytes(d.bytes_for(e) + c.dx, sentinel));
        unsigned char* to = dst.data() + d.offset(0, 0, 0);
        const unsigned char* from = src.data() + s.offset(0, 0, 0);
        if (async) {
          EXPECT_EQ(cudaMemcpy2DAsync(to, c.dpitch, from, c.spitch, c.width, c.height, dir.kind, stream), cudaSuccess);
          EXPECT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
        } else {
          EXPECT_EQ(cudaMemcpy2D(to, c.dpitch, from, c.spitch, c.width, c.height, dir.kind), cudaSuccess);
        }
        bytes expected(d.bytes_for(e) + c.dx, sentinel);
        for (std::size_t y = 0; y < c.height; ++y)
          for (std::size_t x = 0; x < c.width; ++x) expected[d.offset(x, y, 0)] = source[s.offset(x, y, 0)];
        EXPECT_EQ(dst.read(), expected);
        EXPECT_EQ(src.read(), source) << "the copy changed its source";
      }
    }
  }
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
  expect_no_leak();
}

TEST_F(PitchedMemory, Copy3DWritesExactlyItsRegionBetweenPositionsAndPitches) {
  struct Case {
    cudaExtent extent;
    side dst, src;
  };
  const Case cases[] = {
      {{1, 1, 1}, {1, 1, {0, 0, 0}}, {1, 1, {0, 0, 0}}},
      {{4, 3, 2}, {8, 3, {0, 0, 0}}, {4, 3, {0, 0, 0}}},
      {{5, 2, 3}, {16, 5, {3, 1, 1}}, {9, 4, {2, 2, 0}}},
      {{32, 4, 4}, {512, 4, {0, 0, 0}}, {40, 6, {8, 1, 2}}},
      {{6, 1, 1}, {6, 1, {0, 0, 2}}, {10, 1, {4, 0, 0}}},
      {{0, 3, 2}, {8, 3, {0, 0, 0}}, {8, 3, {0, 0, 0}}},
      {{4, 0, 2}, {8, 3, {0, 0, 0}}, {8, 3, {0, 0, 0}}},
      {{4, 3, 0}, {8, 3, {0, 0, 0}}, {8, 3, {0, 0, 0}}},
  };
  for (const Case& c : cases) {
    const cudaExtent& e = c.extent;
    for (const direction& dir : directions) {
      for (bool async : {false, true}) {
        SCOPED_TRACE(trace(e, c.dst, c.src, dir, async));
        buffer dst(dir.dst_device, c.dst.bytes_for(e)), src(dir.src_device, c.src.bytes_for(e));
        const bytes source = pattern(c.src.bytes_for(e), 5);
        src.write(source);
        dst.write(bytes(c.dst.bytes_for(e), sentinel));
        cudaMemcpy3DParms p{};
        p.srcPtr = make_cudaPitchedPtr(src.data() + pad, c.src.pitch, c.src.pitch, c.src.ysize);
        p.srcPos = c.src.pos;
        p.dstPtr = make_cudaPitchedPtr(dst.data() + pad, c.dst.pitch, c.dst.pitch, c.dst.ysize);
        p.dstPos = c.dst.pos;
        p.extent = e;
        p.kind = dir.kind;
        EXPECT_EQ(async ? cudaMemcpy3DAsync(&p, 0) : cudaMemcpy3D(&p), cudaSuccess);
        bytes expected(c.dst.bytes_for(e), sentinel);
        for (std::size_t z = 0; z < e.depth; ++z)
          for (std::size_t y = 0; y < e.height; ++y)
            for (std::size_t x = 0; x < e.width; ++x) expected[c.dst.offset(x, y, z)] = source[c.src.offset(x, y, z)];
        EXPECT_EQ(dst.read(), expected);
      }
    }
  }
  expect_no_leak();
}

TEST_F(PitchedMemory, Memset2DAnd3DFillExactlyTheirRegionWithTheLowByte) {
  struct Case {
    cudaExtent extent;
    std::size_t pitch, ysize;
    int value;
  };
  const Case cases[] = {
      {{1, 1, 1}, 1, 1, 0x5A},   {{5, 3, 1}, 9, 3, 0x1FF}, {{512, 2, 1}, 512, 2, -1}, {{7, 3, 2}, 16, 4, 0},
      {{3, 2, 3}, 3, 2, 0x33},   {{0, 3, 2}, 8, 3, 0x11},  {{7, 0, 1}, 8, 1, 0x11},   {{4, 2, 0}, 8, 2, 0x11},
  };
  for (const Case& c : cases) {
    const cudaExtent& e = c.extent;
    const side d{c.pitch, c.ysize, {0, 0, 0}};
    for (bool three_d : {false, true}) {
      if (!three_d && e.depth != 1) continue;
      for (bool async : {false, true}) {
        SCOPED_TRACE(trace(e, d, d, direction{true, true, cudaMemcpyDeviceToDevice}, async) +
                     (three_d ? " 3-D" : " 2-D"));
        buffer b(true, d.bytes_for(e));
        const bytes before = pattern(d.bytes_for(e), 9);
        b.write(before);
        unsigned char* at = b.data() + pad;
        const cudaPitchedPtr p = make_cudaPitchedPtr(at, c.pitch, e.width, c.ysize);
        cudaError_t r;
        if (three_d) {
          r = async ? cudaMemset3DAsync(p, c.value, e, 0) : cudaMemset3D(p, c.value, e);
        } else {
          r = async ? cudaMemset2DAsync(at, c.pitch, c.value, e.width, e.height, 0)
                    : cudaMemset2D(at, c.pitch, c.value, e.width, e.height);
        }
        EXPECT_EQ(r, cudaSuccess);
        bytes expected = before;
        for (std::size_t z = 0; z < e.depth; ++z)
          for (std::size_t y = 0; y < e.height; ++y)
            for (std::size_t x = 0; x < e.width; ++x) expected[d.offset(x, y, z)] = static_cast<unsigned char>(c.value);
        EXPECT_EQ(b.read(), expected);
      }
    }
  }
  expect_no_leak();
}

// Pitched allocations hold their rows at the pitch they report, and a 2-D copy round trip
// through them returns the rows unchanged.
TEST_F(PitchedMemory, PitchedAllocationsHoldEveryRowAtTheirPitch) {
  for (std::size_t width : {1, 100, 512, 513}) {
    SCOPED_TRACE("width " + std::to_string(width));
    constexpr std::size_t height = 3, depth = 2;
    void* p = nullptr;
    std::size_t pitch = 0;
    ASSERT_EQ(cudaMallocPitch(&p, &pitch, width, height), cudaSuccess);
    EXPECT_GE(pitch, width);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 256, 0u);
    const bytes rows = pattern(width * height, 2);
    bytes back(width * height, sentinel);
    EXPECT_EQ(cudaMemcpy2D(p, pitch, rows.data(), width, width, height, cudaMemcpyHostToDevice), cudaSuccess);
    EXPECT_EQ(cudaMemcpy2D(back.data(), width, p, pitch, width, height, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(back, rows);
    EXPECT_EQ(cudaFree(p), cudaSuccess);

    cudaPitchedPtr v{};
    ASSERT_EQ(cudaMalloc3D(&v, make_cudaExtent(width, height, depth)), cudaSuccess);
    EXPECT_GE(v.pitch, width);
    EXPECT_EQ(v.xsize, width);
    EXPECT_EQ(v.ysize, height);
    // The last byte of the last row of the last slice is inside the allocation.
    EXPECT_EQ(cudaMemset(static_cast<char*>(v.ptr) + (depth * height - 1) * v.pitch + width - 1, 1, 1), cudaSuccess);
    EXPECT_EQ(cudaFree(v.ptr), cudaSuccess);
  }
  expect_no_leak();
}

// Misuse that a GPU runtime refuses, with its codes.
TEST_F(PitchedMemory, MisusedPitchesSizesAndDirectionsAreRefused) {
  void* d = nullptr;
  std::size_t pitch = 0;
  ASSERT_EQ(cudaMallocPitch(&d, &pitch, 64, 4), cudaSuccess);
  bytes host(4096, sentinel);
  EXPECT_EQ(cudaMemcpy2D(d, 8, host.data(), 16, 9, 2, cudaMemcpyHostToDevice), cudaErrorInvalidPitchValue);
  EXPECT_EQ(cudaMemcpy2D(d, 16, host.data(), 8, 9, 2, cudaMemcpyHostToDevice), cudaErrorInvalidPitchValue);
  EXPECT_EQ(cudaMemcpy2D(d, pitch, host.data(), 64, 64, 2, static_cast<cudaMemcpyKind>(7)),
            cudaErrorInvalidMemcpyDirection);
  EXPECT_EQ(cudaMemset2D(d, 8, 0, 9, 2), cudaErrorInvalidValue);
  cudaMemcpy3DParms p{};
  p.extent = make_cudaExtent(1, 1, 1);
  p.kind = cudaMemcpyHostToDevice;
  EXPECT_EQ(cudaMemcpy3D(nullptr), cudaErrorInvalidValue);
  p.srcPtr = make_cudaPitchedPtr(host.data(), 16, 16, 1);
  p.dstPtr = make_cudaPitchedPtr(d, pitch, 64, 4);
  p.srcArray = reinterpret_cast<cudaArray_t>(host.data());  // both an array and a pointer
  EXPECT_EQ(cudaMemcpy3D(&p), cudaErrorInvalidValue);
  EXPECT_EQ(cudaMallocPitch(nullptr, &pitch, 1, 1), cudaErrorInvalidValue);
  EXPECT_EQ(cudaMallocPitch(&d, nullptr, 1, 1), cudaErrorInvalidValue);
  EXPECT_EQ(cudaMalloc3D(nullptr, make_cudaExtent(1, 1, 1)), cudaErrorInvalidValue);
  void* none = &host;
  EXPECT_EQ(cudaMallocPitch(&none, &pitch, SIZE_MAX, 1), cudaErrorMemoryAllocation);
  EXPECT_EQ(cudaMallocPitch(&none, &pitch, 1024, SIZE_MAX / 512), cudaErrorMemoryAllocation);
  cudaPitchedPtr v{&host, 0, 0, 0};
  EXPECT_EQ(cudaMalloc3D(&v, make_cudaExtent(1, SIZE_MAX / 2, 4)), cudaErrorMemoryAllocation);
  EXPECT_EQ(none, static_cast<void*>(&host)) << "a refused allocation wrote an address";
  EXPECT_EQ(v.ptr, static_cast<void*>(&host));
  EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
  EXPECT_EQ(cudaFree(d), cudaSuccess);
  EXPECT_EQ(host, bytes(4096, sentinel)) << "a refused call touched memory";
  expect_no_leak();
}

}  // namespace
