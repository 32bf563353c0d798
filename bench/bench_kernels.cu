// SPDX-License-Identifier: Apache-2.0
// Kernels as CUDA programmers write them, launched through the host backend, against
// plain OpenMP loops doing the same work (kernel_loops.cpp, compiled by g++ with -O3
// -march=native), run side by side in this process at 2 CPU threads and at all cores: an
// element-wise kernel (saxpy), kernels with barriers (a tiled matrix product, a block
// reduction with shuffles, a histogram in shared memory, a transpose through shared memory;
// each both fissioned and on fibers) with the cost of one barrier per thread on fibers, an
// uneven kernel (Mandelbrot rows, against dynamic scheduling), and what a 1 x 1 launch
// costs. The contenders of a line are timed in interleaved rounds, so that a slow spell of
// the machine hits them alike; each line gives their medians and the ratio of the kernel's
// median to the loop's, with its target.

#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <hostcuda/control.hpp>
#include <ruduravu3/vorcu_runtime.hpp>

#include "kernel_loops.hpp"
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

// The same for a kernel with barriers, run fissioned and on fibers in each round: one line
// with both ratios, the fissioned one against its target.
void compare_paths(const char* what, const std::function<void()>& kernel, const char* baseline,
                   const std::function<void()>& loop, int rounds, double target) {
  std::vector<double> tf, tb, tl;
  for (int r = -1; r < rounds; ++r) {  // round -1 warms each up
    hostcuda::set_fission(true);
    const double f = milliseconds(kernel);
    hostcuda::set_fission(false);
    const double b = milliseconds(kernel);
    const double l = milliseconds(loop);
    if (r < 0) continue;
    tf.push_back(f);
    tb.push_back(b);
    tl.push_back(l);
  }
  hostcuda::set_fission(true);
  const double f = median(tf), b = median(tb), l = median(tl);
  std::printf("  %-34s fission %8.2f ms ratio %5.2f (target %.2f)   fibers %8.2f ms ratio %5.2f   %-22s %8.2f ms\n",
              what, f, f / l, target, b, b / l, baseline, l);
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
  const auto loop = [&] { bench::saxpy_loop(threads, n, 0.5f, x, y); };
  compare(
      "saxpy 25M floats, vorcu_launch", [&] { dudezoz::vorcu_launch(saxpy_kf, (n + 255) / 256, 256, n, 0.5f, x, y); },
      "OpenMP loop", loop, 15, 2.0);
  compare(
      "saxpy, vorcu_launch<saxpy_kf>", [&] { dudezoz::vorcu_launch<saxpy_kf>((n + 255) / 256, 256, n, 0.5f, x, y); },
      "OpenMP loop", loop, 15, 2.0);
  compare(
      "saxpy, <<< >>>", [&] { saxpy_kf<<<(n + 255) / 256, 256>>>(n, 0.5f, x, y); }, "OpenMP loop", loop, 15, 2.0);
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

// Sums each block's 256 floats: shuffles within each warp, then the warps' sums in shared memory.
__global__ void block_sum_kf(const float* in, float* sums, int n) {
  __shared__ float warp_sums[8];
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  float v = i < n ? in[i] : 0.0f;
  for (int offset = 16; offset > 0; offset /= 2) v += __shfl_down_sync(0xffffffffu, v, offset);
  if (threadIdx.x % 32 == 0) warp_sums[threadIdx.x / 32] = v;
  __syncthreads();
  if (threadIdx.x < 32) {
    v = threadIdx.x < 8 ? warp_sums[threadIdx.x] : 0.0f;
    for (int offset = 4; offset > 0; offset /= 2) v += __shfl_down_sync(0xffffffffu, v, offset);
    if (threadIdx.x == 0) sums[blockIdx.x] = v;
  }
}

// 256 bins in shared memory, filled with shared atomics, then added to the global bins.
__global__ void histogram_kf(const unsigned char* data, int n, unsigned* bins) {
  __shared__ unsigned local[256];
  local[threadIdx.x] = 0;
  __syncthreads();
  for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += gridDim.x * blockDim.x) atomicAdd(&local[data[i]], 1u);
  __syncthreads();
  atomicAdd(&bins[threadIdx.x], local[threadIdx.x]);
}

