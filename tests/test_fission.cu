// SPDX-License-Identifier: Apache-2.0
// Barrier kernels run two ways in one process, on fibers and fissioned (loops over a
// block's threads between barriers), must give the same bytes; faults, printf and assert
// in a fissioned block behave as on fibers. In a build without the fission pass both runs
// take the fibers, and the tests check that path alone. Under HOSTCUDA_FISSION=report (a
// second registration) they also check which kernels the report says run fissioned.
#undef NDEBUG  // the assert case needs assert

#include <gtest/gtest.h>

#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <hostcuda/control.hpp>
#include <ruduravu3/vorcu_runtime.hpp>

#include "support/capture.hpp"
#include "support/fresh_runtime.hpp"

namespace {

constexpr int tile = 16;

__global__ void matmul_tiled_kf(const float* a, const float* b, float* c, int n) {
  __shared__ float as[tile][tile];
  __shared__ float bs[tile][tile];
  const int row = blockIdx.y * tile + threadIdx.y, col = blockIdx.x * tile + threadIdx.x;
  float sum = 0.0f;
  for (int t = 0; t < n; t += tile) {
    as[threadIdx.y][threadIdx.x] = a[row * n + t + threadIdx.x];
    bs[threadIdx.y][threadIdx.x] = b[(t + threadIdx.y) * n + col];
    __syncthreads();
    for (int k = 0; k < tile; ++k) sum += as[threadIdx.y][k] * bs[k][threadIdx.x];
    __syncthreads();
  }
  c[row * n + col] = sum;
}

// Sums each block's elements: shuffles within each warp, then the warps' sums in shared memory.
__global__ void block_sum_kf(const float* in, float* out, int n) {
  __shared__ float warp_sums[32];
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  float v = i < n ? in[i] : 0.0f;
  for (int offset = 16; offset > 0; offset /= 2) v += __shfl_down_sync(0xffffffffu, v, offset);
  if (threadIdx.x % 32 == 0) warp_sums[threadIdx.x / 32] = v;
  __syncthreads();
  if (threadIdx.x < 32) {
    v = threadIdx.x < blockDim.x / 32 ? warp_sums[threadIdx.x] : 0.0f;
    for (int offset = 16; offset > 0; offset /= 2) v += __shfl_down_sync(0xffffffffu, v, offset);
    if (threadIdx.x == 0) out[blockIdx.x] = v;
  }
}

__global__ void histogram_kf(const unsigned char* data, int n, unsigned* bins) {
  __shared__ unsigned local[256];
  for (int k = threadIdx.x; k < 256; k += blockDim.x) local[k] = 0;
  __syncthreads();
  for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += gridDim.x * blockDim.x) atomicAdd(&local[data[i]], 1u);
  __syncthreads();
  for (int k = threadIdx.x; k < 256; k += blockDim.x) atomicAdd(&bins[k], local[k]);
}

// A 32x32 tile through shared memory (one column of padding), 8 rows of threads.
__global__ void transpose_kf(const float* in, float* out, int n) {
  __shared__ float t[32][33];
  const int x = blockIdx.x * 32 + threadIdx.x;
  for (int j = threadIdx.y; j < 32; j += 8) t[j][threadIdx.x] = in[(blockIdx.y * 32 + j) * n + x];
  __syncthreads();
  const int tx = blockIdx.y * 32 + threadIdx.x;
  for (int j = threadIdx.y; j < 32; j += 8) out[(blockIdx.x * 32 + j) * n + tx] = t[threadIdx.x][j];
}

// Inclusive prefix sums of each block (Hillis-Steele): barriers in a loop, writes under a
// condition. One kernel for each launch form (launch_form), so that the report speaks for each.
template <int Form>
__global__ void block_scan_kf(const int* in, int* out) {
  __shared__ int buffer[2][128];
  const int t = threadIdx.x, base = blockIdx.x * blockDim.x;
  int from = 0;
  buffer[0][t] = in[base + t];
  __syncthreads();
  for (int offset = 1; offset < static_cast<int>(blockDim.x); offset *= 2) {
    const int to = 1 - from;
    buffer[to][t] = t >= offset ? buffer[from][t] + buffer[from][t - offset] : buffer[from][t];
    __syncthreads();
    from = to;
  }
  out[base + t] = buffer[from][t];
}

