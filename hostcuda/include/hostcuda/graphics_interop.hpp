// SPDX-License-Identifier: Apache-2.0
#pragma once
/// Host backend: the API-independent graphics interoperability calls. There is no
/// graphics device to share resources with, so none can be registered and every call
/// is cudaErrorNotSupported. (The OpenGL registrations are in gl_interop.hpp, which
/// `cuda_gl_interop.h` gives.)

#include <cstddef>

#include <hostcuda/errors.hpp>
#include <hostcuda/pitched_memory.hpp>
#include <hostcuda/streams.hpp>

/// A registered graphics resource.
typedef struct cudaGraphicsResource* cudaGraphicsResource_t;

/// How CUDA may use a resource it registers, and how it maps it, as the runtime numbers them.
enum cudaGraphicsRegisterFlags {
  cudaGraphicsRegisterFlagsNone = 0,
  cudaGraphicsRegisterFlagsReadOnly = 1,
  cudaGraphicsRegisterFlagsWriteDiscard = 2,
  cudaGraphicsRegisterFlagsSurfaceLoadStore = 4,
  cudaGraphicsRegisterFlagsTextureGather = 8,
};
enum cudaGraphicsMapFlags {
  cudaGraphicsMapFlagsNone = 0,
  cudaGraphicsMapFlagsReadOnly = 1,
  cudaGraphicsMapFlagsWriteDiscard = 2,
};

extern "C" {
/// cudaErrorNotSupported.
cudaError_t cudaGraphicsUnregisterResource(cudaGraphicsResource_t resource);
/// cudaErrorNotSupported.
cudaError_t cudaGraphicsResourceSetMapFlags(cudaGraphicsResource_t resource, unsigned int flags);
/// cudaErrorNotSupported.
cudaError_t cudaGraphicsMapResources(int count, cudaGraphicsResource_t* resources, cudaStream_t stream = 0);
/// cudaErrorNotSupported.
cudaError_t cudaGraphicsUnmapResources(int count, cudaGraphicsResource_t* resources, cudaStream_t stream = 0);
/// cudaErrorNotSupported.
cudaError_t cudaGraphicsResourceGetMappedPointer(void** devPtr, std::size_t* size, cudaGraphicsResource_t resource);
/// cudaErrorNotSupported.
cudaError_t cudaGraphicsSubResourceGetMappedArray(cudaArray_t* array, cudaGraphicsResource_t resource,
                                                  unsigned int arrayIndex, unsigned int mipLevel);
}
