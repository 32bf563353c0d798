/* SPDX-License-Identifier: Apache-2.0 */
/* Host backend: the runtime's C calls, for C files that include <cuda_runtime_api.h> or
 * <cuda_runtime.h>: the error codes, devices, memory and copies, streams and events. They
 * are the same functions as the C++ headers declare (C linkage, same types); C++ code gets
 * those headers first, so that a declaration here that differs fails to compile. */
#ifndef HOSTCUDA_RUNTIME_C_H
#define HOSTCUDA_RUNTIME_C_H

#include <stddef.h>

#ifdef __cplusplus
#include <hostcuda/runtime.hpp>
#else
/* The values the CUDA runtime uses, as in <hostcuda/errors.hpp>. */
typedef enum cudaError {
  /* Each enumerator has an explicit value because the numbers are sparse: counting on from
     cudaErrorInitializationError would give 4, not 9, for cudaErrorInvalidConfiguration, and C
     objects would then disagree with the C++ side about a returned code. */
  cudaSuccess = 0,
  cudaErrorInvalidValue = 1,
  cudaErrorMemoryAllocation = 2,
  cudaErrorInitializationError = 3,
  cudaErrorInvalidConfiguration = 9,
  cudaErrorInvalidPitchValue = 12,
  cudaErrorInvalidSymbol = 13,
  cudaErrorInvalidHostPointer = 16,
  cudaErrorInvalidDevicePointer = 17,
  cudaErrorInvalidMemcpyDirection = 21,
  cudaErrorInvalidDeviceFunction = 98,
  cudaErrorNoDevice = 100,
  cudaErrorInvalidDevice = 101,
  cudaErrorInvalidResourceHandle = 400,
  cudaErrorNotReady = 600,
  cudaErrorIllegalAddress = 700,
  cudaErrorLaunchOutOfResources = 701,
  cudaErrorAssert = 710,
  cudaErrorLaunchFailure = 719,
  cudaErrorNotSupported = 801,
  cudaErrorUnknown = 999
} cudaError_t;
/* A C++ translation unit takes this enum from memory.hpp instead, so the values must stay equal in
   both places: the kind crosses the C boundary as a plain number. */
typedef enum cudaMemcpyKind {
  cudaMemcpyHostToHost = 0,
  cudaMemcpyHostToDevice = 1,
  cudaMemcpyDeviceToHost = 2,
  cudaMemcpyDeviceToDevice = 3,
  cudaMemcpyDefault = 4
} cudaMemcpyKind;
/* Handles are pointers to incomplete structs, so C code can store and pass them but can't look
   inside or allocate one itself. */
typedef struct hostcuda_stream* cudaStream_t;
typedef struct hostcuda_event* cudaEvent_t;
/* These macros exist for C only; C++ gets its own from the included headers. */
#define cudaHostAllocDefault 0x00
#define cudaMemAttachGlobal 0x01
#define cudaStreamDefault 0x00
#define cudaStreamNonBlocking 0x01
#define cudaEventDefault 0x00
#define cudaEventDisableTiming 0x02
#endif

#ifdef __cplusplus
extern "C" {
#endif
/* The (void) lists matter in C, where empty parentheses may declare a function with unchecked
   arguments. */
cudaError_t cudaGetLastError(void);
cudaError_t cudaPeekAtLastError(void);
const char* cudaGetErrorString(cudaError_t error);
const char* cudaGetErrorName(cudaError_t error);

cudaError_t cudaDeviceSynchronize(void);
cudaError_t cudaGetDeviceCount(int* count);
cudaError_t cudaGetDevice(int* device);
cudaError_t cudaSetDevice(int device);
cudaError_t cudaDeviceReset(void);
cudaError_t cudaRuntimeGetVersion(int* runtimeVersion);
cudaError_t cudaDriverGetVersion(int* driverVersion);

/* C has no typed overload, so a caller with a `float* p` passes `(void**)&p`. */
cudaError_t cudaMalloc(void** devPtr, size_t size);
cudaError_t cudaFree(void* devPtr);
cudaError_t cudaMallocHost(void** ptr, size_t size);
cudaError_t cudaHostAlloc(void** pHost, size_t size, unsigned int flags);
cudaError_t cudaFreeHost(void* ptr);
/* C has no default arguments, so callers pass cudaMemAttachGlobal themselves. Adding the default
   here would also break C++ builds, where memory.hpp already gives it. */
cudaError_t cudaMallocManaged(void** devPtr, size_t size, unsigned int flags);
cudaError_t cudaMemGetInfo(size_t* free, size_t* total);
cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, cudaMemcpyKind kind);
/* Pass 0 as the stream to get what C++ callers get by leaving it out. */
cudaError_t cudaMemcpyAsync(void* dst, const void* src, size_t count, cudaMemcpyKind kind, cudaStream_t stream);
cudaError_t cudaMemset(void* devPtr, int value, size_t count);
cudaError_t cudaMemsetAsync(void* devPtr, int value, size_t count, cudaStream_t stream);

cudaError_t cudaStreamCreate(cudaStream_t* pStream);
cudaError_t cudaStreamCreateWithFlags(cudaStream_t* pStream, unsigned int flags);
cudaError_t cudaStreamDestroy(cudaStream_t stream);
cudaError_t cudaStreamSynchronize(cudaStream_t stream);
/* cudaErrorNotReady from a query means work is still pending, not that something failed. */
cudaError_t cudaStreamQuery(cudaStream_t stream);

cudaError_t cudaEventCreate(cudaEvent_t* event);
cudaError_t cudaEventCreateWithFlags(cudaEvent_t* event, unsigned int flags);
cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream);
cudaError_t cudaEventSynchronize(cudaEvent_t event);
/* Both events must have been recorded, and created without cudaEventDisableTiming, for a time to
   exist between them. */
cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end);
cudaError_t cudaEventDestroy(cudaEvent_t event);
#ifdef __cplusplus
}
#endif

#endif