// Barriers under block-uniform conditions and in a loop whose trip count is an argument.
__global__ void uniform_branches_kf(int* out, int rounds, int rotate) {
  __shared__ int cell[64];
  const int t = threadIdx.x;
  int mine = t + 100 * blockIdx.x;
  for (int r = 0; r < rounds; ++r) {
    cell[t] = mine;
    __syncthreads();
    if (rotate) {
      mine = cell[(t + 1) % blockDim.x] * 3 + r;
    } else {
      mine = cell[blockDim.x - 1 - t] - r;
    }
    __syncthreads();
    if (r % 2 == 1) {
      cell[t] = mine ^ 0x55;
      __syncthreads();
      mine += cell[t / 2];
      __syncthreads();
    }
  }
  out[blockIdx.x * blockDim.x + t] = mine;
}

__global__ void sync_predicates_kf(const int* in, int* out) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  const int count = __syncthreads_count(in[i] > 0);
  const int all = __syncthreads_and(in[i] > -5);
  const int any = __syncthreads_or(in[i] > 40);
  out[3 * i] = count;
  out[3 * i + 1] = all;
  out[3 * i + 2] = any;
}

// Reverses each block's elements through dynamic shared memory.
__global__ void reverse_dynamic_kf(int* d) {
  extern __shared__ int s[];
  const int t = threadIdx.x, n = blockDim.x, base = blockIdx.x * n;
  s[t] = d[base + t];
  __syncthreads();
  d[base + t] = s[n - 1 - t];
}

// Each thread of a three-dimensional block reads a neighbour's value in every direction.
__global__ void neighbours_3d_kf(float* out) {
  __shared__ float v[2][4][8];
  const unsigned x = threadIdx.x, y = threadIdx.y, z = threadIdx.z;
  v[z][y][x] = static_cast<float>(x + 10 * y + 100 * z + 1000 * blockIdx.x);
  __syncthreads();
  const float sum = v[z][y][(x + 1) % 8] + 2.0f * v[z][(y + 1) % 4][x] + 4.0f * v[(z + 1) % 2][y][x];
  out[((blockIdx.x * 2 + z) * 4 + y) * 8 + x] = sum;
}

// Votes and a butterfly sum across full warps of a block of three warps.
__global__ void warp_votes_kf(const int* in, unsigned* out) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  const int v = in[i];
  const unsigned ballot = __ballot_sync(0xffffffffu, v % 3 == 0);
  const int any = __any_sync(0xffffffffu, v > 90);
  const int all = __all_sync(0xffffffffu, v >= 0);
  int sum = v;
  for (int m = 1; m < 32; m *= 2) sum += __shfl_xor_sync(0xffffffffu, sum, m);
  out[4 * i] = ballot;
  out[4 * i + 1] = static_cast<unsigned>(any);
  out[4 * i + 2] = static_cast<unsigned>(all);
  out[4 * i + 3] = static_cast<unsigned>(sum);
}

// Thread 0 of each block allocates from the device heap and the block fills it together.
__global__ void device_malloc_kf(int* out) {
  __shared__ int* block_buffer;
  if (threadIdx.x == 0) block_buffer = static_cast<int*>(malloc(blockDim.x * sizeof(int)));
  __syncthreads();
  if (block_buffer != nullptr) block_buffer[threadIdx.x] = static_cast<int>(threadIdx.x * threadIdx.x + blockIdx.x);
  __syncthreads();
  if (threadIdx.x == 0) {
    int sum = -1;
    if (block_buffer != nullptr) {
      sum = 0;
      for (unsigned k = 0; k < blockDim.x; ++k) sum += block_buffer[k];
      free(block_buffer);
    }
    out[blockIdx.x] = sum;
  }
}

