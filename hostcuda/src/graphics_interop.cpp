// SPDX-License-Identifier: Apache-2.0
// Graphics interoperability: there is no graphics device, so no resource is ever registered.

#include <hostcuda/gl_interop.hpp>
#include <hostcuda/graphics_interop.hpp>

#include "state.hpp"

namespace hd = hostcuda::detail;

// Refuses graphics interoperability call by call, keeping no state. The calls that work on a
// resource return cudaErrorNotSupported without looking at their arguments. The two registrations
// share refuse_registration, which checks the arguments first, so that a wrong one gives
// cudaErrorInvalidValue. The device query also checks its arguments, then reports zero devices.
cudaError_t cudaGraphicsUnregisterResource(cudaGraphicsResource_t) { return hd::fail(cudaErrorNotSupported); }
cudaError_t cudaGraphicsResourceSetMapFlags(cudaGraphicsResource_t, unsigned int) {
  return hd::fail(cudaErrorNotSupported);
}
cudaError_t cudaGraphicsMapResources(int, cudaGraphicsResource_t*, cudaStream_t) {
  return hd::fail(cudaErrorNotSupported);
}
cudaError_t cudaGraphicsUnmapResources(int, cudaGraphicsResource_t*, cudaStream_t) {
  return hd::fail(cudaErrorNotSupported);
}
cudaError_t cudaGraphicsResourceGetMappedPointer(void**, std::size_t*, cudaGraphicsResource_t) {
  return hd::fail(cudaErrorNotSupported);
}
cudaError_t cudaGraphicsSubResourceGetMappedArray(cudaArray_t*, cudaGraphicsResource_t, unsigned int, unsigned int) {
  return hd::fail(cudaErrorNotSupported);
}

namespace {
// The checks of a registration before it is refused: a place for the handle, known flags.
cudaError_t refuse_registration(cudaGraphicsResource** resource, unsigned int flags) {
  constexpr unsigned known = cudaGraphicsRegisterFlagsReadOnly | cudaGraphicsRegisterFlagsWriteDiscard |
                             cudaGraphicsRegisterFlagsSurfaceLoadStore | cudaGraphicsRegisterFlagsTextureGather;
  // One bit outside the known flags is enough to refuse, while flags of 0 pass; the null test must
  // come before the store through resource below.
  if (resource == nullptr || (flags & ~known) != 0) return hd::fail(cudaErrorInvalidValue);
  *resource = nullptr;
  // By now the caller's handle is null, so it does not keep an indeterminate value after the
  // refusal.
  return hd::fail(cudaErrorNotSupported);
}
}  // namespace

cudaError_t cudaGLGetDevices(unsigned int* pCudaDeviceCount, int*, unsigned int, cudaGLDeviceList deviceList) {
  // Only the count pointer is required; the device array and its size are ignored, and a refused
  // call leaves the count unwritten.
  if (pCudaDeviceCount == nullptr || deviceList < cudaGLDeviceListAll || deviceList > cudaGLDeviceListNextFrame)
    return hd::fail(cudaErrorInvalidValue);
  *pCudaDeviceCount = 0;
  // The count is already 0 here, so a loop over the devices does nothing even if the caller
  // ignores the error.
  return hd::fail(cudaErrorNoDevice);
}
cudaError_t cudaGraphicsGLRegisterBuffer(cudaGraphicsResource** resource, GLuint, unsigned int flags) {
  return refuse_registration(resource, flags);
}
cudaError_t cudaGraphicsGLRegisterImage(cudaGraphicsResource** resource, GLuint, GLenum, unsigned int flags) {
  return refuse_registration(resource, flags);
}
