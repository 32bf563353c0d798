// SPDX-License-Identifier: Apache-2.0
// This machine's memory limits, measured by the benchmark itself: how fast the current
// OpenMP threads can only write, and only read, a buffer. The buffer operations are
// judged by their ratio to these times. Each kernel is plain vectorised code compiled
// for the best instruction set the CPU has, each thread working on its own contiguous
// chunk; the limit of an access type is the fastest of its kernels.
#include <omp.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "baselines.hpp"

namespace {

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define BENCH_BEST_ISA __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define BENCH_BEST_ISA
#endif

// Runs chunk(first, last) for each OpenMP thread's contiguous share of [0, n).
template <class Chunk>
void per_thread(long long n, const Chunk& chunk) {
#pragma omp parallel
  {
    const long long w = omp_get_thread_num(), nw = omp_get_num_threads();
    chunk(n * w / nw, n * (w + 1) / nw);
  }
}

// Ordinary stores, the chunk split into four runs written side by side: several
// streams in flight per thread, as the library's streaming loop has.
constexpr long long streams = 4;

BENCH_BEST_ISA void write_streams(float* b, long long n) {
  const long long run = n / streams;
  for (long long i = 0; i < run; ++i) {
#pragma GCC unroll 4
    for (long long s = 0; s < streams; ++s) b[s * run + i] = 1.5f;
  }
  for (long long i = streams * run; i < n; ++i) b[i] = 1.5f;
}

// Non-temporal stores, which write whole cache lines to memory without first reading
// them. 16-byte stores suffice: memory, not the store port, is the limit.
void write_nontemporal(float* b, long long n) {
#if defined(__x86_64__)
  long long i = 0;
  for (; i < n && reinterpret_cast<unsigned long long>(b + i) % 16 != 0; ++i) b[i] = 1.5f;
  const __m128 v = _mm_set1_ps(1.5f);
  for (; i + 4 <= n; i += 4) _mm_stream_ps(b + i, v);
  for (; i < n; ++i) b[i] = 1.5f;
  _mm_sfence();
#else
  for (long long i = 0; i < n; ++i) b[i] = 1.5f;
#endif
}

// One read stream per thread, or several side by side; the sum keeps the reads alive.
BENCH_BEST_ISA float read_sum(const float* b, long long n) {
  float s = 0.0f;
#pragma omp simd reduction(+ : s)
  for (long long i = 0; i < n; ++i) s += b[i];
  return s;
}

BENCH_BEST_ISA float read_streams(const float* b, long long n) {
  const long long run = n / streams;
  float s = 0.0f;
#pragma omp simd reduction(+ : s)
  for (long long i = 0; i < run; ++i) s += (b[i] + b[run + i]) + (b[2 * run + i] + b[3 * run + i]);
  for (long long i = streams * run; i < n; ++i) s += b[i];
  return s;
}

void write_limit_streams(float* b, long long n) {
  per_thread(n, [b](long long first, long long last) { write_streams(b + first, last - first); });
}
void write_limit_nontemporal(float* b, long long n) {
  per_thread(n, [b](long long first, long long last) { write_nontemporal(b + first, last - first); });
}
template <float (*read)(const float*, long long)>
void read_limit(float* b, long long n) {
  float total = 0.0f;
#pragma omp parallel reduction(+ : total)
  {
    const long long w = omp_get_thread_num(), nw = omp_get_num_threads();
    const long long first = n * w / nw, last = n * (w + 1) / nw;
    total += read(b + first, last - first);
  }
  bench::keep(total);
}

}  // namespace

const std::vector<bench::limit>& bench::machine_limits() {
  static const std::vector<limit> all{
      {access::write, "write limit: stores, 4 streams/thread", write_limit_streams},
      {access::write, "write limit: non-temporal stores", write_limit_nontemporal},
      {access::read, "read limit: sum, 1 stream/thread", read_limit<read_sum>},
      {access::read, "read limit: sum, 4 streams/thread", read_limit<read_streams>},
  };
  return all;
}
