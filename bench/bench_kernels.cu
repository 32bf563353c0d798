// SPDX-License-Identifier: Apache-2.0
// Kernels as CUDA programmers write them, launched through the host backend, against
// plain OpenMP loops doing the same arithmetic, run side by side in this process at 2
// CPU threads and at all cores: an element-wise kernel (saxpy), a kernel with barriers
// (a tiled matrix product, and the cost of one barrier per thread), an uneven kernel
// (Mandelbrot rows, against dynamic scheduling), and what a 1 x 1 launch costs. The two
// contenders of a line are timed in interleaved rounds, so that a slow spell of the
// machine hits both alike; each line gives their medians and the ratio of the kernel's
// median to the loop's, with its target.

#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <hostcuda/control.hpp>
#include <ruduravu3/vorcu_runtime.hpp>

#include "timing.hpp"

namespace {

using bench::median;
using bench::milliseconds;

// Times `kernel` and `loop` in `rounds` interleaved rounds after one warm-up each and
// prints their medians and ratio.
void compare(const char* what, const std::function<void()>& kernel, const char* baseline,
             const std::function<void()>& loop, int rounds, double target) {
  kernel();
  loop();
  std::vector<double> tk, tl;
  for (int r = 0; r < rounds; ++r) {
    tk.push_back(milliseconds(kernel));
    tl.push_back(milliseconds(loop));
  }
  const double k = median(tk), l = median(tl);
  std::printf("  %-34s %9.2f ms   %-30s %9.2f ms   ratio %5.2f (target %.2f)\n", what, k, baseline, l, k / l, target);
}

template <class T>
T* device_copy(const std::vector<T>& v) {
  T* p = nullptr;
  cudaMalloc(&p, v.size() * sizeof(T));
  cudaMemcpy(p, v.data(), v.size() * sizeof(T), cudaMemcpyHostToDevice);
  return p;
}

// ---- element-wise: saxpy

__global__ void saxpy_kf(int n, float a, const float* x, float* y) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) y[i] = a * x[i] + y[i];
}

void bench_saxpy(int threads) {
  const int n = 25000000;
  float* x = device_copy(std::vector<float>(n, 1.0f));
  float* y = device_copy(std::vector<float>(n, 2.0f));
  const auto loop = [&] {
#pragma omp parallel for schedule(static) num_threads(threads)
    for (int i = 0; i < n; ++i) y[i] = 0.5f * x[i] + y[i];
  };
  compare(
      "saxpy 25M floats, vorcu_launch", [&] { dudezoz::vorcu_launch(saxpy_kf, (n + 255) / 256, 256, n, 0.5f, x, y); },
      "OpenMP loop", loop, 15, 2.0);
  compare(
      "saxpy, vorcu_launch<saxpy_kf>", [&] { dudezoz::vorcu_launch<saxpy_kf>((n + 255) / 256, 256, n, 0.5f, x, y); },
      "OpenMP loop", loop, 15, 2.0);
  cudaFree(x);
  cudaFree(y);
}

// ---- barriers: tiled matrix product, and a barrier alone

constexpr int tile = 16;

__global__ void matmul_tiled_kf(const float* a, const float* b, float* c, int n) {
  __shared__ float ta[tile][tile];
  __shared__ float tb[tile][tile];
  const int tx = threadIdx.x, ty = threadIdx.y;
  const int row = blockIdx.y * tile + ty, col = blockIdx.x * tile + tx;
  float sum = 0.0f;
  for (int t0 = 0; t0 < n; t0 += tile) {
    ta[ty][tx] = a[row * n + t0 + tx];
    tb[ty][tx] = b[(t0 + ty) * n + col];
    __syncthreads();
    for (int k = 0; k < tile; ++k) sum += ta[ty][k] * tb[k][tx];
    __syncthreads();
  }
  c[row * n + col] = sum;
}

__global__ void barriers_kf(int count, int* sink) {
  int passed = 0;
  for (int k = 0; k < count; ++k) {
    __syncthreads();
    ++passed;
  }
  if (passed != count) *sink = passed;
}

__global__ void shuffles_kf(int count, int* sink) {
  int v = static_cast<int>(threadIdx.x);
  for (int k = 0; k < count; ++k) v += __shfl_xor_sync(0xffffffffu, v, 1);
  if (v == -1) *sink = v;
}

// Worker time per thread and operation of launch(blocks, block, count), whose kernel
// does `count` operations per thread on 512 blocks of `block` threads: median of 7.
template <class Launch>
double ns_per_thread_operation(int threads, int block, int count, const Launch& launch) {
  const int blocks = 512;
  std::vector<double> t;
  for (int r = 0; r < 7; ++r) t.push_back(milliseconds([&] { launch(blocks, block, count); }));
  return median(t) * 1e6 * threads / (static_cast<double>(blocks) * block * count);
}

