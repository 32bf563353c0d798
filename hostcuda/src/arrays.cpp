// SPDX-License-Identifier: Apache-2.0
// CUDA arrays: a table of live arrays, each a layout over one device allocation, and the
// copies into and out of them, row by row through cudaMemcpy so that the other side is
// checked against the allocation table as any copy is.

#include <hostcuda/arrays.hpp>
#include <mutex>
#include <set>

#include "state.hpp"

namespace hostcuda::detail {
namespace {

// The largest extent of a dimension, as on the GPUs the device properties describe.
constexpr std::size_t max_extent = 65536;

struct array_table {
  std::mutex lock;
  std::set<const array_layout*> live;
};

array_table& arrays() {
  static array_table t;
  return t;
}

// Rows [row, row + rows) of `width` bytes from byte `offset` on, within the array.
bool rows_inside(const array_layout& a, std::size_t offset, std::size_t row, std::size_t width, std::size_t rows) {
  const std::size_t total_rows = a.height * a.depth;
  return offset <= a.pitch() && width <= a.pitch() - offset && row <= total_rows && rows <= total_rows - row;
}

// Copies `rows` rows of `width` bytes between pitched memory and rows of the array.
cudaError_t copy_rows(unsigned char* dst, std::size_t dpitch, const unsigned char* src, std::size_t spitch,
                      std::size_t width, std::size_t rows, cudaMemcpyKind kind) {
  if (width == 0 || rows == 0) return cudaSuccess;
  if (dpitch < width || spitch < width) return fail(cudaErrorInvalidPitchValue);
  for (std::size_t r = 0; r < rows; ++r)
    if (cudaError_t e = cudaMemcpy(dst + r * dpitch, src + r * spitch, width, kind)) return e;
  return cudaSuccess;
}

}  // namespace

std::size_t element_bytes(const cudaChannelFormatDesc& f) {
  const int bits[4] = {f.x, f.y, f.z, f.w};
  int channels = 0;
  while (channels < 4 && bits[channels] != 0) ++channels;
  for (int c = channels; c < 4; ++c)
    if (bits[c] != 0) return 0;  // a gap between channels
  if (channels == 0 || channels == 3) return 0;
  for (int c = 0; c < channels; ++c)
    if (bits[c] != bits[0]) return 0;
  const bool integer = f.f == cudaChannelFormatKindSigned || f.f == cudaChannelFormatKindUnsigned;
  const bool sized = integer ? (bits[0] == 8 || bits[0] == 16 || bits[0] == 32) : bits[0] == 32;
  if (!sized || !(integer || f.f == cudaChannelFormatKindFloat)) return 0;
  return static_cast<std::size_t>(channels) * static_cast<std::size_t>(bits[0] / 8);
}

const array_layout* find_array(cudaArray_const_t array) {
  const auto* a = reinterpret_cast<const array_layout*>(array);
  std::lock_guard<std::mutex> g(arrays().lock);
  return arrays().live.count(a) != 0 ? a : nullptr;
}

cudaError_t allocate_array(cudaArray_t* array, const cudaChannelFormatDesc* desc, std::size_t width, std::size_t height,
                           std::size_t depth, unsigned flags) {
  if (cudaError_t e = context_status()) return fail(e);
  if (array == nullptr || desc == nullptr) return fail(cudaErrorInvalidValue);
  const std::size_t element = element_bytes(*desc);
  if (element == 0) return fail(cudaErrorInvalidChannelDescriptor);
  if ((flags & ~unsigned{cudaArrayLayered | cudaArraySurfaceLoadStore | cudaArrayTextureGather}) != 0)
    return fail(cudaErrorInvalidValue);
  if (width == 0 || height == 0 || depth == 0 || width > max_extent || height > max_extent || depth > max_extent)
    return fail(cudaErrorInvalidValue);
  // At most 2^16 in each of three dimensions times 16 bytes: 2^52 bytes, no overflow.
  void* data = nullptr;
  if (cudaError_t e = cudaMalloc(&data, element * width * height * depth)) return e;
  auto* a = new array_layout{static_cast<unsigned char*>(data), element, width, height, depth, *desc, flags};
  {
    std::lock_guard<std::mutex> g(arrays().lock);
    arrays().live.insert(a);
  }
  *array = reinterpret_cast<cudaArray_t>(a);
  return cudaSuccess;
}

}  // namespace hostcuda::detail

namespace hd = hostcuda::detail;

cudaChannelFormatDesc cudaCreateChannelDesc(int x, int y, int z, int w, cudaChannelFormatKind f) {
  return cudaChannelFormatDesc{x, y, z, w, f};
}

