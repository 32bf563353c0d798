// SPDX-License-Identifier: Apache-2.0
// Kernels shared by the sample programs, with launches of their own: a launch in a macro
// and one in an inline function, so that a header's <<< >>> is covered.
#pragma once

template <class T>
__global__ void fillKernel(T* data, unsigned n, T value) {
  unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) data[i] = value;
}

// Fills n elements on `stream`, 256 threads a block.
#define LAUNCH_FILL(stream, data, n, value) \
  fillKernel<<<((n) + 255) / 256, 256, 0, (stream)>>>((data), (n), (value))

__global__ void iotaKernel(int* data, int n) {
  int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) data[i] = i;
}

// data[i] = i for n elements, as a dim3 launch.
inline void launchIota(int* data, int n) { iotaKernel<<<dim3((n + 127) / 128), dim3(128)>>>(data, n); }

// Every extern __shared__ declaration of a kernel names the same bytes, sized by the
// launch: one thread writes through one, all read through the other.
__global__ void sharedAliasKernel(int* out) {
  extern __shared__ int sharedInts[];
  extern __shared__ __align__(16) float sharedFloats[];
  sharedInts[threadIdx.x] = static_cast<int>(threadIdx.x) * 3;
  __syncthreads();
  out[threadIdx.x] = static_cast<int>(sharedFloats == reinterpret_cast<float*>(sharedInts)) +
                     2 * reinterpret_cast<int*>(sharedFloats)[(threadIdx.x + 1) % blockDim.x];
}