// Loops of each thread between barriers, carrying values per thread in an order that decides
// their bits. The first's trip count is the same in every thread (an argument); the second's
// differs by thread, and some threads skip it.
__global__ void thread_loops_kf(const float* in, float* out, int rounds) {
  __shared__ float s[96];
  const int t = threadIdx.x, n = blockDim.x;
  s[t] = in[blockIdx.x * n + t];
  __syncthreads();
  float acc = 0.1f * static_cast<float>(t), w = 1.0f;
  for (int k = 0; k < rounds; ++k) {
    acc = acc * 0.75f + s[(t + 3 * k) % n] * w;
    w = w * 0.5f + 0.3f;
  }
  float own = 0.0f;
  for (int k = 0; k < t % 7 + rounds / 4 - 9; ++k) own = own * 1.5f + s[(t + k) % n];
  __syncthreads();
  out[blockIdx.x * n + t] = acc + own;
}

// A loop whose atomics hand out places in the order the threads run: each thread's places
// follow one another only if it still runs all its iterations before another thread's.
__global__ void atomics_in_arrival_order_kf(int* out, int rounds) {
  __shared__ int next;
  if (threadIdx.x == 0) next = 0;
  __syncthreads();
  int first = 0, last = 0;
  for (int k = 0; k < rounds; ++k) {
    const int place = atomicAdd(&next, 1);
    if (k == 0) first = place;
    last = place;
  }
  __syncthreads();
  out[blockIdx.x * blockDim.x + threadIdx.x] = last - first;
}

// A device buffer of `n` elements with sentinel bytes before and after it.
template <class T>
class guarded {
 public:
  explicit guarded(std::size_t n) : n_(n) {
    EXPECT_EQ(cudaMalloc(&base_, n * sizeof(T) + 2 * guard), cudaSuccess);
    EXPECT_EQ(cudaMemset(base_, sentinel, n * sizeof(T) + 2 * guard), cudaSuccess);
  }
  guarded(const guarded&) = delete;
  guarded& operator=(const guarded&) = delete;
  ~guarded() { cudaFree(base_); }

  T* get() const { return reinterpret_cast<T*>(static_cast<unsigned char*>(base_) + guard); }
  void upload(const std::vector<T>& host) {
    EXPECT_EQ(host.size(), n_);
    EXPECT_EQ(cudaMemcpy(get(), host.data(), n_ * sizeof(T), cudaMemcpyHostToDevice), cudaSuccess);
  }
  /// The buffer's bytes, having checked its sentinels.
  std::vector<unsigned char> bytes() const {
    std::vector<unsigned char> all(n_ * sizeof(T) + 2 * guard);
    EXPECT_EQ(cudaMemcpy(all.data(), base_, all.size(), cudaMemcpyDeviceToHost), cudaSuccess);
    for (std::size_t k = 0; k < guard; ++k) {
      EXPECT_EQ(all[k], sentinel) << "before the buffer, byte " << k;
      EXPECT_EQ(all[all.size() - guard + k], sentinel) << "after the buffer, byte " << k;
    }
    return std::vector<unsigned char>(all.begin() + guard, all.end() - guard);
  }
  std::vector<T> values() const {
    const std::vector<unsigned char> b = bytes();
    std::vector<T> v(n_);
    std::memcpy(v.data(), b.data(), b.size());
    return v;
  }

 private:
  static constexpr std::size_t guard = 64;
  static constexpr unsigned char sentinel = 0xa5;
  void* base_ = nullptr;
  std::size_t n_;
};

// Deterministic inputs: small integers, so that float sums are exact whatever their order.
std::vector<float> small_floats(std::size_t n, unsigned seed) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(static_cast<int>((i * 2654435761u + seed) % 17) - 8);
  return v;
}
std::vector<int> small_ints(std::size_t n, unsigned seed) {
  std::vector<int> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<int>((i * 40503u + seed) % 101) - 3;
  return v;
}

// What a case hands back: the bytes of its output, and whether they are what the host computes.
struct outcome {
  std::vector<unsigned char> bytes;
  bool as_computed_on_the_host;
};

