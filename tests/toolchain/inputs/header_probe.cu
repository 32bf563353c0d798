// SPDX-License-Identifier: Apache-2.0
// Prints the value a kernel reads from an included header, which the dependency test
// rewrites between builds.
#include <stdio.h>

#include "probe_value.cuh"

__global__ void probe(int* out) { *out = PROBE_VALUE; }

int main() {
  int* value = NULL;
  if (cudaMalloc(&value, sizeof(int)) != cudaSuccess) return 1;
  probe<<<1, 1>>>(value);
  int host = 0;
  cudaMemcpy(&host, value, sizeof host, cudaMemcpyDeviceToHost);
  printf("probe %d\n", host);
  return cudaFree(value);
}
