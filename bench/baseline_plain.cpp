// SPDX-License-Identifier: Apache-2.0
// Plain OpenMP passes with the same number of CPU threads: each thread fills, reads or
// draws its own contiguous chunk of the buffer.
#include <omp.h>

#include "baselines.hpp"

namespace {

void fill(float* b, long long n) {
#pragma omp parallel for simd schedule(static)
  for (long long i = 0; i < n; ++i) b[i] = 1.5f;
}

void sum(float* b, long long n) {
  float s = 0.0f;
#pragma omp parallel for simd schedule(static) reduction(+ : s)
  for (long long i = 0; i < n; ++i) s += b[i];
  bench::keep(s);
}

void minmax(float* b, long long n) {
  float mx = b[0], mn = b[0];
#pragma omp parallel for simd schedule(static) reduction(max : mx) reduction(min : mn)
  for (long long i = 0; i < n; ++i) {
    mx = b[i] > mx ? b[i] : mx;
    mn = b[i] < mn ? b[i] : mn;
  }
  bench::keep(mx - mn);
}

// Each CPU thread runs one generator over its contiguous chunk.
template <float (*draw)(int&)>
void chunked_draws(float* b, long long n) {
#pragma omp parallel
  {
    const long long w = omp_get_thread_num(), nw = omp_get_num_threads();
    int s = static_cast<int>(w) * 7919 + 1;
    for (long long i = n * w / nw, end = n * (w + 1) / nw; i < end; ++i) b[i] = draw(s);
  }
}

const bench::enrol plain{
    {"setall", "plain parallel fill", 1.25, false, fill},
    {"sum", "plain parallel read-and-sum", 1.25, false, sum},
    {"minmax", "plain parallel min/max pass", 1.25, false, minmax},
    {"rand_dpr32", "plain parallel LCG, chunks", 1.25, false, chunked_draws<bench::dpr32_uniform>},
    {"rand_dpr32n", "plain parallel LCG normal, chunks", 0, false, chunked_draws<bench::dpr32_normal>},
};

}  // namespace
