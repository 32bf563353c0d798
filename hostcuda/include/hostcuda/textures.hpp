// SPDX-License-Identifier: Apache-2.0
#pragma once
/// Host backend: texture objects over linear memory, pitched 2-D memory and CUDA arrays,
/// and the fetches of device code (tex1Dfetch, tex1D, tex2D, tex3D, tex1DLayered,
/// tex2DLayered) with point and linear filtering, normalised and unnormalised
/// coordinates, the four addressing modes and both read modes, as a GPU's texture unit
/// computes them: linear filtering weighs texels with 9-bit fixed-point weights (8
/// fractional bits), and wrap and mirror apply to normalised coordinates only.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <hostcuda/arrays.hpp>
#include <hostcuda/errors.hpp>

/// What a texture or surface object reads.
enum cudaResourceType : int {
  cudaResourceTypeArray = 0x00,
  cudaResourceTypeMipmappedArray = 0x01,
  cudaResourceTypeLinear = 0x02,
  cudaResourceTypePitch2D = 0x03,
};

/// A texture's or surface's resource: an array, linear memory of `sizeInBytes`, or
/// `height` rows of `width` elements `pitchInBytes` apart.
struct cudaResourceDesc {
  enum cudaResourceType resType;
  union {
    struct {
      cudaArray_t array;
    } array;
    struct {
      cudaMipmappedArray_t mipmap;
    } mipmap;
    struct {
      void* devPtr;
      struct cudaChannelFormatDesc desc;
      std::size_t sizeInBytes;
    } linear;
    struct {
      void* devPtr;
      struct cudaChannelFormatDesc desc;
      std::size_t width;
      std::size_t height;
      std::size_t pitchInBytes;
    } pitch2D;
    struct {
      int reserved[32];
    } reserved;
  } res;
  unsigned int flags;  ///< must be 0
};

/// A view of part of a resource with another format (not provided: it must be null).
struct cudaResourceViewDesc;

/// What a fetch outside [0, 1) (normalised) or [0, N) does in one dimension.
enum cudaTextureAddressMode : int {
  cudaAddressModeWrap = 0,
  cudaAddressModeClamp = 1,
  cudaAddressModeMirror = 2,
  cudaAddressModeBorder = 3,
};
/// The nearest texel, or the texels around the coordinate weighed by their distance.
enum cudaTextureFilterMode : int { cudaFilterModePoint = 0, cudaFilterModeLinear = 1 };
/// Integer texels as stored, or as floats in [0, 1] (unsigned) or [-1, 1] (signed).
enum cudaTextureReadMode : int { cudaReadModeElementType = 0, cudaReadModeNormalizedFloat = 1 };

/// How a texture object reads its resource. The mipmap, anisotropy, sRGB and cubemap
/// fields are accepted and have no effect.
struct cudaTextureDesc {
  enum cudaTextureAddressMode addressMode[3];
  enum cudaTextureFilterMode filterMode;
  enum cudaTextureReadMode readMode;
  int sRGB;
  float borderColor[4];
  int normalizedCoords;
  unsigned int maxAnisotropy;
  enum cudaTextureFilterMode mipmapFilterMode;
  float mipmapLevelBias;
  float minMipmapLevelClamp;
  float maxMipmapLevelClamp;
  int disableTrilinearOptimization;
  int seamlessCubemap;
};

/// A texture object: 0 is no texture.
typedef unsigned long long cudaTextureObject_t;

extern "C" {
/// Creates a texture object reading `resource` as `texture` says; `view` must be null.
cudaError_t cudaCreateTextureObject(cudaTextureObject_t* texObject, const cudaResourceDesc* resource,
                                    const cudaTextureDesc* texture, const cudaResourceViewDesc* view);
/// Destroys a texture object (0 is no object: success).
cudaError_t cudaDestroyTextureObject(cudaTextureObject_t texObject);
/// The resource and the texture description a texture object was created with.
cudaError_t cudaGetTextureObjectResourceDesc(cudaResourceDesc* resource, cudaTextureObject_t texObject);
cudaError_t cudaGetTextureObjectTextureDesc(cudaTextureDesc* texture, cudaTextureObject_t texObject);
}

