// SPDX-License-Identifier: Apache-2.0
// Pitched memory: allocations whose rows start at aligned offsets, and copies and fills
// of 2-D and 3-D regions. A region is checked as one span, from its first byte to its
// last, against the allocation table, and then moved row by row.

#include <cstring>

#include <hostcuda/arrays.hpp>
#include <hostcuda/pitched_memory.hpp>

#include "state.hpp"

namespace hostcuda::detail {
namespace {

// Rows start at multiples of this, as on the GPUs whose texture pitch alignment it is.
constexpr std::size_t pitch_alignment = 512;
// The largest pitch a copy accepts (the memPitch property).
constexpr std::size_t max_pitch = INT_MAX;

// `depth` slices of `height` rows of `width` bytes.
struct extent3 {
  std::size_t width, height, depth;
  bool empty() const { return width == 0 || height == 0 || depth == 0; }
};

// One side of a region copy: the first byte, the distance between rows and between slices.
struct layout {
  char* base;
  std::size_t pitch, slice;
};

// a * b + c, false when it does not fit in a size_t.
bool mul_add(std::size_t a, std::size_t b, std::size_t c, std::size_t* out) {
  std::size_t product = 0;
  return !__builtin_mul_overflow(a, b, &product) && !__builtin_add_overflow(product, c, out);
}

// The bytes from a non-empty region's first byte to its last, inclusive; false when that overflows.
bool span_of(const layout& l, const extent3& e, std::size_t* span) {
  std::size_t rows = 0;
  return mul_add(e.depth - 1, l.slice, 0, &rows) && mul_add(e.height - 1, l.pitch, rows, &rows) &&
         !__builtin_add_overflow(rows, e.width, span);
}

// Calls row(destination row, source row) for every row of `e`, slice by slice.
template <class Row>
void each_row(const layout& dst, const layout& src, const extent3& e, Row&& row) {
  for (std::size_t z = 0; z < e.depth; ++z)
    for (std::size_t y = 0; y < e.height; ++y)
      row(dst.base + z * dst.slice + y * dst.pitch, src.base + z * src.slice + y * src.pitch);
}

bool valid_kind(cudaMemcpyKind kind) { return kind >= cudaMemcpyHostToHost && kind <= cudaMemcpyDefault; }

// Copies a region whose layouts are valid (the context checked): both spans checked, then rows moved.
cudaError_t copy_region(const layout& dst, const layout& src, const extent3& e, cudaMemcpyKind kind, const char* call) {
  if (e.empty()) return cudaSuccess;
  if (dst.base == nullptr || src.base == nullptr) return cudaErrorInvalidValue;
  std::size_t dst_span = 0, src_span = 0;
  if (!span_of(dst, e, &dst_span) || !span_of(src, e, &src_span)) return cudaErrorInvalidValue;
  if (cudaError_t err = check_copy(dst.base, dst_span, src.base, src_span, kind, call)) return err;
  each_row(dst, src, e, [&](char* d, const char* s) { std::memmove(d, s, e.width); });
  return cudaSuccess;
}

// Fills a region of device memory whose layout is valid.
cudaError_t fill_region(const layout& dst, int value, const extent3& e, const char* call) {
  if (e.empty()) return cudaSuccess;
  if (dst.base == nullptr) return cudaErrorInvalidValue;
  std::size_t span = 0;
  if (!span_of(dst, e, &span)) return cudaErrorInvalidValue;
  if (cudaError_t err = check_fill(dst.base, span, call)) return err;
  each_row(dst, dst, e, [&](char* d, const char*) { std::memset(d, value, e.width); });
  return cudaSuccess;
}

// The checks every call here starts with: the context, then the stream of an Async form.
cudaError_t check_call(cudaStream_t stream) {
  if (cudaError_t s = context_status()) return s;
  return check_stream_handle(stream);
}

// Each call below serves a call and its Async form, named `call` in memcheck's reports.
cudaError_t copy_2d(void* dst, std::size_t dpitch, const void* src, std::size_t spitch, std::size_t width,
                    std::size_t height, cudaMemcpyKind kind, cudaStream_t stream, const char* call) {
  if (cudaError_t s = check_call(stream)) return s;
  if (!valid_kind(kind)) return cudaErrorInvalidMemcpyDirection;
  if (width > dpitch || width > spitch || dpitch > max_pitch || spitch > max_pitch) return cudaErrorInvalidPitchValue;
  return copy_region({static_cast<char*>(dst), dpitch, 0},
                     {static_cast<char*>(const_cast<void*>(src)), spitch, 0}, {width, height, 1}, kind, call);
}

cudaError_t fill_2d(void* dst, std::size_t pitch, int value, std::size_t width, std::size_t height,
                    cudaStream_t stream, const char* call) {
  if (cudaError_t s = check_call(stream)) return s;
  if (width > pitch) return cudaErrorInvalidValue;
  return fill_region({static_cast<char*>(dst), pitch, 0}, value, {width, height, 1}, call);
}

// The layout of a pitched pointer seen from `pos`, for a region of `e`: the region must
// lie within its rows, and within its slices when it has more than one.
cudaError_t pitched_layout(const cudaPitchedPtr& p, const cudaPos& pos, const extent3& e, layout* out) {
  std::size_t slice = 0, offset = 0, end_x = 0, end_y = 0;
  if (__builtin_add_overflow(pos.x, e.width, &end_x) || end_x > p.pitch) return cudaErrorInvalidValue;
  if (e.depth > 1 || pos.z > 0) {
    if (__builtin_add_overflow(pos.y, e.height, &end_y) || end_y > p.ysize) return cudaErrorInvalidValue;
  }
  if (!mul_add(p.pitch, p.ysize, 0, &slice) || !mul_add(pos.z, slice, pos.x, &offset) ||
      !mul_add(pos.y, p.pitch, offset, &offset))
    return cudaErrorInvalidValue;
  *out = layout{static_cast<char*>(p.ptr) + offset, p.pitch, slice};
  return cudaSuccess;
}

cudaError_t copy_3d(const cudaMemcpy3DParms* p, cudaStream_t stream, const char* call) {
  if (cudaError_t s = check_call(stream)) return s;
  if (p == nullptr) return cudaErrorInvalidValue;
  // Each side is an array or a pitched pointer, not both.
  if ((p->srcArray != nullptr && p->srcPtr.ptr != nullptr) || (p->dstArray != nullptr && p->dstPtr.ptr != nullptr))
    return cudaErrorInvalidValue;
  if (!valid_kind(p->kind)) return cudaErrorInvalidMemcpyDirection;
  if (p->srcArray != nullptr || p->dstArray != nullptr) return copy_3d_with_array(*p);
  const extent3 e{p->extent.width, p->extent.height, p->extent.depth};
  if (e.empty()) return cudaSuccess;
  layout dst{}, src{};
  if (cudaError_t err = pitched_layout(p->dstPtr, p->dstPos, e, &dst)) return err;
  if (cudaError_t err = pitched_layout(p->srcPtr, p->srcPos, e, &src)) return err;
  return copy_region(dst, src, e, p->kind, call);
}

cudaError_t fill_3d(const cudaPitchedPtr& p, int value, const cudaExtent& extent, cudaStream_t stream,
                    const char* call) {
  if (cudaError_t s = check_call(stream)) return s;
  const extent3 e{extent.width, extent.height, extent.depth};
  if (e.empty()) return cudaSuccess;
  layout dst{};
  if (cudaError_t err = pitched_layout(p, cudaPos{0, 0, 0}, e, &dst)) return err;
  return fill_region(dst, value, e, call);
}

// Allocates rows of `width` bytes pitched to the alignment, `rows` of them in all.
cudaError_t allocate_pitched(void** out, std::size_t* pitch, std::size_t width, std::size_t rows) {
  std::size_t padded = 0, size = 0;
  if (__builtin_add_overflow(width, pitch_alignment - 1, &padded)) return cudaErrorMemoryAllocation;
  const std::size_t row_pitch = padded / pitch_alignment * pitch_alignment;
  if (__builtin_mul_overflow(row_pitch, rows, &size)) return cudaErrorMemoryAllocation;
  *pitch = row_pitch;
  if (size == 0) {  // as cudaMalloc: success, and no address to free
    *out = nullptr;
    return cudaSuccess;
  }
  return allocate_device(out, size);
}

}  // namespace
}  // namespace hostcuda::detail

