// SPDX-License-Identifier: Apache-2.0
// Error checking and device selection for the sample programs, in the manner of the
// helper headers that CUDA samples share: its functions exist only once the runtime's
// headers are in, which it finds by their include guards, so that a program may include
// it before or after them (or rely on nvcc's implicit cuda_runtime.h).
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef __DRIVER_TYPES_H__
// The runtime's name for an error code, for messages.
static inline const char* errorName(cudaError_t error) { return cudaGetErrorName(error); }
#endif

#ifdef __CUDA_RUNTIME_H__
// Stops the program with the failed call, its place and the error's name.
template <class T>
void checkResult(T result, const char* call, const char* file, int line) {
  if (result != cudaSuccess) {
    fprintf(stderr, "CUDA error at %s:%d code=%d(%s) \"%s\"\n", file, line, static_cast<int>(result),
            errorName(result), call);
    exit(EXIT_FAILURE);
  }
}
#define checkCudaErrors(call) checkResult((call), #call, __FILE__, __LINE__)

// Stops the program when a launch (or anything before it) left an error behind.
inline void lastErrorCheck(const char* message, const char* file, int line) {
  cudaError_t error = cudaGetLastError();
  if (error != cudaSuccess) {
    fprintf(stderr, "%s(%d): getLastCudaError() CUDA error: %s: (%d) %s.\n", file, line, message,
            static_cast<int>(error), cudaGetErrorString(error));
    exit(EXIT_FAILURE);
  }
}
#define getLastCudaError(message) lastErrorCheck((message), __FILE__, __LINE__)

// Cores per multiprocessor by compute capability, for a rough throughput estimate.
inline int coresPerMultiprocessor(int major, int minor) {
  static const struct { int version, cores; } table[] = {
      {0x30, 192}, {0x50, 128}, {0x60, 64}, {0x61, 128}, {0x70, 64}, {0x75, 64},
      {0x80, 64},  {0x86, 128}, {0x89, 128}, {0x90, 128}, {0xa0, 128}, {0xc0, 128}};
  int cores = 64;
  for (const auto& entry : table)
    if (entry.version <= (major << 4) + minor) cores = entry.cores;
  return cores;
}

// The device with the highest estimated throughput among those not prohibited.
inline int gpuGetMaxGflopsDeviceId() {
  int count = 0;
  checkCudaErrors(cudaGetDeviceCount(&count));
  int best = -1;
  unsigned long long bestRate = 0;
  for (int device = 0; device < count; ++device) {
    int mode = 0, major = 0, minor = 0, multiprocessors = 0, clock = 0;
    checkCudaErrors(cudaDeviceGetAttribute(&mode, cudaDevAttrComputeMode, device));
    if (mode == cudaComputeModeProhibited) continue;
    checkCudaErrors(cudaDeviceGetAttribute(&major, cudaDevAttrComputeCapabilityMajor, device));
    checkCudaErrors(cudaDeviceGetAttribute(&minor, cudaDevAttrComputeCapabilityMinor, device));
    checkCudaErrors(cudaDeviceGetAttribute(&multiprocessors, cudaDevAttrMultiProcessorCount, device));
    checkCudaErrors(cudaDeviceGetAttribute(&clock, cudaDevAttrClockRate, device));
    unsigned long long rate = 1ull * multiprocessors * coresPerMultiprocessor(major, minor) * (clock > 0 ? clock : 1);
    if (best < 0 || rate > bestRate) {
      best = device;
      bestRate = rate;
    }
  }
  if (best < 0) {
    fprintf(stderr, "gpuGetMaxGflopsDeviceId() CUDA error: all devices have compute mode prohibited.\n");
    exit(EXIT_FAILURE);
  }
  return best;
}

// The device named by a "-device=N" argument, else the fastest one; made current.
inline int findCudaDevice(int argc, const char** argv) {
  int device = -1;
  for (int k = 1; k < argc; ++k)
    if (strncmp(argv[k], "-device=", 8) == 0) device = atoi(argv[k] + 8);
  if (device < 0) device = gpuGetMaxGflopsDeviceId();
  checkCudaErrors(cudaSetDevice(device));
  cudaDeviceProp properties;
  checkCudaErrors(cudaGetDeviceProperties(&properties, device));
  printf("GPU Device %d: \"%s\" with compute capability %d.%d\n\n", device, properties.name, properties.major,
         properties.minor);
  return device;
}
#endif
