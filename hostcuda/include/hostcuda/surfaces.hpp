// SPDX-License-Identifier: Apache-2.0
#pragma once
/// Host backend: surface objects over CUDA arrays made with cudaArraySurfaceLoadStore,
/// and their reads and writes in device code. The x coordinate is in bytes, as on a GPU;
/// the boundary mode says what an access outside the array does: zero (reads give 0,
/// writes are dropped), clamp to the edge, or trap (the launch fails with
/// cudaErrorLaunchFailure, as __trap does).

#include <cstdint>
#include <cstring>
#include <hostcuda/intrinsics.hpp>
#include <hostcuda/textures.hpp>

/// A surface object: 0 is no surface.
typedef unsigned long long cudaSurfaceObject_t;

/// What a surface access outside the array does.
enum cudaSurfaceBoundaryMode : int {
  cudaBoundaryModeZero = 0,
  cudaBoundaryModeClamp = 1,
  cudaBoundaryModeTrap = 2,
};

extern "C" {
/// Creates a surface object over `resource`, which must be an array made with cudaArraySurfaceLoadStore.
cudaError_t cudaCreateSurfaceObject(cudaSurfaceObject_t* surfObject, const cudaResourceDesc* resource);
/// Destroys a surface object (0 is no object: success).
cudaError_t cudaDestroySurfaceObject(cudaSurfaceObject_t surfObject);
/// The resource a surface object was created with.
cudaError_t cudaGetSurfaceObjectResourceDesc(cudaResourceDesc* resource, cudaSurfaceObject_t surfObject);
}

namespace hostcuda::detail {

/// What a surface object holds: the array's elements and the resource it was made from.
struct surface_view {
  element_grid grid;
  cudaResourceDesc resource;
};

/// A surface object's view: the handle is its address.
inline const surface_view* surface_of(cudaSurfaceObject_t object) {
  return reinterpret_cast<const surface_view*>(static_cast<std::uintptr_t>(object));
}

/// The address of `size` bytes at byte x of row y of slice z, after the boundary mode;
/// null for an access that reads zeros or writes nothing.
inline unsigned char* surface_address(cudaSurfaceObject_t object, long long x, long long y, long long z,
                                      std::size_t size, cudaSurfaceBoundaryMode mode) {
  const surface_view* s = surface_of(object);
  if (s == nullptr) return nullptr;
  const element_grid& g = s->grid;
  const long long row_bytes = static_cast<long long>(g.pitch), last_x = row_bytes - static_cast<long long>(size);
  const bool inside = x >= 0 && x <= last_x && y >= 0 && y < g.extent[1] && z >= 0 && z < g.extent[2];
  if (!inside) {
    if (mode == cudaBoundaryModeTrap) __trap();
    if (mode == cudaBoundaryModeZero || last_x < 0) return nullptr;
    const long long element = static_cast<long long>(g.element);
    x = x < 0 ? 0 : (x > last_x ? last_x / element * element : x);
    y = y < 0 ? 0 : (y >= g.extent[1] ? g.extent[1] - 1 : y);
    z = z < 0 ? 0 : (z >= g.extent[2] ? g.extent[2] - 1 : z);
  }
  return const_cast<unsigned char*>(g.data) + z * g.slice + y * g.pitch + x;
}

template <class T>
T surface_read(cudaSurfaceObject_t object, long long x, long long y, long long z, cudaSurfaceBoundaryMode mode) {
  T r;
  std::memset(static_cast<void*>(&r), 0, sizeof r);
  if (const unsigned char* p = surface_address(object, x, y, z, sizeof(T), mode))
    std::memcpy(static_cast<void*>(&r), p, sizeof r);
  return r;
}

template <class T>
void surface_write(const T& data, cudaSurfaceObject_t object, long long x, long long y, long long z,
                   cudaSurfaceBoundaryMode mode) {
  if (unsigned char* p = surface_address(object, x, y, z, sizeof(T), mode))
    std::memcpy(p, static_cast<const void*>(&data), sizeof data);
}

}  // namespace hostcuda::detail

/// Reads and writes of the element at byte x (of row y, of slice z) of a surface.
template <class T>
T surf1Dread(cudaSurfaceObject_t surfObject, int x, cudaSurfaceBoundaryMode mode = cudaBoundaryModeTrap) {
  return hostcuda::detail::surface_read<T>(surfObject, x, 0, 0, mode);
}
template <class T>
T surf2Dread(cudaSurfaceObject_t surfObject, int x, int y, cudaSurfaceBoundaryMode mode = cudaBoundaryModeTrap) {
  return hostcuda::detail::surface_read<T>(surfObject, x, y, 0, mode);
}
template <class T>
T surf3Dread(cudaSurfaceObject_t surfObject, int x, int y, int z, cudaSurfaceBoundaryMode mode = cudaBoundaryModeTrap) {
  return hostcuda::detail::surface_read<T>(surfObject, x, y, z, mode);
}
template <class T>
void surf2Dread(T* result, cudaSurfaceObject_t surfObject, int x, int y,
                cudaSurfaceBoundaryMode mode = cudaBoundaryModeTrap) {
  *result = surf2Dread<T>(surfObject, x, y, mode);
}
template <class T>
void surf1Dwrite(T data, cudaSurfaceObject_t surfObject, int x, cudaSurfaceBoundaryMode mode = cudaBoundaryModeTrap) {
  hostcuda::detail::surface_write(data, surfObject, x, 0, 0, mode);
}
template <class T>
void surf2Dwrite(T data, cudaSurfaceObject_t surfObject, int x, int y,
                 cudaSurfaceBoundaryMode mode = cudaBoundaryModeTrap) {
  hostcuda::detail::surface_write(data, surfObject, x, y, 0, mode);
}
template <class T>
void surf3Dwrite(T data, cudaSurfaceObject_t surfObject, int x, int y, int z,
                 cudaSurfaceBoundaryMode mode = cudaBoundaryModeTrap) {
  hostcuda::detail::surface_write(data, surfObject, x, y, z, mode);
}
