// SPDX-License-Identifier: Apache-2.0
// A shared library with the static library inside: the archive is position-independent.
#include <ruduravu3/ruduravu3.hpp>

extern "C" double consumer_shared_arg(double y, double x) { return dudezoz::arg(y, x); }

extern "C" float consumer_shared_sum(int n) {
  float* dev = nullptr;
  if (cudaMalloc(&dev, n * sizeof(float)) != cudaSuccess) return -1.0f;
  dudezoz::dbuff_setall(dev, n, 0.25f, 2, 32);
  const float sum = dudezoz::dbuff_sum(dev, n);
  cudaFree(dev);
  return sum;
}
