// SPDX-License-Identifier: Apache-2.0
// A user's own kernels with the library's value types and constants, the constants bound
// by reference (to the library's const-reference parameters and to local references).
// Each thread's results are computed again on the host and must agree; on the host
// backend the kernel is host code compiled with the same flags, so bit for bit.
#include <cstdio>
#include <cstring>

#include <ruduravu3/ruduravu3.hpp>

using dudezoz::cumat3f;
using dudezoz::cuvec3f;
using dudezoz::cmp::cucomp128;
using dudezoz::cmp::cucomp64;

struct results {
  cuvec3f moved;
  cucomp64 z64;
  cucomp128 z128;
  float hash;
  double angle;
};

VORCU_HD results compute(int i) {
  const float& half_turn = dudezoz::pif;
  const cumat3f turn = dudezoz::rotmat_from_axisangle(cuvec3f(0.0f, 0.0f, 1.0f), half_turn / 2.0f);
  const cuvec3f p(1.0f + i, 2.0f, 0.5f * i);
  results r;
  r.moved = turn * p + 2.0f * cuvec3f(0.0f, 1.0f, 0.0f);
  const cucomp64 c(0.25f * i, -0.5f);
  r.z64 = c * c + cucomp64(dudezoz::pif);
  const cucomp128 e = dudezoz::cmp::exp(cucomp128(dudezoz::pi) * 0.1 * i);
  r.z128 = e < cucomp128(dudezoz::inf) ? e / 2.0 : cucomp128();
  r.hash = dudezoz::min(dudezoz::fhash1d_su(static_cast<float>(i)), dudezoz::finf);
  r.angle = dudezoz::min(dudezoz::mod(3.0 * i, dudezoz::pi), dudezoz::inf);
  return r;
}

VORCU_KERNEL void compute_kf(results* out, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) out[i] = compute(i);
}

int main() {
  const int n = 200;
  results* dev = nullptr;
  if (cudaMalloc(&dev, n * sizeof(results)) != cudaSuccess) return 1;
  dudezoz::vorcu_launch(compute_kf, 4, 64, dev, n);
  results got[n];
  const cudaError_t copied = cudaMemcpy(got, dev, sizeof got, cudaMemcpyDeviceToHost);
  cudaFree(dev);
  if (copied != cudaSuccess || dudezoz::cuda_errortrap("consumer_kernels")) return 1;
  int differing = 0;
  for (int i = 0; i < n; ++i) {
    const results want = compute(i);
    const bool same = std::memcmp(&want.moved, &got[i].moved, sizeof want.moved) == 0 &&
                      std::memcmp(&want.z64, &got[i].z64, sizeof want.z64) == 0 &&
                      std::memcmp(&want.z128, &got[i].z128, sizeof want.z128) == 0 &&
                      std::memcmp(&want.hash, &got[i].hash, sizeof want.hash) == 0 && want.angle == got[i].angle;
    differing += same ? 0 : 1;
  }
  std::printf("consumer_kernels: %d of %d threads differ from the host; thread 3 moved to (%g, %g, %g)\n", differing,
              n, got[3].moved.x, got[3].moved.y, got[3].moved.z);
  return differing == 0 ? 0 : 1;
}
