// SPDX-License-Identifier: Apache-2.0
// Device memory of the host backend against the C++ heap run side by side in this
// process: cudaMalloc/cudaFree pairs of several sizes up to 100 MB against aligned
// operator new and delete (the same request the heap would get), a million small
// allocations, and the first fill of a fresh 100 MB buffer against a fill of the same
// buffer once warm, on two workers and on every core. cudaMalloc backs a fresh large
// buffer with memory, as a GPU's does, so the first fill takes no page faults: the
// cudaMalloc of a fresh 100 MB buffer is timed apart and set against the warm fill too.
// A freed one keeps its pages for the next cudaMalloc of its size, which the pairs show.
// Contenders are timed in interleaved rounds and each line gives medians and ratios.

#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

#include <hostcuda/control.hpp>
#include <ruduravu3/ruduravu3.hpp>

#include "timing.hpp"

namespace {

using bench::median;
using bench::milliseconds;

constexpr int rounds = 15;

void report(const char* what, double ms, const char* baseline, double base_ms, const char* unit, double scale) {
  std::printf("%-36s %10.1f %s   %-36s %10.1f %s   ratio %5.2f\n", what, ms * scale, unit, baseline,
              base_ms * scale, unit, ms / base_ms);
}

// Allocates and frees `count` buffers of `size` bytes per round, keeping `live` of
// them alive at a time as a program with a working set does.
void pairs(std::size_t size, int count, int live) {
  std::vector<double> lib, heap;
  std::vector<void*> held(live, nullptr);
  for (int r = 0; r < rounds; ++r) {
    lib.push_back(milliseconds([&] {
      for (int i = 0; i < count; ++i) {
        void*& slot = held[i % live];
        cudaFree(slot);
        cudaMalloc(&slot, size);
      }
      for (void*& p : held) cudaFree(p), p = nullptr;
    }));
    heap.push_back(milliseconds([&] {
      for (int i = 0; i < count; ++i) {
        void*& slot = held[i % live];
        if (slot != nullptr) ::operator delete(slot, std::align_val_t(256));
        slot = ::operator new(size, std::align_val_t(256));
      }
      for (void*& p : held) ::operator delete(p, std::align_val_t(256)), p = nullptr;
    }));
  }
  char what[64];
  std::snprintf(what, sizeof what, "cudaMalloc/cudaFree %zu B", size);
  report(what, median(lib), "aligned new/delete", median(heap), "ns", 1e6 / count);
}

void many_small() {
  constexpr int count = 1000000;
  std::vector<void*> p(count, nullptr);
  std::vector<double> lib, heap;
  int failed = 0;
  for (int r = 0; r < 5; ++r) {
    lib.push_back(milliseconds([&] {
      for (void*& q : p) failed += cudaMalloc(&q, 64) != cudaSuccess;
      for (void* q : p) cudaFree(q);
    }));
    heap.push_back(milliseconds([&] {
      for (void*& q : p) q = ::operator new(64, std::align_val_t(256));
      for (void* q : p) ::operator delete(q, std::align_val_t(256));
    }));
  }
  report("a million 64 B cudaMalloc then free", median(lib), "aligned new/delete", median(heap), "ms", 1);
  std::printf("  failed allocations: %d\n", failed);
}

// `workers`: 0 for one per core.
void first_touch(int workers) {
  constexpr int n = 25000000;  // 100 MB of floats
  hostcuda::set_worker_count(workers);
  std::vector<double> allocate, fresh, warm;
  for (int r = 0; r < rounds; ++r) {
    float* d = nullptr;
    allocate.push_back(milliseconds([&] { cudaMalloc(&d, n * sizeof(float)); }));
    fresh.push_back(milliseconds([&] { dudezoz::dbuff_setall(d, n, 1.0f); }));
    warm.push_back(milliseconds([&] { dudezoz::dbuff_setall(d, n, 2.0f); }));
    cudaFree(d);
    // The freed buffer's pages go back to the system, so that the next round's are fresh.
    hostcuda::reset();
    hostcuda::set_worker_count(workers);
  }
  std::printf("on %d workers:\n", hostcuda::worker_count());
  report("  first fill of a fresh 100 MB buffer", median(fresh), "fill of the same buffer warm", median(warm),
         "ms", 1);
  report("  cudaMalloc of a fresh 100 MB buffer", median(allocate), "fill of the same buffer warm", median(warm),
         "us", 1e3);
}

}  // namespace

int main() {
  for (std::size_t size : {64, 4096, 65536, 1 << 20}) pairs(size, 20000, 16);
  pairs(100000000, 200, 4);  // a working set of 400 MB, within what freed buffers may keep
  many_small();
  first_touch(2);
  first_touch(0);
  return cudaGetLastError() == cudaSuccess ? 0 : 1;
}
