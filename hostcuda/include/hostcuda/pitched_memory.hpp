// SPDX-License-Identifier: Apache-2.0
#pragma once
/// Host backend: pitched device memory and the 2-D and 3-D copies and fills over it. A
/// region is `height` rows of `width` bytes, each row `pitch` bytes after the last (and
/// for 3-D, `depth` slices of `ysize` rows each); every row is checked against the
/// allocation table as a whole region before a byte moves.

#include <cstddef>

#include <hostcuda/errors.hpp>
#include <hostcuda/memory.hpp>
#include <hostcuda/streams.hpp>

/// A CUDA array handle; arrays and their copies live in the arrays header.
typedef struct cudaArray* cudaArray_t;

/// Pitched memory: `ptr`, its row pitch in bytes, and its logical width (bytes) and height (rows).
struct cudaPitchedPtr {
  void* ptr;
  std::size_t pitch;
  std::size_t xsize;
  std::size_t ysize;
};

/// The size of a 3-D region: width in bytes (in elements for arrays), height and depth in rows and slices.
struct cudaExtent {
  std::size_t width;
  std::size_t height;
  std::size_t depth;
};

/// A position in a 3-D region: x in bytes (in elements for arrays), y and z in rows and slices.
struct cudaPos {
  std::size_t x;
  std::size_t y;
  std::size_t z;
};

/// What cudaMemcpy3D copies: from a pitched pointer or an array at a position, to the
/// same, `extent` in size.
struct cudaMemcpy3DParms {
  cudaArray_t srcArray;
  struct cudaPos srcPos;
  struct cudaPitchedPtr srcPtr;
  cudaArray_t dstArray;
  struct cudaPos dstPos;
  struct cudaPitchedPtr dstPtr;
  struct cudaExtent extent;
  enum cudaMemcpyKind kind;
};

/// The runtime's constructors of the three structures.
inline cudaPitchedPtr make_cudaPitchedPtr(void* d, std::size_t p, std::size_t xsz, std::size_t ysz) {
  return cudaPitchedPtr{d, p, xsz, ysz};
}
inline cudaExtent make_cudaExtent(std::size_t w, std::size_t h, std::size_t d) { return cudaExtent{w, h, d}; }
inline cudaPos make_cudaPos(std::size_t x, std::size_t y, std::size_t z) { return cudaPos{x, y, z}; }

extern "C" {
/// Allocates `height` rows of `width` bytes on the current device, each row starting at a
/// multiple of 512 bytes; `*pitch` receives the row pitch.
cudaError_t cudaMallocPitch(void** devPtr, std::size_t* pitch, std::size_t width, std::size_t height);
/// Allocates a 3-D region of `extent` (width in bytes), rows pitched as cudaMallocPitch does.
cudaError_t cudaMalloc3D(cudaPitchedPtr* pitchedDevPtr, cudaExtent extent);

/// Copies `height` rows of `width` bytes from rows `spitch` apart to rows `dpitch` apart.
cudaError_t cudaMemcpy2D(void* dst, std::size_t dpitch, const void* src, std::size_t spitch, std::size_t width,
                         std::size_t height, cudaMemcpyKind kind);
cudaError_t cudaMemcpy2DAsync(void* dst, std::size_t dpitch, const void* src, std::size_t spitch,
                              std::size_t width, std::size_t height, cudaMemcpyKind kind, cudaStream_t stream = 0);
/// Sets `height` rows of `width` bytes, rows `pitch` apart, to `value`.
cudaError_t cudaMemset2D(void* devPtr, std::size_t pitch, int value, std::size_t width, std::size_t height);
cudaError_t cudaMemset2DAsync(void* devPtr, std::size_t pitch, int value, std::size_t width, std::size_t height,
                              cudaStream_t stream = 0);

/// Copies a 3-D region between pitched pointers (the array operands are the arrays header's).
cudaError_t cudaMemcpy3D(const cudaMemcpy3DParms* p);
cudaError_t cudaMemcpy3DAsync(const cudaMemcpy3DParms* p, cudaStream_t stream = 0);
/// Sets a 3-D region of pitched memory (width in bytes) to `value`.
cudaError_t cudaMemset3D(cudaPitchedPtr pitchedDevPtr, int value, cudaExtent extent);
cudaError_t cudaMemset3DAsync(cudaPitchedPtr pitchedDevPtr, int value, cudaExtent extent, cudaStream_t stream = 0);
}

/// The runtime's typed C++ convenience.
template <class T>
cudaError_t cudaMallocPitch(T** devPtr, std::size_t* pitch, std::size_t width, std::size_t height) {
  return cudaMallocPitch(reinterpret_cast<void**>(devPtr), pitch, width, height);
}
