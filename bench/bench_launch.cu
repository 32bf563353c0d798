// SPDX-License-Identifier: Apache-2.0
// Launch overhead of an empty kernel (1 x 1 and 256 x 512), each against a baseline run
// side by side in this process: a direct call of the same function for 1 x 1, and a
// plain OpenMP loop over the same 131072 calls for 256 x 512.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <ruduravu3/ruduravu3.hpp>

#include "timing.hpp"

namespace {

VORCU_KERNEL void empty_kf() {}

// Median over `rounds` of the mean time per call of `fn`, in nanoseconds.
template <class F>
double median_ns(F&& fn, int calls, int rounds = 21) {
  std::vector<double> t;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) fn();
    auto t1 = std::chrono::steady_clock::now();
    t.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / calls);
  }
  return bench::median(t);
}

void report(const char* what, double ns, const char* baseline, double base_ns) {
  std::printf("%-34s %12.1f ns   %-34s %12.1f ns   ratio %6.2f\n", what, ns, baseline, base_ns, ns / base_ns);
}

}  // namespace

int main() {
  void (*volatile direct)() = empty_kf;  // volatile: keep the baseline call from being optimised away
  report("launch 1x1 empty kernel", median_ns([] { dudezoz::vorcu_launch(empty_kf, 1, 1); }, 20000),
         "direct call", median_ns([&] { direct(); }, 20000));
  report("launch 256x512 empty kernel", median_ns([] { dudezoz::vorcu_launch(empty_kf, 256, 512); }, 200),
         "omp loop of 131072 calls", median_ns([&] {
#pragma omp parallel for schedule(static)
           for (int t = 0; t < 256 * 512; ++t) direct();
         }, 200));
  return cudaGetLastError() == cudaSuccess ? 0 : 1;
}