namespace hd = hostcuda::detail;

cudaError_t cudaMallocPitch(void** devPtr, std::size_t* pitch, std::size_t width, std::size_t height) {
  if (cudaError_t s = hd::context_status()) return hd::fail(s);
  if (devPtr == nullptr || pitch == nullptr) return hd::fail(cudaErrorInvalidValue);
  return hd::fail(hd::allocate_pitched(devPtr, pitch, width, height));
}

cudaError_t cudaMalloc3D(cudaPitchedPtr* pitchedDevPtr, cudaExtent extent) {
  if (cudaError_t s = hd::context_status()) return hd::fail(s);
  if (pitchedDevPtr == nullptr) return hd::fail(cudaErrorInvalidValue);
  std::size_t rows = 0, pitch = 0;
  void* p = nullptr;
  if (__builtin_mul_overflow(extent.height, extent.depth, &rows)) return hd::fail(cudaErrorMemoryAllocation);
  if (cudaError_t e = hd::allocate_pitched(&p, &pitch, extent.width, rows)) return hd::fail(e);
  *pitchedDevPtr = cudaPitchedPtr{p, pitch, extent.width, extent.height};
  return cudaSuccess;
}

cudaError_t cudaMemcpy2D(void* dst, std::size_t dpitch, const void* src, std::size_t spitch, std::size_t width,
                         std::size_t height, cudaMemcpyKind kind) {
  return hd::fail(hd::copy_2d(dst, dpitch, src, spitch, width, height, kind, nullptr, __func__));
}