struct barrier_case {
  const char* name;
  std::function<outcome()> run;  // allocates, launches, checks and returns the output
  bool splits;                   // the pass splits it (warp operations do not split yet)
};

outcome matmul() {
  constexpr int n = 64;
  guarded<float> a(n * n), b(n * n), c(n * n);
  const std::vector<float> ha = small_floats(n * n, 1), hb = small_floats(n * n, 2);
  a.upload(ha);
  b.upload(hb);
  matmul_tiled_kf<<<dim3(n / tile, n / tile), dim3(tile, tile)>>>(a.get(), b.get(), c.get(), n);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const std::vector<float> hc = c.values();
  bool same = true;
  for (int r = 0; r < n; ++r)
    for (int col = 0; col < n; ++col) {
      float s = 0.0f;
      for (int k = 0; k < n; ++k) s += ha[r * n + k] * hb[k * n + col];
      same = same && s == hc[r * n + col];
    }
  return {c.bytes(), same};
}

outcome block_sum() {
  constexpr int blocks = 7, threads = 256, n = blocks * threads - 100;  // the last block is partly outside
  guarded<float> in(n), out(blocks);
  const std::vector<float> h = small_floats(n, 3);
  in.upload(h);
  block_sum_kf<<<blocks, threads>>>(in.get(), out.get(), n);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const std::vector<float> sums = out.values();
  bool same = true;
  for (int b = 0; b < blocks; ++b) {
    float s = 0.0f;
    for (int i = b * threads; i < (b + 1) * threads && i < n; ++i) s += h[i];
    same = same && s == sums[b];
  }
  return {out.bytes(), same};
}

outcome histogram() {
  constexpr int n = 50000;
  guarded<unsigned char> data(n);
  guarded<unsigned> bins(256);
  std::vector<unsigned char> h(n);
  for (int i = 0; i < n; ++i) h[i] = static_cast<unsigned char>((i * 7919u) % 251 + (i % 5));
  data.upload(h);
  EXPECT_EQ(cudaMemset(bins.get(), 0, 256 * sizeof(unsigned)), cudaSuccess);
  histogram_kf<<<9, 192>>>(data.get(), n, bins.get());
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  std::vector<unsigned> expected(256, 0);
  for (unsigned char c : h) ++expected[c];
  return {bins.bytes(), bins.values() == expected};
}

outcome transpose() {
  constexpr int n = 96;
  guarded<float> in(n * n), out(n * n);
  const std::vector<float> h = small_floats(n * n, 4);
  in.upload(h);
  transpose_kf<<<dim3(n / 32, n / 32), dim3(32, 8)>>>(in.get(), out.get(), n);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const std::vector<float> t = out.values();
  bool same = true;
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) same = same && t[c * n + r] == h[r * n + c];
  return {out.bytes(), same};
}

// The ways a program launches a kernel; all of them run a split kernel fissioned.
enum launch_form { chevrons, by_pointer, named, with_config, by_address };

template <int Form>
void launch_block_scan(int blocks, int threads, const int* in, int* out) {
  constexpr auto kernel = block_scan_kf<Form>;
  if constexpr (Form == chevrons) {
    block_scan_kf<Form><<<blocks, threads>>>(in, out);
  } else if constexpr (Form == by_pointer) {
    dudezoz::vorcu_launch(kernel, blocks, threads, in, out);
  } else if constexpr (Form == named) {
    dudezoz::vorcu_launch<kernel>(blocks, threads, in, out);
  } else if constexpr (Form == with_config) {
    cudaLaunchConfig_t config{};
    config.gridDim = dim3(blocks);
    config.blockDim = dim3(threads);
    EXPECT_EQ(cudaLaunchKernelEx(&config, kernel, in, out), cudaSuccess);
  } else {
    void* args[] = {&in, &out};
    EXPECT_EQ(cudaLaunchKernel(reinterpret_cast<const void*>(kernel), dim3(blocks), dim3(threads), args), cudaSuccess);
  }
}

