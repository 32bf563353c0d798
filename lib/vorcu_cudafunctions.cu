// SPDX-License-Identifier: Apache-2.0
#include <cstdio>

#include <ruduravu3/vorcu_cudafunctions.hpp>

namespace dudezoz {

int cuda_errortrap(const char* label) {
  cudaError_t err = cudaGetLastError();
  if (err == cudaSuccess) return 0;
  std::printf("%s :%s\n", label, cudaGetErrorString(err));
  return 1;
}

}  // namespace dudezoz
