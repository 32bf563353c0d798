// SPDX-License-Identifier: Apache-2.0
// Monte Carlo over MPI ranks, each with its own device buffers: the run is a sequence of
// rounds, each filling the buffers from one seed that every fill advances. Rank r takes
// a contiguous share of the rounds. It reaches the seed of its first round without
// drawing: a fill leaves the same seed whatever its length, so a one-element fill of each
// earlier round advances the seed as the full fill would, in O(log threads). Every
// result is an integer count, so combining the ranks' counts is exact and the result over
// any number of ranks is the single-process result bit for bit; rank 0 checks that.
#include <mpi.h>
#if __has_include(<mpi-ext.h>)
#include <mpi-ext.h>  // Open MPI's MPIX_Query_cuda_support
#endif

#include <cmath>
#include <cstdio>
#include <cstring>

#include <ruduravu3/ruduravu3.hpp>

namespace {

constexpr int rounds = 16;
constexpr int points_per_round = 1 << 18;
constexpr int bins = 16;              // of the normal variates over [-4, 4)
constexpr float bin_width = 8.0f / bins;
constexpr int histogram_size = bins + 2;  // below -4, the bins, at or above 4
constexpr int first_seed = 2024;

// hits[i] = 1 when (x[i], y[i]) lies inside the unit quarter circle, else 0.
VORCU_KERNEL void inside_circle_kf(const float* x, const float* y, int* hits, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) hits[i] = x[i] * x[i] + y[i] * y[i] <= 1.0f ? 1 : 0;
}

// Adds each value to its bin of histogram (histogram_size counts): each block counts in
// shared memory first, so that the device-wide counters see one addition per bin and block.
VORCU_KERNEL void histogram_kf(const float* values, int n, int* histogram) {
  __shared__ int block_counts[histogram_size];
  for (int b = threadIdx.x; b < histogram_size; b += blockDim.x) block_counts[b] = 0;
  __syncthreads();
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) {
    const float v = values[i];
    int bin = v < -4.0f ? 0 : v >= 4.0f ? bins + 1 : 1 + static_cast<int>((v + 4.0f) / bin_width);
    if (bin > bins && v < 4.0f) bin = bins;  // a value just below 4 whose quotient rounded up to bins
    atomicAdd(&block_counts[bin], 1);
  }
  __syncthreads();
  for (int b = threadIdx.x; b < histogram_size; b += blockDim.x) atomicAdd(&histogram[b], block_counts[b]);
}

// What a run of rounds counts: points inside the quarter circle and the histogram, which
// lives in device memory.
struct tally {
  long long inside = 0;
  int* device_histogram = nullptr;
};

// The three fills of one round, all from `seed`, which each advances. A fill of one
// element advances it exactly as a full fill does.
void fill_round(float* x, float* y, float* z, int n, int* seed) {
  dudezoz::dbuff_rand_dpr32(x, n, seed, dudezoz::vorcu_defnblocks, dudezoz::vorcu_defnthreads);
  dudezoz::dbuff_rand_dpr32(y, n, seed, dudezoz::vorcu_defnblocks, dudezoz::vorcu_defnthreads);
  dudezoz::dbuff_rand_dpr32n(z, n, seed, dudezoz::vorcu_defnblocks, dudezoz::vorcu_defnthreads);
}

// Rounds [first, last) of the run on this process's device; false when the device failed.
bool run_rounds(int first, int last, tally& t) {
  const int n = points_per_round;
  const int threads = 256;
  const int blocks = (n + threads - 1) / threads;
  float *x = nullptr, *y = nullptr, *z = nullptr;
  int* hits = nullptr;
  const bool allocated = cudaMalloc(&x, n * sizeof(float)) == cudaSuccess &&
                         cudaMalloc(&y, n * sizeof(float)) == cudaSuccess &&
                         cudaMalloc(&z, n * sizeof(float)) == cudaSuccess &&
                         cudaMalloc(&hits, n * sizeof(int)) == cudaSuccess &&
                         cudaMalloc(&t.device_histogram, histogram_size * sizeof(int)) == cudaSuccess;
  if (allocated) {
    dudezoz::dbuff_setall(t.device_histogram, histogram_size, 0);
    int seed = first_seed;
    for (int round = 0; round < first; ++round) fill_round(x, y, z, 1, &seed);  // only the seed moves
    for (int round = first; round < last; ++round) {
      fill_round(x, y, z, n, &seed);
      dudezoz::vorcu_launch(inside_circle_kf, blocks, threads, x, y, hits, n);
      t.inside += dudezoz::dbuff_sum(hits, n);  // an int sum: exact
      dudezoz::vorcu_launch(histogram_kf, blocks, threads, z, n, t.device_histogram);
    }
  }
  cudaFree(x);
  cudaFree(y);
  cudaFree(z);
  cudaFree(hits);
  return dudezoz::cuda_errortrap("mpi_monte_carlo") == 0 && allocated;
}

