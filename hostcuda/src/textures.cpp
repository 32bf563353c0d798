// SPDX-License-Identifier: Apache-2.0
// Texture objects: the checks of cudaCreateTextureObject, and a table of live objects,
// each the address of the view its fetches read.

#include <hostcuda/textures.hpp>

#include "device_objects.hpp"
#include "state.hpp"

namespace hostcuda::detail {
namespace {

// The one table of live texture objects, built on first use. Creation adds to it, destruction
// takes from it, and the two descriptor queries look handles up in it, so they all must go through
// this function.
device_objects<texture_view>& textures() {
  static device_objects<texture_view> t;
  return t;
}

// A grid over `desc`-format elements at `data`; false when the format is not one a
// texture reads.
bool grid_of(const cudaChannelFormatDesc& desc, const void* data, element_grid* g) {
  const std::size_t element = element_bytes(desc);
  // An element size of zero marks an unreadable format; `*g` is then left unwritten.
  if (element == 0) return false;
  int channels = 0;
  // Counts the channels of nonzero width: {8, 8, 8, 8} gives 4 and {32, 0, 0, 0} gives 1. The
  // pitch, slice and extents set below are placeholders for resource_grid to fill in.
  for (int bits : {desc.x, desc.y, desc.z, desc.w}) channels += bits != 0;
  *g = element_grid{static_cast<const unsigned char*>(data), 0, 0, element, {1, 1, 1}, channels, desc.x, desc.f};
  return true;
}

// True when p is device or managed memory.
bool device_memory(const void* p) {
  cudaPointerAttributes a{};
  // A failed query counts as "not device memory", so the caller rejects the pointer.
  const bool known = cudaPointerGetAttributes(&a, p) == cudaSuccess;
  return known && (a.type == cudaMemoryTypeDevice || a.type == cudaMemoryTypeManaged);
}

// The grid of a resource, or its error.
cudaError_t resource_grid(const cudaResourceDesc& r, element_grid* g, bool* linear) {
  *linear = false;
  switch (r.resType) {
    case cudaResourceTypeArray: {
      const array_layout* a = find_array(r.res.array.array);
      if (a == nullptr) return cudaErrorInvalidResourceHandle;
      // Only the channel count, bits and kind survive from this call; the array's own layout
      // supplies the rest below.
      grid_of(a->format, a->data, g);
      *g = element_grid{
          a->data,
          a->pitch(),
          a->slice(),
          a->element,
          {static_cast<long long>(a->width), static_cast<long long>(a->height), static_cast<long long>(a->depth)},
          g->channels,
          g->bits,
          g->kind};
      return cudaSuccess;
    }
    case cudaResourceTypeLinear: {
      const auto& l = r.res.linear;
      if (!grid_of(l.desc, l.devPtr, g)) return cudaErrorInvalidChannelDescriptor;
      // grid_of has already refused a zero element size, so the remainder here and the division
      // below are defined. The size test guarantees at least one whole element.
      if (l.devPtr == nullptr || l.sizeInBytes < g->element || !device_memory(l.devPtr) ||
          reinterpret_cast<std::uintptr_t>(l.devPtr) % g->element != 0)
        return cudaErrorInvalidValue;
      // Rounds down, so a trailing partial element is out of range: 10 bytes of 4-byte elements
      // give an extent of 2 and a pitch of 8.
      g->extent[0] = static_cast<long long>(l.sizeInBytes / g->element);
      g->pitch = g->slice = g->element * static_cast<std::size_t>(g->extent[0]);
      *linear = true;
      return cudaSuccess;
    }
    case cudaResourceTypePitch2D: {
      const auto& p = r.res.pitch2D;
      if (!grid_of(p.desc, p.devPtr, g)) return cudaErrorInvalidChannelDescriptor;
      // Width counts elements, not bytes. Dividing the pitch, rather than multiplying the width,
      // cannot overflow: a 1024-byte pitch holds at most 256 elements of 4 bytes. A zero pitch
      // fails here too, as width is at least 1.
      if (p.devPtr == nullptr || p.width == 0 || p.height == 0 || !device_memory(p.devPtr) ||
          p.pitchInBytes % texture_pitch_alignment != 0 || p.width > p.pitchInBytes / g->element || p.height > (1u << 20))
        return cudaErrorInvalidValue;
      g->pitch = p.pitchInBytes;
      g->slice = p.pitchInBytes * p.height;
      g->extent[0] = static_cast<long long>(p.width);
      g->extent[1] = static_cast<long long>(p.height);
      return cudaSuccess;
    }
    case cudaResourceTypeMipmappedArray:
      return cudaErrorNotSupported;
  }
  // Reached only by a resource type outside the cases above.
  return cudaErrorInvalidValue;
}

}  // namespace

void release_textures(device_range r) { textures().release(r); }
}  // namespace hostcuda::detail

