// SPDX-License-Identifier: Apache-2.0
// The smallest CUDA program: a kernel from an included header, launched and checked.
#include "tiny_kernel.cuh"

int main() {
  int* value = NULL;
  if (cudaMalloc(&value, sizeof(int)) != cudaSuccess) return 1;
  store<<<1, 1>>>(value, 42);
  int host = 0;
  cudaMemcpy(&host, value, sizeof host, cudaMemcpyDeviceToHost);
  cudaFree(value);
  return host == 42 ? 0 : 1;
}