// Whether MPI may be handed device pointers: always on the host backend, whose device
// memory is host memory; on the CUDA backend only where MPI is CUDA-aware.
bool mpi_takes_device_pointers() {
#if defined(RUDURAVU3_HOST_BACKEND)
  return true;
#elif defined(MPIX_CUDA_AWARE_SUPPORT) && MPIX_CUDA_AWARE_SUPPORT
  return MPIX_Query_cuda_support() == 1;
#else
  return false;
#endif
}

// Sums the device histogram over all ranks, in place: directly where MPI takes device
// pointers, otherwise through a host copy.
bool allreduce_device_histogram(int* device_histogram) {
  if (mpi_takes_device_pointers()) {
    return MPI_Allreduce(MPI_IN_PLACE, device_histogram, histogram_size, MPI_INT, MPI_SUM, MPI_COMM_WORLD) ==
           MPI_SUCCESS;
  }
  int staged[histogram_size];
  return cudaMemcpy(staged, device_histogram, sizeof staged, cudaMemcpyDeviceToHost) == cudaSuccess &&
         MPI_Allreduce(MPI_IN_PLACE, staged, histogram_size, MPI_INT, MPI_SUM, MPI_COMM_WORLD) == MPI_SUCCESS &&
         cudaMemcpy(device_histogram, staged, sizeof staged, cudaMemcpyHostToDevice) == cudaSuccess;
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int rank = 0, ranks = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &ranks);

  // Rank r's share of the rounds, contiguous and as even as the count allows.
  const int first = static_cast<int>(static_cast<long long>(rounds) * rank / ranks);
  const int last = static_cast<int>(static_cast<long long>(rounds) * (rank + 1) / ranks);
  tally mine;
  int ok = run_rounds(first, last, mine) ? 1 : 0;
  MPI_Allreduce(MPI_IN_PLACE, &ok, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  long long inside = 0;
  int histogram[histogram_size] = {};
  if (ok) {
    MPI_Allreduce(&mine.inside, &inside, 1, MPI_LONG_LONG, MPI_SUM, MPI_COMM_WORLD);
    ok = allreduce_device_histogram(mine.device_histogram) &&
         cudaMemcpy(histogram, mine.device_histogram, sizeof histogram, cudaMemcpyDeviceToHost) == cudaSuccess;
  }
  cudaFree(mine.device_histogram);

  int status = ok ? 0 : 1;
  if (rank == 0 && ok) {
    // The same run in this process alone: every count must be the same.
    tally alone;
    int alone_histogram[histogram_size] = {};
    const bool alone_ok = run_rounds(0, rounds, alone) &&
                          cudaMemcpy(alone_histogram, alone.device_histogram, sizeof alone_histogram,
                                     cudaMemcpyDeviceToHost) == cudaSuccess;
    cudaFree(alone.device_histogram);
    const bool same = alone_ok && alone.inside == inside && std::memcmp(alone_histogram, histogram, sizeof histogram) == 0;

    const double n = static_cast<double>(rounds) * points_per_round;
    const double pi_estimate = 4.0 * static_cast<double>(inside) / n;
    const double p = dudezoz::pi / 4.0;
    const double pi_z = (pi_estimate - dudezoz::pi) / (4.0 * std::sqrt(p * (1.0 - p) / n));
    long long counted = 0;
    for (int count : histogram) counted += count;
    // The central bins' share against the normal law's P(-0.5 <= Z < 0.5).
    const double central = (histogram[1 + bins / 2 - 1] + histogram[1 + bins / 2]) / n;
    const double central_expected = std::erf(0.5 / std::sqrt(2.0));
    const double central_z = (central - central_expected) / std::sqrt(central_expected * (1 - central_expected) / n);
    std::printf("%d ranks, %d rounds of %d points\n", ranks, rounds, points_per_round);
    std::printf("inside the quarter circle: %lld, pi ~ %.9f (%+.2f sigma)\n", inside, pi_estimate, pi_z);
    std::printf("normal variates in [-0.5, 0.5): %d of %lld (%+.2f sigma)\n",
                histogram[1 + bins / 2 - 1] + histogram[1 + bins / 2], counted, central_z);
    std::printf("the same counts as one process alone: %s\n", same ? "yes" : "NO");
    // Five standard errors: a sound generator fails this about once in two million runs.
    status = same && counted == static_cast<long long>(n) && std::fabs(pi_z) < 5 && std::fabs(central_z) < 5 ? 0 : 1;
  } else if (rank == 0) {
    std::printf("mpi_monte_carlo: the device failed on a rank\n");
  }
  MPI_Bcast(&status, 1, MPI_INT, 0, MPI_COMM_WORLD);
  MPI_Finalize();
  return status;
}
