// SPDX-License-Identifier: Apache-2.0
// Uses the installed library through its one umbrella header: makes a device buffer with
// the runtime's operations, fills and sums it with the library's kernels. The runtime's
// own header comes first, as in any CUDA host program, on either backend.
#include <cuda_runtime.h>

#include <cstdio>

#include <ruduravu3/ruduravu3.hpp>

int main() {
  const int n = 1000;
  float* dev = nullptr;
  if (cudaMalloc(&dev, n * sizeof(float)) != cudaSuccess) return 1;
  dudezoz::dbuff_setall(dev, n, 0.5f, 4, 64);
  const float sum = dudezoz::dbuff_sum(dev, n);
  float first = 0;
  cudaMemcpy(&first, dev, sizeof first, cudaMemcpyDeviceToHost);
  cudaFree(dev);
  if (dudezoz::cuda_errortrap("consumer")) return 1;
  std::printf("consumer: sum %g, first %g, pi %.16f\n", sum, first, dudezoz::pi);
  return sum == 500.0f && first == 0.5f ? 0 : 1;
}
