// SPDX-License-Identifier: Apache-2.0
#pragma once
/// Host backend: events. Work completes before the call that issued it returns, so an
/// event is complete as soon as it is recorded; it keeps the time of its recording,
/// read from a monotonic clock.

#include <hostcuda/errors.hpp>
#include <hostcuda/streams.hpp>

/// cudaEventCreateWithFlags flags.
#define cudaEventDefault 0x00
#define cudaEventBlockingSync 0x01
#define cudaEventDisableTiming 0x02
#define cudaEventInterprocess 0x04

// The runtime's C entry points, with C linkage as in the CUDA runtime.
extern "C" {
/// Creates an event on the current device.
cudaError_t cudaEventCreate(cudaEvent_t* event);
cudaError_t cudaEventCreateWithFlags(cudaEvent_t* event, unsigned int flags);
/// Records the event on `stream`, which must belong to the event's device.
cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream = 0);
/// cudaSuccess: a recorded event is complete, and one never recorded captures no work.
cudaError_t cudaEventQuery(cudaEvent_t event);
cudaError_t cudaEventSynchronize(cudaEvent_t event);
/// Milliseconds from the recording of `start` to that of `end`.
cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end);
cudaError_t cudaEventDestroy(cudaEvent_t event);
}  // extern "C"

/// The runtime's C++ convenience: cudaEventCreate with flags.
inline cudaError_t cudaEventCreate(cudaEvent_t* event, unsigned int flags) {
  return cudaEventCreateWithFlags(event, flags);
}