cudaError_t cudaMallocArray(cudaArray_t* array, const cudaChannelFormatDesc* desc, std::size_t width,
                            std::size_t height, unsigned int flags) {
  if ((flags & cudaArrayLayered) != 0) return hd::fail(cudaErrorInvalidValue);  // layers need cudaMalloc3DArray
  return hd::allocate_array(array, desc, width, height == 0 ? 1 : height, 1, flags);
}

cudaError_t cudaFreeArray(cudaArray_t array) {
  if (array == nullptr) return cudaSuccess;
  const auto* a = reinterpret_cast<const hd::array_layout*>(array);
  {
    std::lock_guard<std::mutex> g(hd::arrays().lock);
    if (hd::arrays().live.erase(a) == 0) return hd::fail(cudaErrorInvalidValue);
  }
  const cudaError_t e = cudaFree(a->data);
  delete a;
  return e;
}

cudaError_t cudaMemcpy2DToArray(cudaArray_t dst, std::size_t wOffset, std::size_t hOffset, const void* src,
                                std::size_t spitch, std::size_t width, std::size_t height, cudaMemcpyKind kind) {
  const hd::array_layout* a = hd::find_array(dst);
  if (a == nullptr) return hd::fail(cudaErrorInvalidResourceHandle);
  if (!hd::rows_inside(*a, wOffset, hOffset, width, height)) return hd::fail(cudaErrorInvalidValue);
  return hd::copy_rows(a->data + hOffset * a->pitch() + wOffset, a->pitch(), static_cast<const unsigned char*>(src),
                       spitch, width, height, kind);
}

cudaError_t cudaMemcpy2DToArrayAsync(cudaArray_t dst, std::size_t wOffset, std::size_t hOffset, const void* src,
                                     std::size_t spitch, std::size_t width, std::size_t height, cudaMemcpyKind kind,
                                     cudaStream_t stream) {
  if (cudaError_t e = hd::check_stream_handle(stream)) return hd::fail(e);
  return cudaMemcpy2DToArray(dst, wOffset, hOffset, src, spitch, width, height, kind);
}

cudaError_t cudaMemcpy2DFromArray(void* dst, std::size_t dpitch, cudaArray_const_t src, std::size_t wOffset,
                                  std::size_t hOffset, std::size_t width, std::size_t height, cudaMemcpyKind kind) {
  const hd::array_layout* a = hd::find_array(src);
  if (a == nullptr) return hd::fail(cudaErrorInvalidResourceHandle);
  if (!hd::rows_inside(*a, wOffset, hOffset, width, height)) return hd::fail(cudaErrorInvalidValue);
  return hd::copy_rows(static_cast<unsigned char*>(dst), dpitch, a->data + hOffset * a->pitch() + wOffset, a->pitch(),
                       width, height, kind);
}

cudaError_t cudaMemcpy2DFromArrayAsync(void* dst, std::size_t dpitch, cudaArray_const_t src, std::size_t wOffset,
                                       std::size_t hOffset, std::size_t width, std::size_t height, cudaMemcpyKind kind,
                                       cudaStream_t stream) {
  if (cudaError_t e = hd::check_stream_handle(stream)) return hd::fail(e);
  return cudaMemcpy2DFromArray(dst, dpitch, src, wOffset, hOffset, width, height, kind);
}

cudaError_t cudaMemcpyToArray(cudaArray_t dst, std::size_t wOffset, std::size_t hOffset, const void* src,
                              std::size_t count, cudaMemcpyKind kind) {
  const hd::array_layout* a = hd::find_array(dst);
  if (a == nullptr) return hd::fail(cudaErrorInvalidResourceHandle);
  if (wOffset > a->pitch() || hOffset > a->height * a->depth) return hd::fail(cudaErrorInvalidValue);
  const std::size_t start = hOffset * a->pitch() + wOffset, size = a->slice() * a->depth;
  if (start > size || count > size - start) return hd::fail(cudaErrorInvalidValue);
  return cudaMemcpy(a->data + start, src, count, kind);
}

cudaError_t cudaMemcpyFromArray(void* dst, cudaArray_const_t src, std::size_t wOffset, std::size_t hOffset,
                                std::size_t count, cudaMemcpyKind kind) {
  const hd::array_layout* a = hd::find_array(src);
  if (a == nullptr) return hd::fail(cudaErrorInvalidResourceHandle);
  if (wOffset > a->pitch() || hOffset > a->height * a->depth) return hd::fail(cudaErrorInvalidValue);
  const std::size_t start = hOffset * a->pitch() + wOffset, size = a->slice() * a->depth;
  if (start > size || count > size - start) return hd::fail(cudaErrorInvalidValue);
  return cudaMemcpy(dst, a->data + start, count, kind);
}
