// SPDX-License-Identifier: Apache-2.0
// CUDA arrays: a table of live arrays, each a layout over one device allocation, and the
// copies into and out of them, row by row through cudaMemcpy so that the other side is
// checked against the allocation table as any copy is.

#include <hostcuda/arrays.hpp>

#include "device_objects.hpp"
#include "state.hpp"

namespace hostcuda::detail {
namespace {

// The largest extent of a dimension, as on the GPUs the device properties describe.
constexpr std::size_t max_extent = 65536;

// The table is a function-local static: it is built on first use, so initialization order between
// source files does not matter, and the functions here all share it. The address of an entry
// doubles as the cudaArray_t handle given to the program.
device_objects<array_layout>& arrays() {
  static device_objects<array_layout> t;
  return t;
}

// Rows [row, row + rows) of `width` bytes from byte `offset` on, within the array.
bool rows_inside(const array_layout& a, std::size_t offset, std::size_t row, std::size_t width, std::size_t rows) {
  // Slices or layers follow one another, so rows are counted through all of them: with height 4
  // and depth 3 there are 12 rows, and row 5 is row 1 of the second slice.
  const std::size_t total_rows = a.height * a.depth;
  // Each start is compared with its limit before the subtraction, so neither difference can wrap.
  // With a pitch of 64, offset 48 leaves 16 bytes and a width of 32 is refused. An empty range at
  // the very end is accepted.
  return offset <= a.pitch() && width <= a.pitch() - offset && row <= total_rows && rows <= total_rows - row;
}

// Copies `rows` rows of `width` bytes between pitched memory and rows of the array.
cudaError_t copy_rows(unsigned char* dst, std::size_t dpitch, const unsigned char* src, std::size_t spitch,
                      std::size_t width, std::size_t rows, cudaMemcpyKind kind) {
  // An empty copy succeeds before the pitches or pointers are looked at.
  if (width == 0 || rows == 0) return cudaSuccess;
  // A pitch below the width would make consecutive rows overlap.
  if (dpitch < width || spitch < width) return fail(cudaErrorInvalidPitchValue);
  // Only `width` bytes of each row are touched, so padding in the pitched memory keeps its
  // contents. A failing row ends the copy, and rows already copied stay copied.
  for (std::size_t r = 0; r < rows; ++r)
    if (cudaError_t e = cudaMemcpy(dst + r * dpitch, src + r * spitch, width, kind)) return e;
  return cudaSuccess;
}

}  // namespace

// The elements are an allocation of the device: release_memory frees them.
void release_arrays(device_range r) { arrays().release(r); }

// Returns 0 for a format that arrays cannot hold, which the allocation turns into an error. Four
// unsigned channels of 8 bits give 4 * 1 = 4 bytes, two of 16 bits give 4, and four of 32 bits
// give the largest element, 16.
std::size_t element_bytes(const cudaChannelFormatDesc& f) {
  const int bits[4] = {f.x, f.y, f.z, f.w};
  int channels = 0;
  while (channels < 4 && bits[channels] != 0) ++channels;
  for (int c = channels; c < 4; ++c)
    if (bits[c] != 0) return 0;  // a gap between channels
  // Only one, two or four channels are accepted, so an element is a power of two in size.
  if (channels == 0 || channels == 3) return 0;
  for (int c = 0; c < channels; ++c)
    if (bits[c] != bits[0]) return 0;
  const bool integer = f.f == cudaChannelFormatKindSigned || f.f == cudaChannelFormatKindUnsigned;
  // Integers may have 8, 16 or 32 bits per channel, any other kind only 32; the next line then
  // rejects kinds that are neither integer nor float.
  const bool sized = integer ? (bits[0] == 8 || bits[0] == 16 || bits[0] == 32) : bits[0] == 32;
  if (!sized || !(integer || f.f == cudaChannelFormatKindFloat)) return 0;
  return static_cast<std::size_t>(channels) * static_cast<std::size_t>(bits[0] / 8);
}

// The cast alone proves nothing about the handle, so the table is asked before the layout is
// handed out. Callers must test for nullptr before reading any field.
const array_layout* find_array(cudaArray_const_t array) {
  const auto* a = reinterpret_cast<const array_layout*>(array);
  return arrays().contains(a) ? a : nullptr;
}

// Takes the real extents, with none of them 0; the public functions replace an omitted dimension
// by 1 first. `*array` is written only once both the memory and the table entry exist, so it is
// left alone on failure.
cudaError_t allocate_array(cudaArray_t* array, const cudaChannelFormatDesc* desc, std::size_t width, std::size_t height,
                           std::size_t depth, unsigned flags) {
  if (cudaError_t e = context_status()) return fail(e);
  if (array == nullptr || desc == nullptr) return fail(cudaErrorInvalidValue);
  const std::size_t element = element_bytes(*desc);
  if (element == 0) return fail(cudaErrorInvalidChannelDescriptor);
  // Any bit outside these three flags refuses the array.
  if ((flags & ~unsigned{cudaArrayLayered | cudaArraySurfaceLoadStore | cudaArrayTextureGather}) != 0)
    return fail(cudaErrorInvalidValue);
  if (width == 0 || height == 0 || depth == 0 || width > max_extent || height > max_extent || depth > max_extent)
    return fail(cudaErrorInvalidValue);
  // At most 2^16 in each of three dimensions times 16 bytes: 2^52 bytes, no overflow.
  void* data = nullptr;
  // The error comes from a public runtime call and is returned as it is, without going through
  // fail again.
  if (cudaError_t e = cudaMalloc(&data, element * width * height * depth)) return e;
  // The last field, `declared`, starts as the real extent; the public functions overwrite it with
  // the one the program asked for.
  const array_layout* a = arrays().add(array_layout{static_cast<unsigned char*>(data), element, width, height, depth,
                                                    *desc, flags, cudaExtent{width, height, depth}},
                                       current_device());
  // Without a table entry nothing would own the elements, so they are freed before the error is
  // reported.
  if (a == nullptr) {
    cudaFree(data);
    return fail(cudaErrorMemoryAllocation);
  }
  *array = reinterpret_cast<cudaArray_t>(const_cast<array_layout*>(a));
  return cudaSuccess;
}

// One side of a 3-D copy: its first byte and the bytes between its rows and slices.
struct side {
  unsigned char* base;
  std::size_t pitch, slice;
};

// The side of an array at `pos` (in elements), for `e` elements; false when it does not fit.
bool array_side(const array_layout& a, const cudaPos& pos, const cudaExtent& e, side* s) {
  // The bounds are tested by subtraction so that a large position cannot wrap: in a width of 8,
  // position 6 leaves 2 elements and an extent of 3 does not fit.
  if (pos.x > a.width || e.width > a.width - pos.x || pos.y > a.height || e.height > a.height - pos.y ||
      pos.z > a.depth || e.depth > a.depth - pos.z)
    return false;
  *s = side{a.data + pos.z * a.slice() + pos.y * a.pitch() + pos.x * a.element, a.pitch(), a.slice()};
  return true;
}

// The side of pitched memory at `pos` (x in bytes) for rows of `row_bytes`; each row is
// checked by the copy itself.
bool pitched_side(const cudaPitchedPtr& p, const cudaPos& pos, std::size_t row_bytes, const cudaExtent& e, side* s) {
  // The offset in x and the row together must stay within one pitch: with a pitch of 256 and rows
  // of 64 bytes, x may be at most 192.
  if (p.ptr == nullptr || p.pitch < row_bytes || pos.x > p.pitch - row_bytes) return false;
  // A ysize of 0 means slices packed to the copied height: pitch 256 and extent height 4 give a
  // slice of 1024 bytes, so z = 2 starts at byte 2048.
  const std::size_t rows_per_slice = p.ysize == 0 ? e.height : p.ysize;
  std::size_t slice, offset;
  if (__builtin_mul_overflow(p.pitch, rows_per_slice, &slice) || __builtin_mul_overflow(pos.z, slice, &offset) ||
      __builtin_add_overflow(offset, pos.y * p.pitch + pos.x, &offset))
    return false;
  *s = side{static_cast<unsigned char*>(p.ptr) + offset, p.pitch, slice};
  return true;
}

// At least one side must name an array, since the element size is read from it. The extent and
// array positions count elements, while x in pitched memory counts bytes. Where an array is given,
// the pitched pointer of that side is ignored. The checks made here return their code without
// calling fail, leaving that to the caller.
cudaError_t copy_3d_with_array(const cudaMemcpy3DParms& p) {
  const cudaExtent& e = p.extent;
  const array_layout* src_array = p.srcArray ? find_array(p.srcArray) : nullptr;
  const array_layout* dst_array = p.dstArray ? find_array(p.dstArray) : nullptr;
  if ((p.srcArray && !src_array) || (p.dstArray && !dst_array)) return cudaErrorInvalidResourceHandle;
  const std::size_t element = (src_array ? src_array : dst_array)->element;
  if (src_array && dst_array && src_array->element != element) return cudaErrorInvalidValue;
  // An empty extent succeeds once the handles are known to be valid, whatever the positions and
  // pointers are.
  if (e.width == 0 || e.height == 0 || e.depth == 0) return cudaSuccess;
  const std::size_t row_bytes = e.width * element;  // at most 2^16 elements of 16 bytes
  side src{}, dst{};
  const bool src_ok =
      src_array ? array_side(*src_array, p.srcPos, e, &src) : pitched_side(p.srcPtr, p.srcPos, row_bytes, e, &src);
  const bool dst_ok =
      dst_array ? array_side(*dst_array, p.dstPos, e, &dst) : pitched_side(p.dstPtr, p.dstPos, row_bytes, e, &dst);
  // Both sides are settled before the first row moves, so a position that does not fit copies
  // nothing.
  if (!src_ok || !dst_ok) return cudaErrorInvalidValue;
  // Each side advances by its own slice and pitch, which lets a tightly packed array exchange rows
  // with padded memory.
  for (std::size_t z = 0; z < e.depth; ++z)
    for (std::size_t y = 0; y < e.height; ++y)
      if (cudaError_t err = cudaMemcpy(dst.base + z * dst.slice + y * dst.pitch,
                                       src.base + z * src.slice + y * src.pitch, row_bytes, p.kind))
        return err;
  return cudaSuccess;
}

}  // namespace hostcuda::detail

