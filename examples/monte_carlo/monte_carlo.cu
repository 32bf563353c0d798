// SPDX-License-Identifier: Apache-2.0
// Monte Carlo on the device: pi from the fraction of uniform points inside the unit
// quarter circle, and the second moment of the normal fill, each reduced with dbuff_sum.
#include <cmath>
#include <cstdio>

#include <ruduravu3/ruduravu3.hpp>

// hits[i] = 1 when (x[i], y[i]) lies inside the quarter circle, else 0.
VORCU_KERNEL void inside_circle_kf(const float* x, const float* y, float* hits, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) hits[i] = x[i] * x[i] + y[i] * y[i] <= 1.0f ? 1.0f : 0.0f;
}

// values[i] = values[i]^2, in place.
VORCU_KERNEL void square_kf(float* values, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) values[i] *= values[i];
}

int main() {
  const int n = 1 << 22;
  const int threads = 256;
  const int blocks = (n + threads - 1) / threads;
  float *x = nullptr, *y = nullptr, *work = nullptr;
  if (cudaMalloc(&x, n * sizeof(float)) != cudaSuccess || cudaMalloc(&y, n * sizeof(float)) != cudaSuccess ||
      cudaMalloc(&work, n * sizeof(float)) != cudaSuccess) {
    std::printf("monte_carlo: no device memory\n");
    return 1;
  }
  int seed = 2024;  // each fill advances it, so x and y are independent draws
  dudezoz::dbuff_rand_dpr32(x, n, &seed, dudezoz::vorcu_defnblocks, dudezoz::vorcu_defnthreads);
  dudezoz::dbuff_rand_dpr32(y, n, &seed, dudezoz::vorcu_defnblocks, dudezoz::vorcu_defnthreads);
  dudezoz::vorcu_launch(inside_circle_kf, blocks, threads, x, y, work, n);
  // Each partial sum of 0s and 1s stays below 2^24, so the float sum is an exact count.
  const double inside = dudezoz::dbuff_sum(work, n);
  const double pi_estimate = 4.0 * inside / n;
  const double p = dudezoz::pi / 4.0;
  const double pi_sigma = 4.0 * std::sqrt(p * (1.0 - p) / n);

  dudezoz::dbuff_rand_dpr32n(work, n, &seed, dudezoz::vorcu_defnblocks, dudezoz::vorcu_defnthreads);
  dudezoz::vorcu_launch(square_kf, blocks, threads, work, n);
  const double second_moment = dudezoz::dbuff_sum(work, n) / n;
  const double moment_sigma = std::sqrt(2.0 / n);  // the variance of Z^2 is 2

  cudaFree(x);
  cudaFree(y);
  cudaFree(work);
  if (dudezoz::cuda_errortrap("monte_carlo")) return 1;

  const double pi_z = (pi_estimate - dudezoz::pi) / pi_sigma;
  const double moment_z = (second_moment - 1.0) / moment_sigma;
  std::printf("pi ~ %.6f from %d points (%+.2f sigma)\n", pi_estimate, n, pi_z);
  std::printf("E[Z^2] ~ %.6f from %d normal variates (%+.2f sigma; 1 expected)\n", second_moment, n, moment_z);
  // Five standard errors: a sound generator fails this about once in two million runs.
  return std::fabs(pi_z) < 5 && std::fabs(moment_z) < 5 ? 0 : 1;
}