namespace hostcuda::detail {

/// Elements of a texture's or surface's resource: rows `pitch` bytes apart, slices (or
/// layers) `slice` bytes apart, `extent` elements in each dimension (1 where it has none).
struct element_grid {
  const unsigned char* data;
  std::size_t pitch, slice, element;
  long long extent[3];
  int channels, bits;
  cudaChannelFormatKind kind;
};

/// What a texture object holds: its grid and how it is read.
struct texture_view {
  element_grid grid;
  bool linear_resource;  // read by tex1Dfetch only
  bool float_result;     // texels are returned as floats (float formats, or normalised reads)
  bool normalized_coords;
  bool linear_filter;
  cudaTextureAddressMode address[3];
  float border[4];
  cudaResourceDesc resource;
  cudaTextureDesc texture;
};

/// Channel c of the element at `p` as a float, scaled to [0, 1] or [-1, 1] when `normalise`.
inline float channel_value(const element_grid& g, const unsigned char* p, int c, bool normalise) {
  const unsigned char* q = p + c * (g.bits / 8);
  if (g.kind == cudaChannelFormatKindFloat) {
    float f;
    std::memcpy(&f, q, sizeof f);
    return f;
  }
  const bool is_signed = g.kind == cudaChannelFormatKindSigned;
  double v = 0;
  switch (g.bits) {
    case 8:
      v = is_signed ? double(*reinterpret_cast<const signed char*>(q)) : double(*q);
      break;
    case 16: {
      unsigned short u;
      std::memcpy(&u, q, sizeof u);
      v = is_signed ? double(static_cast<short>(u)) : double(u);
      break;
    }
    default: {
      unsigned int u;
      std::memcpy(&u, q, sizeof u);
      v = is_signed ? double(static_cast<int>(u)) : double(u);
    }
  }
  if (!normalise) return static_cast<float>(v);
  const double top = is_signed ? std::ldexp(1.0, g.bits - 1) - 1 : std::ldexp(1.0, g.bits) - 1;
  const double n = v / top;
  return static_cast<float>(n < -1.0 ? -1.0 : n);  // the most negative value is -1 too
}

/// The texel index `i` of dimension d under its addressing mode; false for a border texel.
inline bool address_index(const texture_view& t, int d, long long i, long long* out) {
  const long long n = t.grid.extent[d];
  cudaTextureAddressMode mode = t.address[d];
  if (!t.normalized_coords && (mode == cudaAddressModeWrap || mode == cudaAddressModeMirror))
    mode = cudaAddressModeClamp;  // the GPU wraps and mirrors normalised coordinates only
  switch (mode) {
    case cudaAddressModeWrap:
      *out = ((i % n) + n) % n;
      return true;
    case cudaAddressModeMirror: {
      const long long m = ((i % (2 * n)) + 2 * n) % (2 * n);
      *out = m < n ? m : 2 * n - 1 - m;
      return true;
    }
    case cudaAddressModeBorder:
      *out = i;
      return i >= 0 && i < n;
    default:
      *out = i < 0 ? 0 : (i >= n ? n - 1 : i);
      return true;
  }
}

/// floor(x) as an index, kept far from the integer limits (NaN gives 0).
inline long long floor_index(float x) {
  const float limit = 1e15f;
  if (!(x > -limit)) return x != x ? 0 : -static_cast<long long>(limit);
  if (x > limit) return static_cast<long long>(limit);
  return static_cast<long long>(std::floor(x));
}

/// The texel at (i[0], i[1], i[2]) (already addressed; i[2] may be a layer) as floats.
inline void texel_floats(const texture_view& t, const long long* i, const bool* inside, float out[4]) {
  if (!(inside[0] && inside[1] && inside[2])) {
    for (int c = 0; c < 4; ++c) out[c] = t.border[c];
    return;
  }
  const element_grid& g = t.grid;
  const unsigned char* p = g.data + i[2] * g.slice + i[1] * g.pitch + i[0] * g.element;
  const bool normalise = g.kind != cudaChannelFormatKindFloat;  // float results of integers: normalised reads
  for (int c = 0; c < 4; ++c) out[c] = c < g.channels ? channel_value(g, p, c, normalise) : 0.0f;
}

/// Samples a texture at coordinates x[0 .. dims) (a layer index in place of the last one
/// when `layer` >= 0) into four floats, filtered as the texture says.
inline void sample_floats(const texture_view& t, const float* x, int dims, long long layer, float out[4]) {
  long long base[3] = {0, 0, 0};
  float weight[3] = {0, 0, 0};
  for (int d = 0; d < dims; ++d) {
    const float scaled = t.normalized_coords ? x[d] * static_cast<float>(t.grid.extent[d]) : x[d];
    if (t.linear_filter) {
      const float shifted = scaled - 0.5f;
      base[d] = floor_index(shifted);
      const float fraction = shifted - std::floor(shifted);
      weight[d] = std::nearbyint((fraction == fraction ? fraction : 0.0f) * 256.0f) / 256.0f;  // 9-bit fixed point
    } else {
      base[d] = floor_index(scaled);
    }
  }
  const long long last_layer = t.grid.extent[2] - 1;
  const long long layer_index = layer < 0 ? 0 : (layer > last_layer ? last_layer : layer);
  const int corners = t.linear_filter ? 1 << dims : 1;
  for (int c = 0; c < 4; ++c) out[c] = 0.0f;
  for (int k = 0; k < corners; ++k) {
    long long index[3] = {0, 0, layer_index};
    bool inside[3] = {true, true, true};
    float w = 1.0f;
    for (int d = 0; d < dims; ++d) {
      const int step = k >> d & 1;
      inside[d] = address_index(t, d, base[d] + step, &index[d]);
      if (t.linear_filter) w *= step ? weight[d] : 1.0f - weight[d];
    }
    float texel[4];
    texel_floats(t, index, inside, texel);
    for (int c = 0; c < 4; ++c) out[c] += w * texel[c];
  }
}

/// The element nearest to x[0 .. dims) as stored (integer formats in element mode); a
/// border texel is the border colour converted to the channels' type.
inline void sample_raw(const texture_view& t, const float* x, int dims, long long layer, unsigned char out[16]) {
  long long index[3] = {0, 0, 0};
  bool inside = true;
  for (int d = 0; d < dims; ++d) {
    const float scaled = t.normalized_coords ? x[d] * static_cast<float>(t.grid.extent[d]) : x[d];
    inside = address_index(t, d, floor_index(scaled), &index[d]) && inside;
  }
  const long long last_layer = t.grid.extent[2] - 1;
  if (layer >= 0) index[2] = layer > last_layer ? last_layer : layer;
  const element_grid& g = t.grid;
  std::memset(out, 0, 16);
  if (inside) {
    std::memcpy(out, g.data + index[2] * g.slice + index[1] * g.pitch + index[0] * g.element, g.element);
    return;
  }
  for (int c = 0; c < g.channels; ++c) {
    const long long v = static_cast<long long>(t.border[c]);
    std::memcpy(out + c * (g.bits / 8), &v, static_cast<std::size_t>(g.bits / 8));  // little-endian low bytes
  }
}

/// A texture object's view: the handle is its address (0 for none). Fetches do not look
/// the handle up: one that was destroyed is undefined, as on a GPU.
inline const texture_view* texture_of(cudaTextureObject_t object) {
  return reinterpret_cast<const texture_view*>(static_cast<std::uintptr_t>(object));
}

/// A fetch's result of type T from four floats or from a stored element.
template <class T>
T result_from(const void* bytes, std::size_t size) {
  T r;
  std::memset(static_cast<void*>(&r), 0, sizeof r);
  std::memcpy(static_cast<void*>(&r), bytes, sizeof r < size ? sizeof r : size);
  return r;
}

template <class T>
T fetch(cudaTextureObject_t object, const float* x, int dims, long long layer) {
  const texture_view* t = texture_of(object);
  if (t == nullptr) return result_from<T>("", 0);
  if (t->float_result) {
    float f[4];
    sample_floats(*t, x, dims, layer, f);
    return result_from<T>(f, sizeof f);
  }
  unsigned char raw[16];
  sample_raw(*t, x, dims, layer, raw);
  return result_from<T>(raw, t->grid.element);
}

}  // namespace hostcuda::detail

