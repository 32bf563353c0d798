// SPDX-License-Identifier: Apache-2.0
#pragma once
/// Host backend: interprocess handles. Device memory and events live in one process's
/// address space here, so no handle can be shared: every call is cudaErrorNotSupported.

#include <hostcuda/errors.hpp>
#include <hostcuda/streams.hpp>

/// cudaIpcOpenMemHandle flags.
#define cudaIpcMemLazyEnablePeerAccess 0x01

/// The opaque handles, with the runtime's sizes.
typedef struct cudaIpcEventHandle_st {
  char reserved[64];
} cudaIpcEventHandle_t;
typedef struct cudaIpcMemHandle_st {
  char reserved[64];
} cudaIpcMemHandle_t;

extern "C" {
/// cudaErrorNotSupported.
cudaError_t cudaIpcGetEventHandle(cudaIpcEventHandle_t* handle, cudaEvent_t event);
/// cudaErrorNotSupported.
cudaError_t cudaIpcOpenEventHandle(cudaEvent_t* event, cudaIpcEventHandle_t handle);
/// cudaErrorNotSupported.
cudaError_t cudaIpcGetMemHandle(cudaIpcMemHandle_t* handle, void* devPtr);
/// cudaErrorNotSupported.
cudaError_t cudaIpcOpenMemHandle(void** devPtr, cudaIpcMemHandle_t handle, unsigned int flags);
/// cudaErrorNotSupported.
cudaError_t cudaIpcCloseMemHandle(void* devPtr);
}
