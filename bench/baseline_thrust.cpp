// SPDX-License-Identifier: Apache-2.0
// Thrust's OpenMP system on the raw buffer: fill, reduce, minmax_element, and tabulate
// with a per-index dpr32 generator for the random fills.
#include <thrust/extrema.h>
#include <thrust/fill.h>
#include <thrust/reduce.h>
#include <thrust/system/omp/execution_policy.h>
#include <thrust/tabulate.h>

#include "baselines.hpp"

namespace {

// Enrols five Thrust passes under the benchmark's operation names, each treating the raw buffer as
// the range [b, b + n); the two reductions pass their result to bench::keep.
void fill(float* b, long long n) { thrust::fill(thrust::omp::par, b, b + n, 1.5f); }

void sum(float* b, long long n) { bench::keep(thrust::reduce(thrust::omp::par, b, b + n, 0.0f)); }

void minmax(float* b, long long n) {
  auto mm = thrust::minmax_element(thrust::omp::par, b, b + n);
  // The pair holds iterators, minimum first, so both are dereferenced and n must be at least 1.
  bench::keep(*mm.second - *mm.first);
}

void uniform(float* b, long long n) {
  // Tabulate passes the element's index, so a draw depends on i alone, whatever the thread count:
  // i = 0 starts from state 0, steps to 1 and yields 2^-29.
  thrust::tabulate(thrust::omp::par, b, b + n, [](long long i) {
    int s = bench::index_state(i);
    return bench::dpr32_uniform(s);
  });
}

void normal(float* b, long long n) {
  thrust::tabulate(thrust::omp::par, b, b + n, [](long long i) {
    int s = bench::index_state(i);
    return bench::dpr32_normal(s);
  });
}

const bench::enrol thrust_omp{
    {"setall", "thrust::fill (OpenMP)", 1.0, false, fill},
    {"sum", "thrust::reduce (OpenMP)", 1.0, false, sum},
    {"minmax", "thrust::minmax_element (OpenMP)", 1.0, false, minmax},
    {"rand_dpr32", "thrust::tabulate uniform (OpenMP)", 1.0, false, uniform},
    {"rand_dpr32n", "thrust::tabulate normal (OpenMP)", 1.0, false, normal},
};

}  // namespace