template <int Form>
outcome block_scan() {
  constexpr int blocks = 5, threads = 80;  // a last warp of 16 threads
  guarded<int> in(blocks * threads), out(blocks * threads);
  const std::vector<int> h = small_ints(blocks * threads, 5);
  in.upload(h);
  launch_block_scan<Form>(blocks, threads, in.get(), out.get());
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const std::vector<int> s = out.values();
  bool same = true;
  for (int b = 0; b < blocks; ++b) {
    int run = 0;
    for (int t = 0; t < threads; ++t) same = same && s[b * threads + t] == (run += h[b * threads + t]);
  }
  return {out.bytes(), same};
}

outcome uniform_branches() {
  constexpr int blocks = 3, threads = 64;
  guarded<int> a(blocks * threads), b(blocks * threads);
  uniform_branches_kf<<<blocks, threads>>>(a.get(), 5, 1);
  uniform_branches_kf<<<blocks, threads>>>(b.get(), 4, 0);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  // The host's model of the same rounds, thread by thread.
  auto model = [&](int rounds, bool rotate) {
    std::vector<int> out(blocks * threads);
    for (int blk = 0; blk < blocks; ++blk) {
      std::vector<int> mine(threads), cell(threads);
      for (int t = 0; t < threads; ++t) mine[t] = t + 100 * blk;
      for (int r = 0; r < rounds; ++r) {
        cell = mine;
        for (int t = 0; t < threads; ++t) mine[t] = rotate ? cell[(t + 1) % threads] * 3 + r : cell[threads - 1 - t] - r;
        if (r % 2 == 1) {
          for (int t = 0; t < threads; ++t) cell[t] = mine[t] ^ 0x55;
          for (int t = 0; t < threads; ++t) mine[t] += cell[t / 2];
        }
      }
      for (int t = 0; t < threads; ++t) out[blk * threads + t] = mine[t];
    }
    return out;
  };
  std::vector<unsigned char> bytes = a.bytes();
  const std::vector<unsigned char> more = b.bytes();
  bytes.insert(bytes.end(), more.begin(), more.end());
  return {bytes, a.values() == model(5, true) && b.values() == model(4, false)};
}

outcome sync_predicates() {
  constexpr int blocks = 4, threads = 96;
  guarded<int> in(blocks * threads), out(3 * blocks * threads);
  std::vector<int> h = small_ints(blocks * threads, 6);
  h[threads + 5] = -7;                            // block 1: not all above -5
  for (int t = 0; t < threads; ++t) h[2 * threads + t] = t % 40;  // block 2: none above 40
  in.upload(h);
  sync_predicates_kf<<<blocks, threads>>>(in.get(), out.get());
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const std::vector<int> o = out.values();
  bool same = true;
  for (int b = 0; b < blocks; ++b) {
    int count = 0, all = 1, any = 0;
    for (int t = 0; t < threads; ++t) {
      const int v = h[b * threads + t];
      count += v > 0;
      all = all && v > -5;
      any = any || v > 40;
    }
    for (int t = 0; t < threads; ++t) {
      const int i = b * threads + t;
      same = same && o[3 * i] == count && o[3 * i + 1] == all && o[3 * i + 2] == any;
    }
  }
  return {out.bytes(), same};
}

outcome reverse_dynamic() {
  constexpr int blocks = 3, threads = 200;
  guarded<int> d(blocks * threads);
  const std::vector<int> h = small_ints(blocks * threads, 7);
  d.upload(h);
  reverse_dynamic_kf<<<blocks, threads, threads * sizeof(int)>>>(d.get());
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const std::vector<int> r = d.values();
  bool same = true;
  for (int b = 0; b < blocks; ++b)
    for (int t = 0; t < threads; ++t) same = same && r[b * threads + t] == h[b * threads + threads - 1 - t];
  return {d.bytes(), same};
}

