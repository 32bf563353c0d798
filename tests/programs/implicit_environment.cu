// SPDX-License-Identifier: Apache-2.0
// A program that includes only <stdio.h>, relying on what nvcc provides to every .cu
// file: the runtime (cuda_runtime.h) and the C library names it brings in (malloc, free,
// memset, memcpy, NULL, the math functions, INT_MAX, clock, std::min).
#include <stdio.h>

__global__ void hypotenuse(const float* a, const float* b, float* c, int n) {
  int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) c[i] = sqrtf(a[i] * a[i] + b[i] * b[i]);
}

int main() {
  const int n = 1000;
  const size_t bytes = n * sizeof(float);
  float* a = (float*)malloc(bytes);
  float* b = (float*)malloc(bytes);
  float* c = (float*)malloc(bytes);
  if (a == NULL || b == NULL || c == NULL) return 1;
  memset(c, 0, bytes);
  for (int i = 0; i < n; ++i) {
    a[i] = (float)(i % 7);
    b[i] = (float)(i % 11);
  }
  float *da = NULL, *db = NULL, *dc = NULL;
  if (cudaMalloc((void**)&da, bytes) != cudaSuccess || cudaMalloc((void**)&db, bytes) != cudaSuccess ||
      cudaMalloc((void**)&dc, bytes) != cudaSuccess)
    return 1;
  cudaMemcpy(da, a, bytes, cudaMemcpyHostToDevice);
  cudaMemcpy(db, b, bytes, cudaMemcpyHostToDevice);
  clock_t start = clock();
  int threads = std::min(256, INT_MAX);
  hypotenuse<<<(n + threads - 1) / threads, threads>>>(da, db, dc, n);
  if (cudaGetLastError() != cudaSuccess || cudaDeviceSynchronize() != cudaSuccess) return 1;
  cudaMemcpy(c, dc, bytes, cudaMemcpyDeviceToHost);
  int errors = 0;
  for (int i = 0; i < n; ++i)
    if (fabs(c[i] - sqrt(a[i] * a[i] + b[i] * b[i])) > 1e-5) ++errors;
  float* copy = (float*)malloc(bytes);
  memcpy(copy, c, bytes);
  errors += memcmp(copy, c, bytes) != 0;
  printf("%d elements, %d errors, %.3f ms\n", n, errors, 1000.0 * (clock() - start) / CLOCKS_PER_SEC);
  cudaFree(da);
  cudaFree(db);
  cudaFree(dc);
  free(a);
  free(b);
  free(c);
  free(copy);
  printf("%s\n", errors == 0 ? "Test PASSED" : "Test FAILED");
  return errors == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
