// SPDX-License-Identifier: Apache-2.0
// The plain OpenMP loops of bench_kernels (kernel_loops.hpp).

#include "kernel_loops.hpp"

#include <omp.h>

namespace bench {

// Six independent CPU kernels, each opening its own parallel region with the caller's thread count
// and keeping no state between calls. Threads write separate elements, rows or tiles. The
// histogram differs: it merges private counts into shared bins.
void saxpy_loop(int threads, int n, float a, const float* x, float* y) {
#pragma omp parallel for schedule(static) num_threads(threads)
  for (int i = 0; i < n; ++i) y[i] = a * x[i] + y[i];
}

void matmul_loop(int threads, int n, const float* a, const float* b, float* c) {
  // Row by row, the inner loop over j vectorised; each c[i][j] still sums k in order.
#pragma omp parallel for schedule(static) num_threads(threads)
  for (int i = 0; i < n; ++i) {
    float* ci = c + static_cast<long>(i) * n;
    for (int j = 0; j < n; ++j) ci[j] = 0.0f;
    for (int k = 0; k < n; ++k) {
      const float aik = a[static_cast<long>(i) * n + k];
      const float* bk = b + static_cast<long>(k) * n;
      for (int j = 0; j < n; ++j) ci[j] += aik * bk[j];
    }
  }
}

void block_sums_loop(int threads, int n, int run, const float* in, float* sums) {
  // Rounds up so a partial run counts: n = 10 and run = 4 give 13 / 4 = 3 runs, the last clipped
  // to [8, 10).
  const int runs = (n + run - 1) / run;
#pragma omp parallel for schedule(static) num_threads(threads)
  for (int r = 0; r < runs; ++r) {
    const int end = (r + 1) * run < n ? (r + 1) * run : n;
    float s = 0.0f;
#pragma omp simd reduction(+ : s)
    for (int i = r * run; i < end; ++i) s += in[i];
    sums[r] = s;
  }
}

void histogram_loop(int threads, int n, const unsigned char* data, unsigned* bins) {
#pragma omp parallel num_threads(threads)
  {
    // Private counts keep atomics out of the per-byte loop; nowait is sound because each thread
    // then merges only its own finished counts.
    unsigned local[256] = {};
#pragma omp for schedule(static) nowait
    for (int i = 0; i < n; ++i) ++local[data[i]];
    for (int v = 0; v < 256; ++v) {
#pragma omp atomic
      bins[v] += local[v];
    }
  }
}

void transpose_loop(int threads, int n, const float* in, float* out) {
#pragma omp parallel for collapse(2) schedule(static) num_threads(threads)
  // Tiles are never clipped, so n must be a multiple of 32.
  for (int bi = 0; bi < n; bi += 32)
    for (int bj = 0; bj < n; bj += 32)
      for (int i = bi; i < bi + 32; ++i)
        for (int j = bj; j < bj + 32; ++j) out[static_cast<long>(j) * n + i] = in[static_cast<long>(i) * n + j];
}

void mandelbrot_loop(int threads, int width, int height, int max_iterations, int* image) {
#pragma omp parallel for schedule(dynamic) num_threads(threads)
  // Rows differ in cost, as pixels that never escape take max_iterations steps, so dynamic
  // scheduling evens out the load.
  for (int py = 0; py < height; ++py)
    for (int px = 0; px < width; ++px) image[py * width + px] = escape_time(px, py, width, height, max_iterations);
}

}  // namespace bench