cudaError_t cudaMemcpy2DAsync(void* dst, std::size_t dpitch, const void* src, std::size_t spitch,
                              std::size_t width, std::size_t height, cudaMemcpyKind kind, cudaStream_t stream) {
  return hd::fail(hd::copy_2d(dst, dpitch, src, spitch, width, height, kind, stream, __func__));
}

cudaError_t cudaMemset2D(void* devPtr, std::size_t pitch, int value, std::size_t width, std::size_t height) {
  return hd::fail(hd::fill_2d(devPtr, pitch, value, width, height, nullptr, __func__));
}

cudaError_t cudaMemset2DAsync(void* devPtr, std::size_t pitch, int value, std::size_t width, std::size_t height,
                              cudaStream_t stream) {
  return hd::fail(hd::fill_2d(devPtr, pitch, value, width, height, stream, __func__));
}

cudaError_t cudaMemcpy3D(const cudaMemcpy3DParms* p) { return hd::fail(hd::copy_3d(p, nullptr, __func__)); }

cudaError_t cudaMemcpy3DAsync(const cudaMemcpy3DParms* p, cudaStream_t stream) {
  return hd::fail(hd::copy_3d(p, stream, __func__));
}

cudaError_t cudaMemset3D(cudaPitchedPtr pitchedDevPtr, int value, cudaExtent extent) {
  return hd::fail(hd::fill_3d(pitchedDevPtr, value, extent, nullptr, __func__));
}

cudaError_t cudaMemset3DAsync(cudaPitchedPtr pitchedDevPtr, int value, cudaExtent extent, cudaStream_t stream) {
  return hd::fail(hd::fill_3d(pitchedDevPtr, value, extent, stream, __func__));
}
