// SPDX-License-Identifier: Apache-2.0
#pragma once
/// Host backend: the runtime's error codes and the calls that report them.

/// Error codes, with the values the CUDA runtime uses for them.
enum cudaError_t : int {
  cudaSuccess = 0,
  cudaErrorInvalidValue = 1,
  cudaErrorMemoryAllocation = 2,
  cudaErrorInitializationError = 3,
  cudaErrorInvalidConfiguration = 9,
  cudaErrorInvalidPitchValue = 12,
  cudaErrorInvalidSymbol = 13,
  cudaErrorInvalidHostPointer = 16,
  cudaErrorInvalidDevicePointer = 17,
  cudaErrorInvalidTexture = 18,
  cudaErrorInvalidChannelDescriptor = 20,
  cudaErrorInvalidMemcpyDirection = 21,
  cudaErrorInvalidDeviceFunction = 98,
  cudaErrorNoDevice = 100,
  cudaErrorInvalidDevice = 101,
  cudaErrorUnsupportedLimit = 215,
  cudaErrorPeerAccessUnsupported = 217,
  cudaErrorInvalidResourceHandle = 400,
  cudaErrorNotReady = 600,
  cudaErrorIllegalAddress = 700,
  cudaErrorLaunchOutOfResources = 701,
  cudaErrorPeerAccessAlreadyEnabled = 704,
  cudaErrorPeerAccessNotEnabled = 705,
  cudaErrorAssert = 710,
  cudaErrorHostMemoryAlreadyRegistered = 712,
  cudaErrorHostMemoryNotRegistered = 713,
  cudaErrorLaunchFailure = 719,
  cudaErrorCooperativeLaunchTooLarge = 720,
  cudaErrorNotSupported = 801,
  cudaErrorUnknown = 999,
};
using cudaError = cudaError_t;

// The runtime's C entry points, with C linkage as in the CUDA runtime.
extern "C" {
/// Takes the calling thread's pending error (a sticky fault stays reported).
cudaError_t cudaGetLastError();
/// Reads the calling thread's pending error without clearing it.
cudaError_t cudaPeekAtLastError();
/// The runtime's text for an error code.
const char* cudaGetErrorString(cudaError_t error);
/// The runtime's name for an error code, such as "cudaErrorInvalidValue".
const char* cudaGetErrorName(cudaError_t error);
}  // extern "C"