void bench_barriers(int threads, const char* command) {
  const int n = 1024;
  std::vector<float> ha(n * n), hb(n * n);
  for (int i = 0; i < n * n; ++i) {
    ha[i] = static_cast<float>(i % 13) * 0.25f;
    hb[i] = static_cast<float>(i % 7) * 0.5f;
  }
  float* a = device_copy(ha);
  float* b = device_copy(hb);
  float* c = device_copy(std::vector<float>(n * n, 0.0f));
  std::vector<float> plain(n * n);
  compare(
      "tiled 16x16 matmul n=1024", [&] { dudezoz::vorcu_launch(matmul_tiled_kf, dim3(n / tile, n / tile), dim3(tile, tile), a, b, c, n); },
      "OpenMP loop, same dot products",
      [&] {
#pragma omp parallel for schedule(static) num_threads(threads)
        for (int i = 0; i < n; ++i)
          for (int j = 0; j < n; ++j) {
            float sum = 0.0f;
            for (int k = 0; k < n; ++k) sum += ha[i * n + k] * hb[k * n + j];
            plain[i * n + j] = sum;
          }
      },
      3, 10.0);
  std::vector<float> hc(n * n);
  cudaMemcpy(hc.data(), c, n * n * sizeof(float), cudaMemcpyDeviceToHost);
  if (hc != plain) std::printf("  the kernel's product differs from the loop's\n");

  // One barrier or shuffle per thread: worker time per thread and operation. A warp's
  // shuffle should cost what a barrier of 32 threads does, whatever the block's size.
  int* sink = device_copy(std::vector<int>(1, 0));
  const int count = 64;
  const double barrier256 = ns_per_thread_operation(threads, 256, count, [&](int nb, int b, int k) {
    dudezoz::vorcu_launch(barriers_kf, nb, b, k, sink);
  });
  const double barrier32 = ns_per_thread_operation(threads, 32, count, [&](int nb, int b, int k) {
    dudezoz::vorcu_launch(barriers_kf, nb, b, k, sink);
  });
  const double shuffle256 = ns_per_thread_operation(threads, 256, count, [&](int nb, int b, int k) {
    dudezoz::vorcu_launch(shuffles_kf, nb, b, k, sink);
  });
  std::printf("  %-34s %9.2f ns per thread and barrier (target 10)   [%s]\n", "__syncthreads, 256-thread blocks",
              barrier256, command);
  std::printf("  %-34s %9.2f ns per thread and barrier   [%s]\n", "__syncthreads, 32-thread blocks", barrier32, command);
  std::printf("  %-34s %9.2f ns per thread and shuffle (target %.2f: the 32-thread barrier)   [%s]\n",
              "__shfl_xor_sync, 256-thread blocks", shuffle256, barrier32, command);
  cudaFree(a);
  cudaFree(b);
  cudaFree(c);
  cudaFree(sink);
}

// ---- launch overhead: a 1 x 1 launch of an empty kernel

__global__ void empty_kf() {}

void bench_launch_overhead(const char* command) {
  const int calls = 20000;
  std::vector<double> t;
  for (int r = 0; r < 21; ++r)
    t.push_back(milliseconds([&] {
      for (int i = 0; i < calls; ++i) dudezoz::vorcu_launch(empty_kf, 1, 1);
    }));
  std::printf("  %-34s %9.1f ns per launch (target 60)   [%s]\n", "1x1 launch of an empty kernel",
              median(t) * 1e6 / calls, command);
}

// ---- uneven blocks: Mandelbrot rows

constexpr int width = 1536, height = 1024, max_iterations = 512;

__host__ __device__ inline int escape_time(int px, int py) {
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

__global__ void mandelbrot_rows_kf(int* image) {
  for (int px = threadIdx.x; px < width; px += blockDim.x) image[blockIdx.x * width + px] = escape_time(px, blockIdx.x);
}

void bench_mandelbrot(int threads) {
  int* image = device_copy(std::vector<int>(width * height, 0));
  std::vector<int> plain(width * height);
  compare(
      "Mandelbrot, a block per row", [&] { dudezoz::vorcu_launch(mandelbrot_rows_kf, height, 128, image); },
      "OpenMP loop, dynamic schedule",
      [&] {
#pragma omp parallel for schedule(dynamic) num_threads(threads)
        for (int py = 0; py < height; ++py)
          for (int px = 0; px < width; ++px) plain[py * width + px] = escape_time(px, py);
      },
      9, 1.25);
  std::vector<int> hi(width * height);
  cudaMemcpy(hi.data(), image, hi.size() * sizeof(int), cudaMemcpyDeviceToHost);
  if (hi != plain) std::printf("  the kernel's image differs from the loop's\n");
  cudaFree(image);
}

}  // namespace

int main(int, char** argv) {
  const char* command = argv[0];
  const int cores = omp_get_num_procs();
  for (int threads : {2, cores}) {
    hostcuda::set_worker_count(threads);
    std::printf("%d CPU threads\n", threads);
    bench_saxpy(threads);
    bench_barriers(threads, command);
    bench_launch_overhead(command);
    bench_mandelbrot(threads);
  }
  return cudaGetLastError() == cudaSuccess ? 0 : 1;
}