namespace hd = hostcuda::detail;

// Any combination of sizes is accepted here; an unsupported one is refused when an array is
// allocated with it.
cudaChannelFormatDesc cudaCreateChannelDesc(int x, int y, int z, int w, cudaChannelFormatKind f) {
  return cudaChannelFormatDesc{x, y, z, w, f};
}

cudaError_t cudaMallocArray(cudaArray_t* array, const cudaChannelFormatDesc* desc, std::size_t width,
                            std::size_t height, unsigned int flags) {
  if ((flags & cudaArrayLayered) != 0) return hd::fail(cudaErrorInvalidValue);  // layers need cudaMalloc3DArray
  // A height of 0 asks for a one-dimensional array, stored as a single row.
  const cudaError_t e = hd::allocate_array(array, desc, width, height == 0 ? 1 : height, 1, flags);
  // Keeps the request for cudaArrayGetInfo: width 128 and height 0 are stored as 128 x 1 x 1 but
  // reported as 128, 0, 0.
  if (e == cudaSuccess) reinterpret_cast<hd::array_layout*>(*array)->declared = cudaExtent{width, height, 0};
  return e;
}

cudaError_t cudaMalloc3DArray(cudaArray_t* array, const cudaChannelFormatDesc* desc, cudaExtent extent,
                              unsigned int flags) {
  const bool layered = (flags & cudaArrayLayered) != 0;
  // Without layers a depth needs a height; with them, the depth counts the layers.
  if ((!layered && extent.depth != 0 && extent.height == 0) || (layered && extent.depth == 0))
    return hd::fail(cudaErrorInvalidValue);
  // Omitted dimensions become 1 for storage only: a layered extent of 64, 0, 5 is stored as 5
  // slices of one 64-element row.
  const cudaError_t e = hd::allocate_array(array, desc, extent.width, extent.height == 0 ? 1 : extent.height,
                                           extent.depth == 0 ? 1 : extent.depth, flags);
  if (e == cudaSuccess) reinterpret_cast<hd::array_layout*>(*array)->declared = extent;
  return e;
}