/// The element at integer index x of a texture over linear memory (zeros outside it).
template <class T>
T tex1Dfetch(cudaTextureObject_t texObject, int x) {
  const hostcuda::detail::texture_view* t = hostcuda::detail::texture_of(texObject);
  if (t == nullptr || x < 0 || x >= t->grid.extent[0]) return hostcuda::detail::result_from<T>("", 0);
  const unsigned char* p = t->grid.data + static_cast<std::size_t>(x) * t->grid.element;
  if (t->float_result) {
    float f[4];
    const long long index[3] = {x, 0, 0};
    const bool inside[3] = {true, true, true};
    hostcuda::detail::texel_floats(*t, index, inside, f);
    return hostcuda::detail::result_from<T>(f, sizeof f);
  }
  return hostcuda::detail::result_from<T>(p, t->grid.element);
}

/// Fetches at floating-point coordinates, filtered and addressed as the texture says.
template <class T>
T tex1D(cudaTextureObject_t texObject, float x) {
  const float c[1] = {x};
  return hostcuda::detail::fetch<T>(texObject, c, 1, -1);
}
template <class T>
T tex2D(cudaTextureObject_t texObject, float x, float y) {
  const float c[2] = {x, y};
  return hostcuda::detail::fetch<T>(texObject, c, 2, -1);
}
template <class T>
T tex3D(cudaTextureObject_t texObject, float x, float y, float z) {
  const float c[3] = {x, y, z};
  return hostcuda::detail::fetch<T>(texObject, c, 3, -1);
}
/// Fetches from one layer (clamped to the layers there are) of a layered array.
template <class T>
T tex1DLayered(cudaTextureObject_t texObject, float x, int layer) {
  const float c[1] = {x};
  return hostcuda::detail::fetch<T>(texObject, c, 1, layer);
}
template <class T>
T tex2DLayered(cudaTextureObject_t texObject, float x, float y, int layer) {
  const float c[2] = {x, y};
  return hostcuda::detail::fetch<T>(texObject, c, 2, layer);
}

/// The same fetches writing their result through a pointer.
template <class T>
void tex1Dfetch(T* result, cudaTextureObject_t texObject, int x) {
  *result = tex1Dfetch<T>(texObject, x);
}
template <class T>
void tex1D(T* result, cudaTextureObject_t texObject, float x) {
  *result = tex1D<T>(texObject, x);
}
template <class T>
void tex2D(T* result, cudaTextureObject_t texObject, float x, float y) {
  *result = tex2D<T>(texObject, x, y);
}
template <class T>
void tex3D(T* result, cudaTextureObject_t texObject, float x, float y, float z) {
  *result = tex3D<T>(texObject, x, y, z);
}