outcome neighbours_3d() {
  constexpr int blocks = 2;
  guarded<float> out(blocks * 64);
  neighbours_3d_kf<<<blocks, dim3(8, 4, 2)>>>(out.get());
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const std::vector<float> o = out.values();
  bool same = true;
  auto value = [](unsigned x, unsigned y, unsigned z, unsigned b) { return static_cast<float>(x + 10 * y + 100 * z + 1000 * b); };
  for (unsigned b = 0; b < blocks; ++b)
    for (unsigned z = 0; z < 2; ++z)
      for (unsigned y = 0; y < 4; ++y)
        for (unsigned x = 0; x < 8; ++x) {
          const float s = value((x + 1) % 8, y, z, b) + 2.0f * value(x, (y + 1) % 4, z, b) + 4.0f * value(x, y, (z + 1) % 2, b);
          same = same && o[((b * 2 + z) * 4 + y) * 8 + x] == s;
        }
  return {out.bytes(), same};
}

outcome warp_votes() {
  constexpr int blocks = 2, threads = 96;
  guarded<int> in(blocks * threads);
  guarded<unsigned> out(4 * blocks * threads);
  const std::vector<int> h = small_ints(blocks * threads, 8);
  in.upload(h);
  warp_votes_kf<<<blocks, threads>>>(in.get(), out.get());
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const std::vector<unsigned> o = out.values();
  bool same = true;
  for (int w = 0; w < blocks * threads / 32; ++w) {
    unsigned ballot = 0;
    int any = 0, all = 1, sum = 0;
    for (int l = 0; l < 32; ++l) {
      const int v = h[32 * w + l];
      ballot |= (v % 3 == 0 ? 1u : 0u) << l;
      any = any || v > 90;
      all = all && v >= 0;
      sum += v;
    }
    for (int l = 0; l < 32; ++l) {
      const unsigned* r = &o[4 * (32 * w + l)];
      same = same && r[0] == ballot && r[1] == static_cast<unsigned>(any) && r[2] == static_cast<unsigned>(all) &&
             r[3] == static_cast<unsigned>(sum);
    }
  }
  return {out.bytes(), same};
}

outcome device_malloc() {
  constexpr int blocks = 6, threads = 64;
  guarded<int> out(blocks);
  device_malloc_kf<<<blocks, threads>>>(out.get());
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const std::vector<int> o = out.values();
  bool same = true;
  for (int b = 0; b < blocks; ++b) {
    int s = 0;
    for (int t = 0; t < threads; ++t) s += t * t + b;
    same = same && o[b] == s;
  }
  return {out.bytes(), same};
}

outcome thread_loops() {
  constexpr int blocks = 4, threads = 96, rounds = 37;
  guarded<float> in(blocks * threads), out(blocks * threads);
  std::vector<float> h = small_floats(blocks * threads, 6);
  for (float& v : h) v *= 0.37f;  // inexact: the sums' bits follow their order
  in.upload(h);
  thread_loops_kf<<<blocks, threads>>>(in.get(), out.get(), rounds);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const std::vector<float> o = out.values();
  bool same = true;
  for (int b = 0; b < blocks; ++b)
    for (int t = 0; t < threads; ++t) {
      const float* s = &h[b * threads];
      float acc = 0.1f * static_cast<float>(t), w = 1.0f, own = 0.0f;
      for (int k = 0; k < rounds; ++k) {
        acc = acc * 0.75f + s[(t + 3 * k) % threads] * w;
        w = w * 0.5f + 0.3f;
      }
      for (int k = 0; k < t % 7 + rounds / 4 - 9; ++k) own = own * 1.5f + s[(t + k) % threads];
      same = same && o[b * threads + t] == acc + own;
    }
  return {out.bytes(), same};
}

outcome atomics_in_arrival_order() {
  constexpr int blocks = 3, threads = 64, rounds = 4;
  guarded<int> out(blocks * threads);
  atomics_in_arrival_order_kf<<<blocks, threads>>>(out.get(), rounds);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  return {out.bytes(), out.values() == std::vector<int>(blocks * threads, rounds - 1)};
}