// A 32x32 tile through shared memory (a column of padding), 32x8 threads.
__global__ void transpose_shared_kf(const float* in, float* out, int n) {
  __shared__ float t[32][33];
  const int x = blockIdx.x * 32 + threadIdx.x;
  for (int j = threadIdx.y; j < 32; j += 8) t[j][threadIdx.x] = in[(blockIdx.y * 32 + j) * n + x];
  __syncthreads();
  const int tx = blockIdx.y * 32 + threadIdx.x;
  for (int j = threadIdx.y; j < 32; j += 8) out[(blockIdx.x * 32 + j) * n + tx] = t[threadIdx.x][j];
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
  compare_paths(
      "tiled 16x16 matmul n=1024", [&] { matmul_tiled_kf<<<dim3(n / tile, n / tile), dim3(tile, tile)>>>(a, b, c, n); },
      "OpenMP loop", [&] { bench::matmul_loop(threads, n, ha.data(), hb.data(), plain.data()); }, 3, 3.0);
  std::vector<float> hc(n * n);
  cudaMemcpy(hc.data(), c, n * n * sizeof(float), cudaMemcpyDeviceToHost);
  if (hc != plain) std::printf("  the kernel's product differs from the loop's\n");

  const int m = 1 << 24, blocks = m / 256;
  const std::vector<float> hv(m, 0.5f);
  float* v = device_copy(hv);
  float* sums = device_copy(std::vector<float>(blocks, 0.0f));
  std::vector<float> plain_sums(blocks);
  compare_paths(
      "block sums, shuffles, 16M floats", [&] { block_sum_kf<<<blocks, 256>>>(v, sums, m); }, "OpenMP loop",
      [&] { bench::block_sums_loop(threads, m, 256, hv.data(), plain_sums.data()); }, 7, 4.0);

  const int bytes = 1 << 26;
  std::vector<unsigned char> hd(bytes);
  for (int i = 0; i < bytes; ++i) hd[i] = static_cast<unsigned char>((i * 2654435761u) >> 24);
  unsigned char* d = device_copy(hd);
  unsigned* bins = device_copy(std::vector<unsigned>(256, 0));
  std::vector<unsigned> plain_bins(256, 0);
  compare_paths(
      "256-bin histogram, 64M bytes", [&] { histogram_kf<<<1024, 256>>>(d, bytes, bins); }, "OpenMP loop",
      [&] { bench::histogram_loop(threads, bytes, hd.data(), plain_bins.data()); }, 7, 2.0);

  const int t = 4096;
  const std::vector<float> ht = std::vector<float>(static_cast<std::size_t>(t) * t, 1.5f);
  float* tin = device_copy(ht);
  float* tout = device_copy(ht);
  std::vector<float> plain_t(ht.size());
  compare_paths(
      "32x32 shared transpose n=4096", [&] { transpose_shared_kf<<<dim3(t / 32, t / 32), dim3(32, 8)>>>(tin, tout, t); },
      "tiled OpenMP loop", [&] { bench::transpose_loop(threads, t, ht.data(), plain_t.data()); }, 7, 1.5);
  cudaFree(v);
  cudaFree(sums);
  cudaFree(d);
  cudaFree(bins);
  cudaFree(tin);
  cudaFree(tout);

  // The fibers' own costs, whatever the pass splits.
  hostcuda::set_fission(false);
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
  hostcuda::set_fission(true);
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

__global__ void mandelbrot_rows_kf(int* image) {
  for (int px = threadIdx.x; px < width; px += blockDim.x)
    image[blockIdx.x * width + px] = bench::escape_time(px, blockIdx.x, width, height, max_iterations);
}

void bench_mandelbrot(int threads) {
  int* image = device_copy(std::vector<int>(width * height, 0));
  std::vector<int> plain(width * height);
  compare(
      "Mandelbrot, a block per row", [&] { dudezoz::vorcu_launch(mandelbrot_rows_kf, height, 128, image); },
      "OpenMP loop, dynamic schedule", [&] { bench::mandelbrot_loop(threads, width, height, max_iterations, plain.data()); },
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
