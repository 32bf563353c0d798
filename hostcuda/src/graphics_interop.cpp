// SPDX-License-Identifier: Apache-2.0
// Graphics interoperability: there is no graphics device, so no resource is ever registered.

#include <hostcuda/graphics_interop.hpp>

#include "state.hpp"

namespace hd = hostcuda::detail;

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
