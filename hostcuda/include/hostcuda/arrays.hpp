// SPDX-License-Identifier: Apache-2.0
#pragma once
/// Host backend: CUDA arrays, the opaque 1-D, 2-D, 3-D and layered element grids that
/// textures and surfaces read, and the copies into and out of them. An array's elements
/// are rows of device memory without padding, held in one device allocation, so that
/// they count against the device's capacity like any other.

#include <cstddef>

#include <hostcuda/errors.hpp>
#include <hostcuda/memory.hpp>
#include <hostcuda/pitched_memory.hpp>
#include <hostcuda/streams.hpp>
#include <hostcuda/vector_types.hpp>

/// What the channels of an element hold.
enum cudaChannelFormatKind : int {
  cudaChannelFormatKindSigned = 0,
  cudaChannelFormatKindUnsigned = 1,
  cudaChannelFormatKindFloat = 2,
  cudaChannelFormatKindNone = 3,
};

/// An element's format: the bits of each of up to four channels (0 for an absent one),
/// and their kind.
struct cudaChannelFormatDesc {
  int x;
  int y;
  int z;
  int w;
  enum cudaChannelFormatKind f;
};

/// A CUDA array, and one that is only read.
typedef struct cudaArray* cudaArray_t;
typedef const struct cudaArray* cudaArray_const_t;
/// A mipmapped CUDA array (not provided by the host backend: its calls report cudaErrorNotSupported).
typedef struct cudaMipmappedArray* cudaMipmappedArray_t;

/// cudaMallocArray and cudaMalloc3DArray flags.
#define cudaArrayDefault 0x00
#define cudaArrayLayered 0x01
#define cudaArraySurfaceLoadStore 0x02
#define cudaArrayCubemap 0x04
#define cudaArrayTextureGather 0x08

extern "C" {
/// The format of elements of channels of x, y, z and w bits of kind f.
cudaChannelFormatDesc cudaCreateChannelDesc(int x, int y, int z, int w, cudaChannelFormatKind f);

/// Allocates an array of `width` by `height` elements of format `desc` (height 0: a
/// 1-D array) on the current device.
cudaError_t cudaMallocArray(cudaArray_t* array, const cudaChannelFormatDesc* desc, std::size_t width,
                            std::size_t height = 0, unsigned int flags = 0);
/// Allocates an array of `extent` elements (height 0: 1-D; depth 0: 2-D), or with
/// cudaArrayLayered, `extent.depth` layers of 1-D (height 0) or 2-D arrays.
cudaError_t cudaMalloc3DArray(cudaArray_t* array, const cudaChannelFormatDesc* desc, cudaExtent extent,
                              unsigned int flags = 0);
/// The format, extent (0 for the dimensions it lacks) and flags of an array.
cudaError_t cudaArrayGetInfo(cudaChannelFormatDesc* desc, cudaExtent* extent, unsigned int* flags, cudaArray_t array);
/// Frees an array (a null one is no array: success).
cudaError_t cudaFreeArray(cudaArray_t array);

/// Copies `height` rows of `width` bytes, rows `spitch` apart at src, into an array from
/// byte `wOffset` of its row `hOffset` on.
cudaError_t cudaMemcpy2DToArray(cudaArray_t dst, std::size_t wOffset, std::size_t hOffset, const void* src,
                                std::size_t spitch, std::size_t width, std::size_t height, cudaMemcpyKind kind);
cudaError_t cudaMemcpy2DToArrayAsync(cudaArray_t dst, std::size_t wOffset, std::size_t hOffset, const void* src,
                                     std::size_t spitch, std::size_t width, std::size_t height, cudaMemcpyKind kind,
                                     cudaStream_t stream = 0);
/// Copies `height` rows of `width` bytes out of an array, from byte `wOffset` of its row
/// `hOffset` on, to rows `dpitch` apart at dst.
cudaError_t cudaMemcpy2DFromArray(void* dst, std::size_t dpitch, cudaArray_const_t src, std::size_t wOffset,
                                  std::size_t hOffset, std::size_t width, std::size_t height, cudaMemcpyKind kind);
cudaError_t cudaMemcpy2DFromArrayAsync(void* dst, std::size_t dpitch, cudaArray_const_t src, std::size_t wOffset,
                                       std::size_t hOffset, std::size_t width, std::size_t height,
                                       cudaMemcpyKind kind, cudaStream_t stream = 0);
/// Copies `count` bytes into or out of an array from byte `wOffset` of row `hOffset`
/// on, continuing on the next rows.
cudaError_t cudaMemcpyToArray(cudaArray_t dst, std::size_t wOffset, std::size_t hOffset, const void* src,
                              std::size_t count, cudaMemcpyKind kind);
cudaError_t cudaMemcpyFromArray(void* dst, cudaArray_const_t src, std::size_t wOffset, std::size_t hOffset,
                                std::size_t count, cudaMemcpyKind kind);
}