// Each output may be null to skip it. The handle is checked first, so nothing is written for an
// unknown array.
cudaError_t cudaArrayGetInfo(cudaChannelFormatDesc* desc, cudaExtent* extent, unsigned int* flags, cudaArray_t array) {
  const hd::array_layout* a = hd::find_array(array);
  if (a == nullptr) return hd::fail(cudaErrorInvalidResourceHandle);
  if (desc != nullptr) *desc = a->format;
  if (extent != nullptr) *extent = a->declared;
  if (flags != nullptr) *flags = a->flags;
  return cudaSuccess;
}

cudaError_t cudaFreeArray(cudaArray_t array) {
  if (array == nullptr) return cudaSuccess;
  // Taking the entry out ends the handle before the memory goes, so freeing it a second time is an
  // error. The unique_ptr keeps the layout alive until its data pointer has been passed to
  // cudaFree.
  const std::unique_ptr<hd::array_layout> a = hd::arrays().take(reinterpret_cast<const hd::array_layout*>(array));
  if (a == nullptr) return hd::fail(cudaErrorInvalidValue);
  return cudaFree(a->data);
}

// wOffset and width are in bytes, hOffset and height in rows.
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
  // The stream is only checked for validity; the copy itself is then made by the synchronous
  // function.
  if (cudaError_t e = hd::check_stream_handle(stream)) return hd::fail(e);
  return cudaMemcpy2DToArray(dst, wOffset, hOffset, src, spitch, width, height, kind);
}

