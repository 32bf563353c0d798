// SPDX-License-Identifier: Apache-2.0
// Surface objects: the checks of cudaCreateSurfaceObject and a table of live objects,
// each the address of the view its reads and writes use.

#include <hostcuda/surfaces.hpp>

#include "device_objects.hpp"
#include "state.hpp"

namespace hostcuda::detail {
namespace {
device_objects<surface_view>& surfaces() {
  static device_objects<surface_view> t;
  return t;
}

// Null for a handle that is not in the table, so callers can test the result before reading
// through it.
const surface_view* live_surface(cudaSurfaceObject_t object) {
  const surface_view* s = surface_of(object);
  return surfaces().contains(s) ? s : nullptr;
}
}  // namespace

void release_surfaces(device_range r) { surfaces().release(r); }
}  // namespace hostcuda::detail

namespace hd = hostcuda::detail;

cudaError_t cudaCreateSurfaceObject(cudaSurfaceObject_t* surfObject, const cudaResourceDesc* resource) {
  if (cudaError_t e = hd::context_status()) return hd::fail(e);
  // `resource` is tested for null before its fields are read; only array resources with no flags
  // are accepted.
  if (surfObject == nullptr || resource == nullptr || resource->flags != 0 ||
      resource->resType != cudaResourceTypeArray)
    return hd::fail(cudaErrorInvalidValue);
  const hd::array_layout* a = hd::find_array(resource->res.array.array);
  if (a == nullptr) return hd::fail(cudaErrorInvalidResourceHandle);
  // The array must have been created with the load/store flag; a live array without it is a wrong
  // value, not a bad handle.
  if ((a->flags & cudaArraySurfaceLoadStore) == 0) return hd::fail(cudaErrorInvalidValue);
  int channels = 0;
  // Counts the components with a nonzero width: bits {8, 8, 0, 0} give 2 channels.
  for (int bits : {a->format.x, a->format.y, a->format.z, a->format.w}) channels += bits != 0;
  // Holds the array's data pointer and layout, not a copy of its elements, so writes through the
  // surface land in the array itself. The width of x is passed as the width for the channels.
  const hd::element_grid grid{
      a->data,
      a->pitch(),
      a->slice(),
      a->element,
      {static_cast<long long>(a->width), static_cast<long long>(a->height), static_cast<long long>(a->depth)},
      channels,
      a->format.x,
      a->format.f};
  // The address of this entry becomes the handle, so it has to stay put while the object lives.
  // The descriptor is stored beside the grid for cudaGetSurfaceObjectResourceDesc.
  const hd::surface_view* made = hd::surfaces().add(hd::surface_view{grid, *resource}, hd::current_device());
  if (made == nullptr) return hd::fail(cudaErrorMemoryAllocation);
  *surfObject = static_cast<cudaSurfaceObject_t>(reinterpret_cast<std::uintptr_t>(made));
  return cudaSuccess;
}

// Makes no context check, so an object can still be destroyed after a fault on the device. A zero
// handle succeeds and does nothing.
cudaError_t cudaDestroySurfaceObject(cudaSurfaceObject_t surfObject) {
  if (surfObject == 0) return cudaSuccess;
  if (hd::surfaces().take(hd::surface_of(surfObject)) == nullptr) return hd::fail(cudaErrorInvalidValue);
  return cudaSuccess;
}

cudaError_t cudaGetSurfaceObjectResourceDesc(cudaResourceDesc* resource, cudaSurfaceObject_t surfObject) {
  const hd::surface_view* s = hd::live_surface(surfObject);
  if (resource == nullptr || s == nullptr) return hd::fail(cudaErrorInvalidValue);
  *resource = s->resource;
  return cudaSuccess;
}