namespace hd = hostcuda::detail;

cudaError_t cudaCreateTextureObject(cudaTextureObject_t* texObject, const cudaResourceDesc* resource,
                                    const cudaTextureDesc* texture, const cudaResourceViewDesc* view) {
  if (cudaError_t e = hd::context_status()) return hd::fail(e);
  if (texObject == nullptr || resource == nullptr || texture == nullptr || resource->flags != 0)
    return hd::fail(cudaErrorInvalidValue);
  if (view != nullptr) return hd::fail(cudaErrorNotSupported);
  hd::texture_view t{};
  // Must precede the mode checks, which depend on the grid's kind and bits.
  if (cudaError_t e = hd::resource_grid(*resource, &t.grid, &t.linear_resource)) return hd::fail(e);
  const cudaTextureDesc& d = *texture;
  // All three modes must be valid, even for dimensions the resource lacks.
  for (cudaTextureAddressMode m : d.addressMode)
    if (m < cudaAddressModeWrap || m > cudaAddressModeBorder) return hd::fail(cudaErrorInvalidValue);
  if ((d.filterMode != cudaFilterModePoint && d.filterMode != cudaFilterModeLinear) ||
      (d.readMode != cudaReadModeElementType && d.readMode != cudaReadModeNormalizedFloat))
    return hd::fail(cudaErrorInvalidValue);
  const bool float_format = t.grid.kind == cudaChannelFormatKindFloat;
  // A float format ignores the read mode, since its fetches give floats either way.
  const bool normalized_read = !float_format && d.readMode == cudaReadModeNormalizedFloat;
  // Normalised reads are of 8- and 16-bit integers; filtering needs float results.
  if (normalized_read && t.grid.bits == 32) return hd::fail(cudaErrorInvalidValue);
  if (d.filterMode == cudaFilterModeLinear && !float_format && !normalized_read) return hd::fail(cudaErrorInvalidValue);
  t.float_result = float_format || normalized_read;
  t.normalized_coords = d.normalizedCoords != 0;
  // Linear memory accepts the linear filter mode but is fetched unfiltered. The integer check
  // above still applies to it.
  t.linear_filter = d.filterMode == cudaFilterModeLinear && !t.linear_resource;
  for (int k = 0; k < 3; ++k) t.address[k] = d.addressMode[k];
  for (int k = 0; k < 4; ++k) t.border[k] = d.borderColor[k];
  // The descriptors are kept as the caller gave them, for the queries below; the filter mode
  // reported may thus differ from `linear_filter`.
  t.resource = *resource;
  t.texture = d;
  // The handle is the address of the table's entry, not of the local `t`, which dies on return.
  // `*texObject` is written only on success.
  const hd::texture_view* made = hd::textures().add(t, hd::current_device());
  if (made == nullptr) return hd::fail(cudaErrorMemoryAllocation);
  *texObject = static_cast<cudaTextureObject_t>(reinterpret_cast<std::uintptr_t>(made));
  return cudaSuccess;
}

cudaError_t cudaDestroyTextureObject(cudaTextureObject_t texObject) {
  // Destroying the zero handle succeeds and does nothing.
  if (texObject == 0) return cudaSuccess;
  if (hd::textures().take(hd::texture_of(texObject)) == nullptr) return hd::fail(cudaErrorInvalidValue);
  return cudaSuccess;
}

namespace {
// The live view behind a handle, or null.
const hd::texture_view* live_texture(cudaTextureObject_t texObject) {
  const hd::texture_view* t = hd::texture_of(texObject);
  // The handle is an arbitrary integer from the caller, so membership is checked before anything
  // reads through the pointer.
  return hd::textures().contains(t) ? t : nullptr;
}
}  // namespace

cudaError_t cudaGetTextureObjectResourceDesc(cudaResourceDesc* resource, cudaTextureObject_t texObject) {
  const hd::texture_view* t = live_texture(texObject);
  if (resource == nullptr || t == nullptr) return hd::fail(cudaErrorInvalidValue);
  *resource = t->resource;
  return cudaSuccess;
}

cudaError_t cudaGetTextureObjectTextureDesc(cudaTextureDesc* texture, cudaTextureObject_t texObject) {
  // Null for a handle that is not live, which is reported as an invalid value.
  const hd::texture_view* t = live_texture(texObject);
  if (texture == nullptr || t == nullptr) return hd::fail(cudaErrorInvalidValue);
  *texture = t->texture;
  return cudaSuccess;
}