const barrier_case barrier_cases[] = {
    {"tiled_matmul", matmul, true},
    {"block_sum_with_shuffles", block_sum, false},
    {"shared_atomic_histogram", histogram, true},
    {"shared_transpose", transpose, true},
    {"block_scan_barriers_in_a_loop", block_scan<chevrons>, true},
    {"block_scan_launched_by_pointer", block_scan<by_pointer>, true},
    {"block_scan_launched_named", block_scan<named>, true},
    {"block_scan_launched_with_a_configuration", block_scan<with_config>, true},
    {"block_scan_launched_by_address", block_scan<by_address>, true},
    // Barriers under `if (r % 2 == 1)` in the loop over r: left on fibers (see the pass).
    {"barriers_under_uniform_conditions", uniform_branches, true},
    {"syncthreads_count_and_or", sync_predicates, true},
    {"dynamic_shared_memory", reverse_dynamic, true},
    {"three_dimensional_block", neighbours_3d, true},
    {"warp_votes_and_butterfly_sum", warp_votes, false},
    {"device_malloc_shared_by_the_block", device_malloc, true},
    {"loops_of_a_thread_with_uniform_and_varying_trip_counts", thread_loops, true},
    {"atomics_in_a_loop_in_arrival_order", atomics_in_arrival_order, true},
};

// Test names and messages name a case by its name.
void PrintTo(const barrier_case& c, std::ostream* os) { *os << c.name; }

bool report_mode() {
  const char* v = std::getenv("HOSTCUDA_FISSION");
  return v != nullptr && std::strcmp(v, "report") == 0;
}

class Fission : public test_support::fresh_runtime<> {};

class FissionBarrierKernels : public test_support::fresh_runtime<::testing::TestWithParam<barrier_case>> {};

TEST_P(FissionBarrierKernels, GiveTheBytesOfTheFiberPath) {
  const barrier_case& c = GetParam();
  hostcuda::set_fission(false);
  outcome on_fibers;
  // The kernel's first launch: its probe, and under HOSTCUDA_FISSION=report its one line.
  const std::string report = test_support::capture_stderr([&] { on_fibers = c.run(); });
  EXPECT_TRUE(on_fibers.as_computed_on_the_host);
  hostcuda::set_fission(true);
  const outcome fissioned = c.run();
  EXPECT_TRUE(fissioned.as_computed_on_the_host);
  EXPECT_EQ(fissioned.bytes, on_fibers.bytes);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
#if defined(RUDURAVU3_TEST_FISSION)
  if (report_mode()) {
    EXPECT_EQ(test_support::lines(report).size(), 1u) << report;
    EXPECT_EQ(report.rfind("hostcuda fission: kernel ", 0), 0u) << report;
    if (c.splits) EXPECT_NE(report.find(": fissioned"), std::string::npos) << report;
  }
#endif
  if (!report_mode()) {
    EXPECT_EQ(report, "") << "only the report prints";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, FissionBarrierKernels, ::testing::ValuesIn(barrier_cases),
                         [](const ::testing::TestParamInfo<barrier_case>& info) { return std::string(info.param.name); });

TEST_F(Fission, TheSettingIsTheEnvironmentsUntilSetAndResetRestoresIt) {
  const bool from_environment = hostcuda::fission();
  const char* v = std::getenv("HOSTCUDA_FISSION");
  EXPECT_EQ(from_environment, v == nullptr || std::strcmp(v, "0") != 0);
  hostcuda::set_fission(!from_environment);
  EXPECT_EQ(hostcuda::fission(), !from_environment);
  hostcuda::reset();
  EXPECT_EQ(hostcuda::fission(), from_environment);
}

// Block 2's thread 5 stores through a null pointer between two barriers.
__global__ void fault_between_barriers_kf(float* out, float* bad) {
  __shared__ float s[64];
  s[threadIdx.x] = static_cast<float>(threadIdx.x);
  __syncthreads();
  float* target = blockIdx.x == 2 && threadIdx.x == 5 ? bad : out + blockIdx.x * 64 + threadIdx.x;
  *target = s[63 - threadIdx.x];
  __syncthreads();
}

class FissionFaults : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!hostcuda::traps_kernel_faults()) GTEST_SKIP() << "AddressSanitizer owns memory faults in this build";
    mode_.emplace(GetParam());
  }
  std::optional<test_support::memcheck_mode> mode_;
};