cudaError_t cudaMemcpy2DFromArray(void* dst, std::size_t dpitch, cudaArray_const_t src, std::size_t wOffset,
                                  std::size_t hOffset, std::size_t width, std::size_t height, cudaMemcpyKind kind) {
  const hd::array_layout* a = hd::find_array(src);
  if (a == nullptr) return hd::fail(cudaErrorInvalidResourceHandle);
  // This covers the array's side alone; the destination is checked row by row in cudaMemcpy.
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

// Unlike the 2D copies, `count` bytes run on from the start across row and slice ends, as the
// array has no padding between rows.
cudaError_t cudaMemcpyToArray(cudaArray_t dst, std::size_t wOffset, std::size_t hOffset, const void* src,
                              std::size_t count, cudaMemcpyKind kind) {
  const hd::array_layout* a = hd::find_array(dst);
  if (a == nullptr) return hd::fail(cudaErrorInvalidResourceHandle);
  // Bounding both offsets first keeps the product on the next line from overflowing.
  if (wOffset > a->pitch() || hOffset > a->height * a->depth) return hd::fail(cudaErrorInvalidValue);
  // With a pitch of 64 and 4 rows, row 1 and byte 48 give a start of 112 out of 256, which leaves
  // room for 144 bytes.
  const std::size_t start = hOffset * a->pitch() + wOffset, size = a->slice() * a->depth;
  if (start > size || count > size - start) return hd::fail(cudaErrorInvalidValue);
  return cudaMemcpy(a->data + start, src, count, kind);
}

// The mirror of cudaMemcpyToArray, with the same linear range and the same checks on the array's
// side.
cudaError_t cudaMemcpyFromArray(void* dst, cudaArray_const_t src, std::size_t wOffset, std::size_t hOffset,
                                std::size_t count, cudaMemcpyKind kind) {
  const hd::array_layout* a = hd::find_array(src);
  if (a == nullptr) return hd::fail(cudaErrorInvalidResourceHandle);
  if (wOffset > a->pitch() || hOffset > a->height * a->depth) return hd::fail(cudaErrorInvalidValue);
  const std::size_t start = hOffset * a->pitch() + wOffset, size = a->slice() * a->depth;
  if (start > size || count > size - start) return hd::fail(cudaErrorInvalidValue);
  return cudaMemcpy(dst, a->data + start, count, kind);
}
