// SPDX-License-Identifier: Apache-2.0
#pragma once
// The plain OpenMP loops that bench_kernels sets against its kernels: the same work, written
// as a CPU programmer would, in a unit of their own compiled by g++ (-O3 -march=native).

namespace bench {

/// The escape time of pixel (px, py) of a width x height view of the Mandelbrot set.
inline int escape_time(int px, int py, int width, int height, int max_iterations) {
  const float cx = -2.0f + 2.6f * static_cast<float>(px) / width, cy = -1.0f + 2.0f * static_cast<float>(py) / height;
  float x = 0.0f, y = 0.0f;
  int k = 0;
  for (; k < max_iterations && x * x + y * y <= 4.0f; ++k) {
    const float xt = x * x - y * y + cx;
    y = 2.0f * x * y + cy;
    x = xt;
  }
  return k;
}

/// y = a x + y over n floats.
void saxpy_loop(int threads, int n, float a, const float* x, float* y);
/// c = a b for n x n matrices, each c[i][j] summed over k in increasing order.
void matmul_loop(int threads, int n, const float* a, const float* b, float* c);
/// sums[k] = the sum of the k-th run of `run` floats of `in` (n floats, the last run shorter).
void block_sums_loop(int threads, int n, int run, const float* in, float* sums);
/// bins[v] += how many of the n bytes of `data` are v (256 bins).
void histogram_loop(int threads, int n, const unsigned char* data, unsigned* bins);
/// out = the transpose of the n x n matrix `in`, in 32 x 32 tiles.
void transpose_loop(int threads, int n, const float* in, float* out);
/// image[py * width + px] = escape_time of every pixel, rows dealt out dynamically.
void mandelbrot_loop(int threads, int width, int height, int max_iterations, int* image);

}  // namespace bench