TEST_P(FissionFaults, AFaultIsAStickyIllegalAddressNamingItsBlockAndThread) {
  for (bool fission : {false, true}) {
    SCOPED_TRACE(fission ? "fissioned" : "on fibers");
    hostcuda::reset();
    hostcuda::set_fission(fission);
    float* out = nullptr;
    ASSERT_EQ(cudaMalloc(&out, 8 * 64 * sizeof(float)), cudaSuccess);
    std::string report = test_support::capture_stderr(
        [&] { fault_between_barriers_kf<<<8, 64>>>(out, static_cast<float*>(nullptr)); });
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
    void* p = nullptr;
    EXPECT_EQ(cudaMalloc(&p, 8), cudaErrorIllegalAddress) << "the fault is sticky";
    if (GetParam()) {
      EXPECT_GE(hostcuda::take_memcheck_findings(), 1u);
      EXPECT_NE(report.find("block (2,0,0) thread (5,0,0)"), std::string::npos) << report;
    } else if (!report_mode()) {
      EXPECT_EQ(report, "") << "only memcheck mode reports";
    }
    EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
  }
}

INSTANTIATE_TEST_SUITE_P(Memcheck, FissionFaults, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "On" : "Off"; });

// printf between barriers, and an assert that fails in one thread of one block.
__global__ void print_and_assert_kf(int* out, int failing_block) {
  __shared__ int s[32];
  s[threadIdx.x] = static_cast<int>(threadIdx.x) * 3;
  __syncthreads();
  if (threadIdx.x == 3) printf("block %u thread %u sees %d\n", blockIdx.x, threadIdx.x, s[31 - threadIdx.x]);
  __syncthreads();
  assert(blockIdx.x != static_cast<unsigned>(failing_block) || threadIdx.x != 7);
  out[blockIdx.x * 32 + threadIdx.x] = s[threadIdx.x];
}

TEST_F(Fission, PrintfAndAssertInAFissionedBlockBehaveAsOnFibers) {
  for (bool fission : {false, true}) {
    SCOPED_TRACE(fission ? "fissioned" : "on fibers");
    hostcuda::reset();
    hostcuda::set_fission(fission);
    hostcuda::set_worker_count(1);  // the lines in block order
    int* out = nullptr;
    ASSERT_EQ(cudaMalloc(&out, 2 * 32 * sizeof(int)), cudaSuccess);
    const std::string printed =
        test_support::capture_stdout([&] { print_and_assert_kf<<<2, 32>>>(out, -1); });
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(printed, "block 0 thread 3 sees 84\nblock 1 thread 3 sees 84\n");
    const std::string message = test_support::capture_stderr([&] { print_and_assert_kf<<<2, 32>>>(out, 1); });
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorAssert);
    EXPECT_NE(message.find("block: [1,0,0], thread: [7,0,0] Assertion"), std::string::npos) << message;
    EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
  }
}

__global__ void no_barrier_kf(float* x, float a, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) x[i] *= a;
}

// Under HOSTCUDA_FISSION=report: one line per kernel at its first launch, none after.
TEST_F(Fission, TheReportSaysOncePerKernelWhetherItRunsFissioned) {
  if (!report_mode()) GTEST_SKIP() << "run with HOSTCUDA_FISSION=report";
  float* x = nullptr;
  ASSERT_EQ(cudaMalloc(&x, 256 * sizeof(float)), cudaSuccess);
  const std::string first = test_support::capture_stderr([&] { no_barrier_kf<<<2, 128>>>(x, 2.0f, 256); });
  const std::string again = test_support::capture_stderr([&] { no_barrier_kf<<<2, 128>>>(x, 2.0f, 256); });
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(again, "");
#if defined(RUDURAVU3_TEST_FISSION)
  EXPECT_EQ(test_support::lines(first).size(), 1u) << first;
  EXPECT_EQ(first.rfind("hostcuda fission: kernel ", 0), 0u) << first;
  EXPECT_NE(first.find(": not fissioned: no barrier"), std::string::npos) << first;
#else
  EXPECT_EQ(first, "");
#endif
  cudaFree(x);
}

}  // namespace
