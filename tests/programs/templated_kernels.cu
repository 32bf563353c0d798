// SPDX-License-Identifier: Apache-2.0
// Templated kernels launched with explicit and with deduced template arguments, dynamic
// and static shared memory, streams, and the launches of an included header.
#include <stdio.h>

#include "block_kernels.cuh"
#include "cuda_helpers.h"

// Sums a block's share of `in` into out[blockIdx.x] through dynamic shared memory.
template <unsigned BlockSize, class T>
__global__ void reduceSum(const T* in, T* out, unsigned n) {
  extern __shared__ unsigned char sharedBytes[];
  T* partial = reinterpret_cast<T*>(sharedBytes);
  __shared__ unsigned blockTotal;  // a static shared variable next to the dynamic ones
  unsigned i = blockIdx.x * BlockSize + threadIdx.x;
  partial[threadIdx.x] = i < n ? in[i] : T(0);
  if (threadIdx.x == 0) blockTotal = 0;
  __syncthreads();
  for (unsigned stride = BlockSize / 2; stride > 0; stride /= 2) {
    if (threadIdx.x < stride) partial[threadIdx.x] += partial[threadIdx.x + stride];
    __syncthreads();
  }
  atomicAdd(&blockTotal, 1u);
  __syncthreads();
  if (threadIdx.x == 0) out[blockIdx.x] = blockTotal == BlockSize ? partial[0] : T(-1);
}

template <class T>
__global__ void scale(T* data, T factor, unsigned n) {
  unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) data[i] *= factor;
}

int main(int argc, const char** argv) {
  findCudaDevice(argc, argv);
  const unsigned n = 10000, threads = 256, blocks = (n + threads - 1) / threads;
  cudaStream_t stream;
  checkCudaErrors(cudaStreamCreate(&stream));
  float *data = NULL, *partial = NULL;
  checkCudaErrors(cudaMalloc(&data, n * sizeof(float)));
  checkCudaErrors(cudaMalloc(&partial, blocks * sizeof(float)));

  LAUNCH_FILL(stream, data, n, 1.5f);
  getLastCudaError("fillKernel");
  scale<<<blocks, threads, 0, stream>>>(data, 2.0f, n);  // T deduced as float
  getLastCudaError("scale");
  reduceSum<threads, float><<<blocks, threads, threads * sizeof(float), stream>>>(data, partial, n);
  getLastCudaError("reduceSum");
  checkCudaErrors(cudaStreamSynchronize(stream));
  float* sums = (float*)malloc(blocks * sizeof(float));
  checkCudaErrors(cudaMemcpy(sums, partial, blocks * sizeof(float), cudaMemcpyDeviceToHost));
  double total = 0;
  for (unsigned b = 0; b < blocks; ++b) total += sums[b];
  int failures = total != 3.0 * n;

  int* numbers = NULL;
  checkCudaErrors(cudaMalloc(&numbers, 1000 * sizeof(int)));
  launchIota(numbers, 1000);
  getLastCudaError("iotaKernel");
  int host[1000];
  checkCudaErrors(cudaMemcpy(host, numbers, sizeof(host), cudaMemcpyDeviceToHost));
  for (int i = 0; i < 1000; ++i) failures += host[i] != i;

  const unsigned width = 64;
  sharedAliasKernel<<<{1, 1, 1}, {width, 1, 1}, width * sizeof(int)>>>(numbers);
  getLastCudaError("sharedAliasKernel");
  checkCudaErrors(cudaMemcpy(host, numbers, width * sizeof(int), cudaMemcpyDeviceToHost));
  for (unsigned t = 0; t < width; ++t) failures += host[t] != static_cast<int>(1 + 6 * ((t + 1) % width));

  checkCudaErrors(cudaFree(numbers));
  checkCudaErrors(cudaFree(data));
  checkCudaErrors(cudaFree(partial));
  checkCudaErrors(cudaStreamDestroy(stream));
  free(sums);
  printf("sum %.1f of %u elements; %s\n", total, n, failures == 0 ? "Test PASSED" : "Test FAILED");
  return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