namespace hostcuda::detail {
/// Where an array's elements lie: rows of `width` elements of `element` bytes, `height`
/// rows to a slice, `depth` slices (layers, for a layered array), one after another.
struct array_layout {
  unsigned char* data;
  std::size_t element, width, height, depth;
  cudaChannelFormatDesc format;
  unsigned flags;
  cudaExtent declared;  // as allocated: 0 for the dimensions it lacks
  std::size_t pitch() const { return element * width; }
  std::size_t slice() const { return pitch() * height; }
};
/// The layout of a live array, or null for any other handle (no error is recorded).
const array_layout* find_array(cudaArray_const_t array);
/// Allocates an array of `depth` slices of `height` rows of `width` elements (each at
/// least 1); the checks and errors of cudaMallocArray.
cudaError_t allocate_array(cudaArray_t* array, const cudaChannelFormatDesc* desc, std::size_t width,
                           std::size_t height, std::size_t depth, unsigned flags);
/// cudaMemcpy3D with an array on either side: the extent and the array's position in
/// elements, a pitched side's position in bytes.
cudaError_t copy_3d_with_array(const cudaMemcpy3DParms& p);
/// The bytes of one element of `f`, or 0 when the format is not one an array can hold.
std::size_t element_bytes(const cudaChannelFormatDesc& f);
}  // namespace hostcuda::detail

/// The format of the elements of type T (C++ form): a scalar or a 1-, 2- or 4-wide vector
/// of 8-, 16- or 32-bit integers or floats.
template <class T>
cudaChannelFormatDesc cudaCreateChannelDesc();

namespace hostcuda::detail {
/// How many channels and which kind the element type T has, for cudaCreateChannelDesc<T>.
template <class T>
struct channel_traits;
template <class S, int N>
struct channel_traits_of {
  static constexpr int count = N;
  static constexpr int bits = 8 * static_cast<int>(sizeof(S));
  static constexpr cudaChannelFormatKind kind =
      static_cast<S>(0.5) != 0 ? cudaChannelFormatKindFloat
                               : (static_cast<S>(-1) < 0 ? cudaChannelFormatKindSigned : cudaChannelFormatKindUnsigned);
};
// clang-format off
template <> struct channel_traits<char> : channel_traits_of<signed char, 1> {};
template <> struct channel_traits<signed char> : channel_traits_of<signed char, 1> {};
template <> struct channel_traits<unsigned char> : channel_traits_of<unsigned char, 1> {};
template <> struct channel_traits<short> : channel_traits_of<short, 1> {};
template <> struct channel_traits<unsigned short> : channel_traits_of<unsigned short, 1> {};
template <> struct channel_traits<int> : channel_traits_of<int, 1> {};
template <> struct channel_traits<unsigned int> : channel_traits_of<unsigned int, 1> {};
template <> struct channel_traits<float> : channel_traits_of<float, 1> {};
template <> struct channel_traits<char1> : channel_traits_of<signed char, 1> {};
template <> struct channel_traits<char2> : channel_traits_of<signed char, 2> {};
template <> struct channel_traits<char4> : channel_traits_of<signed char, 4> {};
template <> struct channel_traits<uchar1> : channel_traits_of<unsigned char, 1> {};
template <> struct channel_traits<uchar2> : channel_traits_of<unsigned char, 2> {};
template <> struct channel_traits<uchar4> : channel_traits_of<unsigned char, 4> {};
template <> struct channel_traits<short1> : channel_traits_of<short, 1> {};
template <> struct channel_traits<short2> : channel_traits_of<short, 2> {};
template <> struct channel_traits<short4> : channel_traits_of<short, 4> {};
template <> struct channel_traits<ushort1> : channel_traits_of<unsigned short, 1> {};
template <> struct channel_traits<ushort2> : channel_traits_of<unsigned short, 2> {};
template <> struct channel_traits<ushort4> : channel_traits_of<unsigned short, 4> {};
template <> struct channel_traits<int1> : channel_traits_of<int, 1> {};
template <> struct channel_traits<int2> : channel_traits_of<int, 2> {};
template <> struct channel_traits<int4> : channel_traits_of<int, 4> {};
template <> struct channel_traits<uint1> : channel_traits_of<unsigned int, 1> {};
template <> struct channel_traits<uint2> : channel_traits_of<unsigned int, 2> {};
template <> struct channel_traits<uint4> : channel_traits_of<unsigned int, 4> {};
template <> struct channel_traits<float1> : channel_traits_of<float, 1> {};
template <> struct channel_traits<float2> : channel_traits_of<float, 2> {};
template <> struct channel_traits<float4> : channel_traits_of<float, 4> {};
// clang-format on
}  // namespace hostcuda::detail

template <class T>
cudaChannelFormatDesc cudaCreateChannelDesc() {
  using traits = hostcuda::detail::channel_traits<T>;
  const int b = traits::bits;
  return cudaCreateChannelDesc(b, traits::count > 1 ? b : 0, traits::count > 2 ? b : 0, traits::count > 3 ? b : 0,
                               traits::kind);
}
