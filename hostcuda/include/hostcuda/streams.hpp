// SPDX-License-Identifier: Apache-2.0
#pragma once
/// Host backend: streams. Work issued on a stream runs in issue order, and the host
/// backend completes it before the issuing call returns, so every stream is always idle.

#include <hostcuda/errors.hpp>

/// A stream handle; 0 is the default stream.
typedef struct hostcuda_stream* cudaStream_t;
/// The event handle of <hostcuda/events.hpp>, which a stream can wait for.
typedef struct hostcuda_event* cudaEvent_t;

/// The legacy default stream and the per-thread default stream, as the runtime names them.
#define cudaStreamLegacy ((cudaStream_t)0x1)
#define cudaStreamPerThread ((cudaStream_t)0x2)

/// cudaStreamCreateWithFlags flags.
#define cudaStreamDefault 0x00
#define cudaStreamNonBlocking 0x01
/// cudaStreamWaitEvent flags.
#define cudaEventWaitDefault 0x00
#define cudaEventWaitExternal 0x01

// The runtime's C entry points, with C linkage as in the CUDA runtime.
extern "C" {
/// Creates a stream on the current device.
cudaError_t cudaStreamCreate(cudaStream_t* pStream);
cudaError_t cudaStreamCreateWithFlags(cudaStream_t* pStream, unsigned int flags);
cudaError_t cudaStreamGetFlags(cudaStream_t hStream, unsigned int* flags);
cudaError_t cudaStreamDestroy(cudaStream_t stream);
cudaError_t cudaStreamSynchronize(cudaStream_t stream);
/// cudaSuccess: the stream's work is complete.
cudaError_t cudaStreamQuery(cudaStream_t stream);
/// Makes later work on `stream` wait for `event`, which may belong to another device.
cudaError_t cudaStreamWaitEvent(cudaStream_t stream, cudaEvent_t event, unsigned int flags = 0);
}  // extern "C"

/// A host function enqueued with cudaLaunchHostFunc.
typedef void (*cudaHostFn_t)(void* userData);
/// A callback enqueued with cudaStreamAddCallback: its stream, the status of the work
/// before it, and the caller's pointer.
typedef void (*cudaStreamCallback_t)(cudaStream_t stream, cudaError_t status, void* userData);

extern "C" {
/// Creates a stream with a priority, clamped to cudaDeviceGetStreamPriorityRange's (0 here).
cudaError_t cudaStreamCreateWithPriority(cudaStream_t* pStream, unsigned int flags, int priority);
cudaError_t cudaStreamGetPriority(cudaStream_t hStream, int* priority);
/// Runs `fn(userData)` after the work issued on `stream` before it: here at once, on
/// the calling thread, since that work is complete.
cudaError_t cudaLaunchHostFunc(cudaStream_t stream, cudaHostFn_t fn, void* userData);
/// The same with the callback's form (flags must be 0); `status` is the stream's device's
/// fault, or cudaSuccess.
cudaError_t cudaStreamAddCallback(cudaStream_t stream, cudaStreamCallback_t callback, void* userData,
                                  unsigned int flags);
}
