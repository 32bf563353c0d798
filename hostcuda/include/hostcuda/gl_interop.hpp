// SPDX-License-Identifier: Apache-2.0
#pragma once
/// Host backend: the OpenGL interoperability calls (`cuda_gl_interop.h`). No emulated device
/// renders for an OpenGL context, so no OpenGL object can be registered: the registrations
/// are cudaErrorNotSupported, and the devices of the current OpenGL context are none
/// (cudaErrorNoDevice, as for a context on a GPU that cannot run CUDA). The OpenGL types
/// are declared as <GL/gl.h> declares them, so that the header needs no OpenGL headers and
/// agrees with them when a program includes them too.

#include <hostcuda/graphics_interop.hpp>

typedef unsigned int GLuint;  ///< an OpenGL object name
typedef unsigned int GLenum;  ///< an OpenGL enumerant (a texture target)

/// Which devices of the current OpenGL context cudaGLGetDevices lists.
enum cudaGLDeviceList {
  cudaGLDeviceListAll = 1,
  cudaGLDeviceListCurrentFrame = 2,
  cudaGLDeviceListNextFrame = 3,
};

extern "C" {
/// Writes 0 to `*pCudaDeviceCount` and gives cudaErrorNoDevice: no emulated device runs an
/// OpenGL context. A null count or an unknown list is cudaErrorInvalidValue.
cudaError_t cudaGLGetDevices(unsigned int* pCudaDeviceCount, int* pCudaDevices, unsigned int cudaDeviceCount,
                             cudaGLDeviceList deviceList);
/// cudaErrorNotSupported (cudaErrorInvalidValue for a null `resource` or unknown flags).
cudaError_t cudaGraphicsGLRegisterBuffer(cudaGraphicsResource** resource, GLuint buffer, unsigned int flags);
/// cudaErrorNotSupported (cudaErrorInvalidValue for a null `resource` or unknown flags).
cudaError_t cudaGraphicsGLRegisterImage(cudaGraphicsResource** resource, GLuint image, GLenum target,
                                        unsigned int flags);
}
