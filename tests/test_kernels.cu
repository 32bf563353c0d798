// SPDX-License-Identifier: Apache-2.0
// Classic CUDA kernels against plain host references: three-dimensional launches, shared
// memory and barriers, warp operations, atomics, constant memory and the launch limits.
// They are CUDA code: the CUDA backend compiles the same sources for the GPU.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include <ruduravu3/vorcu_runtime.hpp>

#include "support/device_test.hpp"

namespace {

// A device copy of a host vector, read back with host().
template <class T>
class device_vector {
 public:
  explicit device_vector(const std::vector<T>& init) : n_(init.size()) {
    EXPECT_EQ(cudaMalloc(&p_, bytes()), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(p_, init.data(), bytes(), cudaMemcpyHostToDevice), cudaSuccess);
  }
  explicit device_vector(std::size_t n, T fill = T()) : device_vector(std::vector<T>(n, fill)) {}
  ~device_vector() { cudaFree(p_); }
  device_vector(const device_vector&) = delete;
  device_vector& operator=(const device_vector&) = delete;
  T* get() const { return p_; }
  std::vector<T> host() const {
    std::vector<T> h(n_);
    EXPECT_EQ(cudaMemcpy(h.data(), p_, bytes(), cudaMemcpyDeviceToHost), cudaSuccess);
    return h;
  }

 private:
  std::size_t bytes() const { return n_ * sizeof(T); }
  std::size_t n_;
  T* p_ = nullptr;
};

cudaLaunchConfig_t config(dim3 grid, dim3 block, std::size_t dynamic_shared = 0) {
  cudaLaunchConfig_t c = {};
  c.gridDim = grid;
  c.blockDim = block;
  c.dynamicSmemBytes = dynamic_shared;
  return c;
}

using Kernels = test_support::DeviceTest;

// ---- every thread of a three-dimensional grid, once, with its indices

struct index_record {
  unsigned thread, bx, by, bz;  // thread packs x, y, z in 10 bits each
};

__global__ void record_indices_kf(unsigned* runs, index_record* seen) {
  const unsigned block = blockIdx.x + gridDim.x * (blockIdx.y + gridDim.y * blockIdx.z);
  const unsigned thread = threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
  const unsigned g = block * (blockDim.x * blockDim.y * blockDim.z) + thread;
  atomicAdd(&runs[g], 1u);
  seen[g] = index_record{threadIdx.x | threadIdx.y << 10 | threadIdx.z << 20, blockIdx.x, blockIdx.y, blockIdx.z};
  if (g == 0) seen[0].bz = blockDim.x | blockDim.y << 10 | blockDim.z << 20 | (warpSize == 32 ? 1u << 30 : 0u);
}

TEST_F(Kernels, EveryThreadOfAThreeDimensionalGridRunsOnceWithItsIndices) {
  struct shape {
    dim3 grid, block;
  };
  const shape shapes[] = {
      {dim3(1), dim3(1)},          {dim3(3, 2, 2), dim3(4, 3, 2)}, {dim3(2, 3, 4), dim3(8, 8, 16)},
      {dim3(1, 1, 1), dim3(1024)}, {dim3(1, 1, 2), dim3(1, 1, 64)}, {dim3(5, 700, 1), dim3(3)},
  };
  for (const shape& s : shapes) {
    const unsigned nb = s.grid.x * s.grid.y * s.grid.z, nt = s.block.x * s.block.y * s.block.z, n = nb * nt;
    device_vector<unsigned> runs(n, 0u);
    device_vector<index_record> seen(n);
    const cudaLaunchConfig_t c = config(s.grid, s.block);
    ASSERT_EQ(cudaLaunchKernelEx(&c, record_indices_kf, runs.get(), seen.get()), cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<unsigned> r = runs.host();
    const std::vector<index_record> v = seen.host();
    for (unsigned g = 0; g < n; ++g) {
      const unsigned b = g / nt, t = g % nt;
      ASSERT_EQ(r[g], 1u) << "thread " << g;
      const unsigned tx = t % s.block.x, ty = t / s.block.x % s.block.y, tz = t / s.block.x / s.block.y;
      ASSERT_EQ(v[g].thread, tx | ty << 10 | tz << 20) << "thread " << g;
      ASSERT_EQ(v[g].bx, b % s.grid.x);
      ASSERT_EQ(v[g].by, b / s.grid.x % s.grid.y);
      if (g > 0) {
        ASSERT_EQ(v[g].bz, b / s.grid.x / s.grid.y);
      }
    }
    EXPECT_EQ(v[0].bz, s.block.x | s.block.y << 10 | s.block.z << 20 | 1u << 30);
  }
  // The forms of vorcu_launch run the same grids: the kernel passed at run time or named
  // at compile time, with counts or with dim3 shapes.
  using launcher = void (*)(unsigned*, index_record*);
  const launcher forms[] = {
      [](unsigned* r, index_record* v) { dudezoz::vorcu_launch(record_indices_kf, dim3(2, 3), dim3(4, 6), r, v); },
      [](unsigned* r, index_record* v) { dudezoz::vorcu_launch<record_indices_kf>(dim3(2, 3), dim3(4, 6), r, v); },
      [](unsigned* r, index_record* v) { dudezoz::vorcu_launch<record_indices_kf>(6, 24, r, v); },
  };
  for (launcher launch : forms) {
    device_vector<unsigned> runs(2 * 3 * 4 * 6, 0u);
    device_vector<index_record> seen(2 * 3 * 4 * 6);
    launch(runs.get(), seen.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<unsigned> r = runs.host();
    EXPECT_TRUE(std::all_of(r.begin(), r.end(), [](unsigned k) { return k == 1; }));
  }
}

// ---- tiled matrix product: shared memory, two barriers per tile

constexpr int tile = 16;

__global__ void matmul_tiled_kf(const float* a, const float* b, float* c, int n, int k, int m) {
  __shared__ float ta[tile][tile];
  __shared__ float tb[tile][tile];
  const int tx = threadIdx.x, ty = threadIdx.y;
  const int row = blockIdx.y * tile + ty, col = blockIdx.x * tile + tx;
  float sum = 0.0f;
  for (int t0 = 0; t0 < k; t0 += tile) {
    ta[ty][tx] = row < n && t0 + tx < k ? a[row * k + t0 + tx] : 0.0f;
    tb[ty][tx] = t0 + ty < k && col < m ? b[(t0 + ty) * m + col] : 0.0f;
    __syncthreads();
    for (int j = 0; j < tile; ++j) sum += ta[ty][j] * tb[j][tx];
    __syncthreads();
  }
  if (row < n && col < m) c[row * m + col] = sum;
}

TEST_F(Kernels, TiledMatrixProductMatchesTheHostOnSizesThatAreNotMultiplesOfTheTile) {
  const int dims[][3] = {{37, 53, 29}, {16, 16, 16}, {1, 70, 3}};
  for (auto [n, k, m] : dims) {
    std::vector<float> a(n * k), b(k * m), expected(n * m, 0.0f);
    for (int i = 0; i < n * k; ++i) a[i] = static_cast<float>(i % 7 - 3);  // small integers: exact sums
    for (int i = 0; i < k * m; ++i) b[i] = static_cast<float>(i % 5 - 2);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < m; ++j)
        for (int l = 0; l < k; ++l) expected[i * m + j] += a[i * k + l] * b[l * m + j];
    device_vector<float> da(a), db(b), dc(n * m, -1.0f);
    dudezoz::vorcu_launch(matmul_tiled_kf, dim3((m + tile - 1) / tile, (n + tile - 1) / tile), dim3(tile, tile),
                          da.get(), db.get(), dc.get(), n, k, m);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(dc.host(), expected) << n << "x" << k << "x" << m;
  }
}

// ---- shared-memory tree reduction, finished with an atomic

template <int block>
__global__ void reduce_sum_kf(const int* in, int n, unsigned long long* total) {
  __shared__ int partial[block];
  const int t = threadIdx.x, g = blockIdx.x * block + t;
  partial[t] = g < n ? in[g] : 0;
  __syncthreads();
  for (int half = block / 2; half > 0; half /= 2) {
    if (t < half) partial[t] += partial[t + half];
    __syncthreads();
  }
  if (t == 0) atomicAdd(total, static_cast<unsigned long long>(partial[0]));
}

TEST_F(Kernels, TreeReductionInSharedMemoryFinishedWithAnAtomic) {
  struct reduction {
    void (*kernel)(const int*, int, unsigned long long*);
    int block;
  };
  const reduction cases[] = {{reduce_sum_kf<64>, 64}, {reduce_sum_kf<256>, 256}, {reduce_sum_kf<1024>, 1024}};
  for (const reduction& r : cases) {
    for (int n : {1, 1000, 100003}) {
      std::vector<int> v(n);
      for (int i = 0; i < n; ++i) v[i] = (i * 37) % 1001;
      device_vector<int> in(v);
      device_vector<unsigned long long> total(1, 0ull);
      dudezoz::vorcu_launch(r.kernel, (n + r.block - 1) / r.block, r.block, in.get(), n, total.get());
      ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
      EXPECT_EQ(total.host()[0], std::accumulate(v.begin(), v.end(), 0ull)) << r.block << " threads, n " << n;
    }
  }
}

// ---- warp operations

enum warp_result { shfl_index, shfl_up, shfl_down, shfl_xor, ballot, any, all, reduce, scan, nresults };

__global__ void warp_ops_kf(const int* in, int* out, int width) {
  const int t = threadIdx.x, lane = t % 32;
  const int v = in[blockIdx.x * blockDim.x + t];
  const unsigned full = 0xffffffffu;
  int* o = out + (blockIdx.x * blockDim.x + t) * nresults;
  o[shfl_index] = __shfl_sync(full, v, lane * 7 + 3, width);
  o[shfl_up] = __shfl_up_sync(full, v, 3, width);
  o[shfl_down] = __shfl_down_sync(full, v, 5, width);
  o[shfl_xor] = __shfl_xor_sync(full, v, 6, width);
  o[ballot] = static_cast<int>(__ballot_sync(full, v % 3 == 0));
  o[any] = __any_sync(full, v == 7);
  o[all] = __all_sync(full, v >= 0);
  int sum = v;  // butterfly sum over the segment
  for (int d = width / 2; d > 0; d /= 2) sum += __shfl_xor_sync(full, sum, d, width);
  o[reduce] = sum;
  int prefix = v;  // inclusive scan over the segment
  for (int d = 1; d < width; d *= 2) {
    const int up = __shfl_up_sync(full, prefix, d, width);
    if (lane % width >= d) prefix += up;
  }
  o[scan] = prefix;
  __syncwarp();
}

TEST_F(Kernels, WarpShufflesVotesReductionAndScanGiveTheGpuResults) {
  const int nblocks = 3, block = 96;
  std::vector<int> v(nblocks * block);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<int>((i * 13 + 5) % 29);
  v[40] = 7;  // warp 1 of block 0 has a 7, the others none
  for (int width : {32, 16, 8, 1}) {
    device_vector<int> in(v), out(v.size() * nresults, -1);
    dudezoz::vorcu_launch(warp_ops_kf, nblocks, block, in.get(), out.get(), width);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<int> o = out.host();
    for (std::size_t t = 0; t < v.size(); ++t) {
      const int lane = static_cast<int>(t % 32), warp0 = static_cast<int>(t) - lane;
      const int seg = lane / width * width;  // first lane of the segment
      auto at = [&](int l) { return v[warp0 + l]; };
      const int* r = &o[t * nresults];
      EXPECT_EQ(r[shfl_index], at(seg + (lane * 7 + 3) % width)) << "width " << width << " thread " << t;
      EXPECT_EQ(r[shfl_up], lane - seg >= 3 ? at(lane - 3) : at(lane)) << "width " << width << " thread " << t;
      EXPECT_EQ(r[shfl_down], lane - seg + 5 < width ? at(lane + 5) : at(lane)) << "width " << width;
      EXPECT_EQ(r[shfl_xor], (lane ^ 6) < seg + width ? at(lane ^ 6) : at(lane)) << "width " << width;
      unsigned bits = 0;
      int sum = 0, prefix = 0;
      bool seven = false;
      for (int l = 0; l < 32; ++l) {
        if (at(l) % 3 == 0) bits |= 1u << l;
        seven = seven || at(l) == 7;
        if (l >= seg && l < seg + width) sum += at(l);
        if (l >= seg && l <= lane) prefix += at(l);
      }
      EXPECT_EQ(static_cast<unsigned>(r[ballot]), bits);
      EXPECT_EQ(r[any], seven ? 1 : 0);
      EXPECT_EQ(r[all], 1);
      EXPECT_EQ(r[reduce], sum) << "width " << width << " thread " << t;
      EXPECT_EQ(r[scan], prefix) << "width " << width << " thread " << t;
    }
  }
}

__global__ void broadcast_kf(int* out, int source_lane) {
  const bool converged = __activemask() == 0xffffffffu;
  const int value = __shfl_sync(0xffffffffu, static_cast<int>(threadIdx.x) * 10, source_lane);
  out[threadIdx.x] = value + static_cast<int>(converged);
}

TEST_F(Kernels, WarpBroadcastFromAnyLane) {
  for (int src : {0, 17, 31, 32 + 4, -1}) {
    device_vector<int> out(64, -1);
    dudezoz::vorcu_launch(broadcast_kf, 1, 64, out.get(), src);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<int> o = out.host();
    for (int t = 0; t < 64; ++t) EXPECT_EQ(o[t], (t / 32 * 32 + (src & 31)) * 10 + 1) << "source " << src;
  }
}

// Each group of `width` lanes sums its values with a mask of its own lanes only, so the
// groups of a warp exchange independently of one another.
__global__ void group_masked_sums_kf(int* out, int width) {
  const unsigned lane = threadIdx.x % 32;
  const unsigned group = width == 32 ? 0xffffffffu : ((1u << width) - 1) << (lane / width * width);
  int sum = static_cast<int>(threadIdx.x) * 3 + 1;
  for (int d = width / 2; d > 0; d /= 2) sum += __shfl_xor_sync(group, sum, d, width);
  out[threadIdx.x] = sum + static_cast<int>(__ballot_sync(group, threadIdx.x % 3 == 0) >> (lane / width * width) << 8);
}

TEST_F(Kernels, WarpGroupsWithMasksOfTheirOwnExchangeIndependently) {
  for (int width : {2, 4, 8, 16, 32}) {
    device_vector<int> out(64, -1);
    dudezoz::vorcu_launch(group_masked_sums_kf, 1, 64, out.get(), width);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<int> o = out.host();
    for (int t = 0; t < 64; ++t) {
      const int first = t / width * width;
      int sum = 0;
      unsigned votes = 0;
      for (int l = first; l < first + width; ++l) {
        sum += l * 3 + 1;
        if (l % 3 == 0) votes |= 1u << (l % 32 - first % 32);
      }
      EXPECT_EQ(o[t], sum + static_cast<int>(votes << 8)) << "width " << width << " thread " << t;
    }
  }
}

// ---- atomics of every kind from many blocks

struct atomic_cells {
  int i_add, i_sub, i_min, i_max, i_and, i_or, i_xor;
  unsigned u_add, u_sub, u_min, u_max, u_inc, u_dec, u_and, u_or, u_xor, u_cas_max;
  unsigned long long ull_add, ull_min, ull_max, ull_and, ull_or, ull_xor;
  long long ll_min, ll_max;
  float f_add;
  double d_add;
  unsigned exch;
  int i_exch;
  float f_exch;
};

// Thread g's atomics on the cells at c.
__device__ void apply_atomics(atomic_cells* c, unsigned* exch_old, int* i_exch_old, float* f_exch_old, int g) {
  const int v = (g * 7919) % 10007 - 5000;
  const unsigned u = static_cast<unsigned>(g) * 2654435761u;
  atomicAdd(&c->i_add, v);
  atomicSub(&c->i_sub, v);
  atomicMin(&c->i_min, v);
  atomicMax(&c->i_max, v);
  atomicAnd(&c->i_and, ~(1 << (g % 31)));
  atomicOr(&c->i_or, 1 << (g % 29));
  atomicXor(&c->i_xor, v);
  atomicAdd(&c->u_add, u);
  atomicSub(&c->u_sub, u);
  atomicMin(&c->u_min, u);
  atomicMax(&c->u_max, u);
  atomicInc(&c->u_inc, 99u);
  atomicDec(&c->u_dec, 99u);
  atomicAnd(&c->u_and, ~(1u << (g % 32)));
  atomicOr(&c->u_or, 1u << (g % 30));
  atomicXor(&c->u_xor, u);
  unsigned seen = atomicAdd(&c->u_cas_max, 0u), prev;  // a maximum built from compare-and-swap
  while (seen < u && (prev = atomicCAS(&c->u_cas_max, seen, u)) != seen) seen = prev;
  const unsigned long long w = static_cast<unsigned long long>(u) << 20 | static_cast<unsigned>(g);
  atomicAdd(&c->ull_add, w);
  atomicMin(&c->ull_min, w);
  atomicMax(&c->ull_max, w);
  atomicAnd(&c->ull_and, ~(1ull << (g % 64)));
  atomicOr(&c->ull_or, 1ull << (g % 60));
  atomicXor(&c->ull_xor, w);
  atomicMin(&c->ll_min, static_cast<long long>(v) * 1000003);
  atomicMax(&c->ll_max, static_cast<long long>(v) * 1000003);
  atomicAdd(&c->f_add, static_cast<float>(v % 64));  // small integers: exact in any order
  atomicAdd(&c->d_add, static_cast<double>(v) * 0.5);
  exch_old[g] = atomicExch(&c->exch, static_cast<unsigned>(g) + 1);
  i_exch_old[g] = atomicExch(&c->i_exch, -g - 1);
  f_exch_old[g] = atomicExch(&c->f_exch, static_cast<float>(g) + 0.5f);
}

__global__ void atomics_kf(atomic_cells* c, unsigned* exch_old, int* i_exch_old, float* f_exch_old, int n) {
  const int g = blockIdx.x * blockDim.x + threadIdx.x;
  if (g < n) apply_atomics(c, exch_old, i_exch_old, f_exch_old, g);
}

// The same atomics on a copy of the cells in shared memory, by the threads of one block.
__global__ void shared_atomics_kf(atomic_cells* c, unsigned* exch_old, int* i_exch_old, float* f_exch_old, int n) {
  __shared__ atomic_cells cells;
  if (threadIdx.x == 0) cells = *c;
  __syncthreads();
  if (static_cast<int>(threadIdx.x) < n) apply_atomics(&cells, exch_old, i_exch_old, f_exch_old, threadIdx.x);
  __syncthreads();
  if (threadIdx.x == 0) *c = cells;
}

TEST_F(Kernels, EveryAtomicKindOnDeviceAndSharedMemoryGivesTheSequentialResult) {
  struct atomics_case {
    bool shared;  // the cells in one block's shared memory, else in device memory for many blocks
    int n;
  };
  for (const atomics_case c : {atomics_case{false, 1}, {false, 5000}, {false, 65536 + 77}, {true, 1}, {true, 1000}}) {
    const int n = c.n;
    SCOPED_TRACE(::testing::Message() << (c.shared ? "shared memory, " : "device memory, ") << n << " threads");
    atomic_cells init = {};
    init.i_min = 1 << 30;
    init.i_max = -(1 << 30);
    init.i_and = -1;
    init.u_min = ~0u;
    init.u_and = ~0u;
    init.ull_min = ~0ull;
    init.ull_and = ~0ull;
    init.ll_min = 1ll << 60;
    init.ll_max = -(1ll << 60);
    atomic_cells want = init;
    std::vector<unsigned> values{0};
    std::vector<int> ivalues{0};
    std::vector<float> fvalues{0.0f};
    for (int g = 0; g < n; ++g) {
      const int v = (g * 7919) % 10007 - 5000;
      const unsigned u = static_cast<unsigned>(g) * 2654435761u;
      want.i_add += v;
      want.i_sub -= v;
      want.i_min = std::min(want.i_min, v);
      want.i_max = std::max(want.i_max, v);
      want.i_and &= ~(1 << (g % 31));
      want.i_or |= 1 << (g % 29);
      want.i_xor ^= v;
      want.u_add += u;
      want.u_sub -= u;
      want.u_min = std::min(want.u_min, u);
      want.u_max = std::max(want.u_max, u);
      want.u_inc = want.u_inc >= 99u ? 0u : want.u_inc + 1;
      want.u_dec = want.u_dec == 0 || want.u_dec > 99u ? 99u : want.u_dec - 1;
      want.u_and &= ~(1u << (g % 32));
      want.u_or |= 1u << (g % 30);
      want.u_xor ^= u;
      want.u_cas_max = std::max(want.u_cas_max, u);
      const unsigned long long w = static_cast<unsigned long long>(u) << 20 | static_cast<unsigned>(g);
      want.ull_add += w;
      want.ull_min = std::min(want.ull_min, w);
      want.ull_max = std::max(want.ull_max, w);
      want.ull_and &= ~(1ull << (g % 64));
      want.ull_or |= 1ull << (g % 60);
      want.ull_xor ^= w;
      want.ll_min = std::min(want.ll_min, static_cast<long long>(v) * 1000003);
      want.ll_max = std::max(want.ll_max, static_cast<long long>(v) * 1000003);
      want.f_add += static_cast<float>(v % 64);
      want.d_add += static_cast<double>(v) * 0.5;
      values.push_back(static_cast<unsigned>(g) + 1);
      ivalues.push_back(-g - 1);
      fvalues.push_back(static_cast<float>(g) + 0.5f);
    }
    device_vector<atomic_cells> cells(std::vector<atomic_cells>{init});
    device_vector<unsigned> exch_old(n);
    device_vector<int> i_exch_old(n);
    device_vector<float> f_exch_old(n);
    if (c.shared) {
      dudezoz::vorcu_launch(shared_atomics_kf, 1, n, cells.get(), exch_old.get(), i_exch_old.get(), f_exch_old.get(), n);
    } else {
      dudezoz::vorcu_launch(atomics_kf, (n + 127) / 128, 128, cells.get(), exch_old.get(), i_exch_old.get(),
                            f_exch_old.get(), n);
    }
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const atomic_cells got = cells.host()[0];
    EXPECT_EQ(got.i_add, want.i_add);
    EXPECT_EQ(got.i_sub, want.i_sub);
    EXPECT_EQ(got.i_min, want.i_min);
    EXPECT_EQ(got.i_max, want.i_max);
    EXPECT_EQ(got.i_and, want.i_and);
    EXPECT_EQ(got.i_or, want.i_or);
    EXPECT_EQ(got.i_xor, want.i_xor);
    EXPECT_EQ(got.u_add, want.u_add);
    EXPECT_EQ(got.u_sub, want.u_sub);
    EXPECT_EQ(got.u_min, want.u_min);
    EXPECT_EQ(got.u_max, want.u_max);
    EXPECT_EQ(got.u_inc, want.u_inc) << n;
    EXPECT_EQ(got.u_dec, want.u_dec) << n;
    EXPECT_EQ(got.u_and, want.u_and);
    EXPECT_EQ(got.u_or, want.u_or);
    EXPECT_EQ(got.u_xor, want.u_xor);
    EXPECT_EQ(got.u_cas_max, want.u_cas_max);
    EXPECT_EQ(got.ull_add, want.ull_add);
    EXPECT_EQ(got.ull_min, want.ull_min);
    EXPECT_EQ(got.ull_max, want.ull_max);
    EXPECT_EQ(got.ull_and, want.ull_and);
    EXPECT_EQ(got.ull_or, want.ull_or);
    EXPECT_EQ(got.ull_xor, want.ull_xor);
    EXPECT_EQ(got.ll_min, want.ll_min);
    EXPECT_EQ(got.ll_max, want.ll_max);
    EXPECT_EQ(got.f_add, want.f_add);
    EXPECT_EQ(got.d_add, want.d_add);
    // Each exchange returned the value it replaced: the old values and the final one
    // are exactly the initial value and every value written.
    std::vector<unsigned> olds = exch_old.host();
    olds.push_back(got.exch);
    std::vector<int> iolds = i_exch_old.host();
    iolds.push_back(got.i_exch);
    std::vector<float> folds = f_exch_old.host();
    folds.push_back(got.f_exch);
    std::sort(olds.begin(), olds.end());
    std::sort(iolds.begin(), iolds.end());
    std::sort(folds.begin(), folds.end());
    std::sort(values.begin(), values.end());
    std::sort(ivalues.begin(), ivalues.end());
    std::sort(fvalues.begin(), fvalues.end());
    EXPECT_EQ(olds, values);
    EXPECT_EQ(iolds, ivalues);
    EXPECT_EQ(folds, fvalues);
  }
}

constexpr int nbins = 64;

__global__ void histogram_kf(const unsigned char* data, int n, unsigned* bins) {
  __shared__ unsigned local[nbins];
  for (int b = threadIdx.x; b < nbins; b += blockDim.x) local[b] = 0;
  __syncthreads();
  for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x)
    atomicAdd(&local[data[i] % nbins], 1u);
  __syncthreads();
  for (int b = threadIdx.x; b < nbins; b += blockDim.x) atomicAdd(&bins[b], local[b]);
}

TEST_F(Kernels, HistogramInSharedMemoryFromManyBlocks) {
  const int n = 1 << 20;
  std::vector<unsigned char> data(n);
  std::vector<unsigned> want(nbins, 0);
  for (int i = 0; i < n; ++i) {
    data[i] = static_cast<unsigned char>((i * 2654435761u) >> 13);
    ++want[data[i] % nbins];
  }
  for (int block : {32, 256}) {
    device_vector<unsigned char> d(data);
    device_vector<unsigned> bins(nbins, 0u);
    dudezoz::vorcu_launch(histogram_kf, 97, block, d.get(), n, bins.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(bins.host(), want) << block;
  }
}

// ---- dynamic shared memory

__global__ void reverse_blocks_kf(const int* in, int* out, int n) {
  VORCU_DYNAMIC_SHARED(double, sums);
  int* segment = reinterpret_cast<int*>(sums + blockDim.x);  // a second array after the first
  const int g = blockIdx.x * blockDim.x + threadIdx.x;
  segment[threadIdx.x] = g < n ? in[g] : 0;
  sums[threadIdx.x] = 0.5 * segment[threadIdx.x];
  __syncthreads();
  const int r = blockDim.x - 1 - threadIdx.x;
  if (g < n) out[g] = segment[r] + static_cast<int>(2.0 * sums[r]);
}

TEST_F(Kernels, DynamicSharedMemoryIsSizedByTheLaunch) {
  for (unsigned block : {1u, 64u, 1000u, 1024u}) {
    const int n = 3 * static_cast<int>(block);
    std::vector<int> v(n);
    std::iota(v.begin(), v.end(), 100);
    device_vector<int> in(v), out(n, -1);
    const std::size_t bytes = block * (sizeof(double) + sizeof(int));
    const cudaLaunchConfig_t c = config(dim3(3), dim3(block), bytes);
    ASSERT_EQ(cudaLaunchKernelEx(&c, reverse_blocks_kf, in.get(), out.get(), n), cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<int> o = out.host();
    for (int g = 0; g < n; ++g) {
      const int b = g / static_cast<int>(block), t = g % static_cast<int>(block);
      ASSERT_EQ(o[g], 2 * v[b * block + (block - 1 - t)]) << block << " threads, element " << g;
    }
  }
}

// ---- counting barriers, and threads that return before a barrier

__global__ void counting_barriers_kf(int* out, int modulus) {
  const int t = threadIdx.x;
  const bool p = t % modulus == 0;
  int* o = out + 3 * (blockIdx.x * blockDim.x + t);
  o[0] = __syncthreads_count(p);
  o[1] = __syncthreads_and(p);
  o[2] = __syncthreads_or(p);
}

TEST_F(Kernels, CountingBarriersGiveEveryThreadTheBlockResult) {
  for (int block : {1, 33, 256}) {
    for (int modulus : {1, 3, 1000}) {
      device_vector<int> out(3 * 2 * block, -1);
      dudezoz::vorcu_launch(counting_barriers_kf, 2, block, out.get(), modulus);
      ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
      const int count = (block + modulus - 1) / modulus;
      const std::vector<int> o = out.host();
      for (int t = 0; t < 2 * block; ++t) {
        EXPECT_EQ(o[3 * t], count) << block << " threads, modulus " << modulus;
        EXPECT_EQ(o[3 * t + 1], count == block ? 1 : 0);
        EXPECT_EQ(o[3 * t + 2], 1);
      }
    }
  }
}

__global__ void early_return_kf(const int* in, int* out, int n, int* passed) {
  __shared__ int mirror[256];
  const int t = threadIdx.x, g = blockIdx.x * blockDim.x + t;
  const int live = min(n - static_cast<int>(blockIdx.x * blockDim.x), static_cast<int>(blockDim.x));
  if (g >= n) return;  // the last block's surplus threads leave before the barriers
  mirror[t] = in[g];
  __syncthreads();
  out[g] = mirror[live - 1 - t];
  __syncthreads();
  atomicAdd(passed, __syncthreads_count(1) == live ? 1 : 0);
}

TEST_F(Kernels, ThreadsThatReturnBeforeABarrierCountAsArrived) {
  for (int n : {1, 255, 257, 1000}) {
    std::vector<int> v(n);
    std::iota(v.begin(), v.end(), 0);
    // Named at run time and at compile time (where the kernel is inlined into the loop
    // over the block's threads until its first barrier).
    for (bool named_at_compile_time : {false, true}) {
      device_vector<int> in(v), out(n, -1), passed(1, 0);
      if (named_at_compile_time)
        dudezoz::vorcu_launch<early_return_kf>((n + 255) / 256, 256, in.get(), out.get(), n, passed.get());
      else
        dudezoz::vorcu_launch(early_return_kf, (n + 255) / 256, 256, in.get(), out.get(), n, passed.get());
      ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
      const std::vector<int> o = out.host();
      for (int g = 0; g < n; ++g) {
        const int base = g / 256 * 256, live = std::min(n - base, 256);
        ASSERT_EQ(o[g], base + live - 1 - (g - base)) << "n " << n << " element " << g;
      }
      EXPECT_EQ(passed.host()[0], n);
    }
  }
}

// ---- constant and device variables through symbols

__constant__ float poly[4];
__device__ unsigned long long evaluations;

__global__ void polynomial_kf(const float* x, float* y, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n) return;
  y[i] = ((poly[3] * x[i] + poly[2]) * x[i] + poly[1]) * x[i] + poly[0];
  atomicAdd(&evaluations, 1ull);
}

TEST_F(Kernels, ConstantAndDeviceVariablesAreWrittenAndReadThroughSymbols) {
  const float coefficients[4] = {1.0f, -2.0f, 0.5f, 3.0f};
  ASSERT_EQ(cudaMemcpyToSymbol(poly, coefficients, sizeof coefficients), cudaSuccess);
  const unsigned long long zero = 0;
  ASSERT_EQ(cudaMemcpyToSymbol(evaluations, &zero, sizeof zero), cudaSuccess);
  const float high[2] = {4.0f, -1.0f};  // coefficients 2 and 3, by offset
  ASSERT_EQ(cudaMemcpyToSymbol(poly, high, sizeof high, 2 * sizeof(float)), cudaSuccess);
  std::vector<float> x(300);
  for (int i = 0; i < 300; ++i) x[i] = static_cast<float>(i % 9) - 4.0f;
  device_vector<float> dx(x), dy(300);
  dudezoz::vorcu_launch(polynomial_kf, 3, 128, dx.get(), dy.get(), 300);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const std::vector<float> y = dy.host();
  for (int i = 0; i < 300; ++i) EXPECT_EQ(y[i], ((-1.0f * x[i] + 4.0f) * x[i] - 2.0f) * x[i] + 1.0f) << i;
  unsigned long long count = 0;
  ASSERT_EQ(cudaMemcpyFromSymbol(&count, evaluations, sizeof count), cudaSuccess);
  EXPECT_EQ(count, 300u);
  float back[3] = {9, 9, 9};
  ASSERT_EQ(cudaMemcpyFromSymbol(back, poly, 2 * sizeof(float), sizeof(float)), cudaSuccess);
  EXPECT_EQ(back[0], -2.0f);
  EXPECT_EQ(back[1], 4.0f);
  EXPECT_EQ(back[2], 9.0f);
}

TEST_F(Kernels, SymbolCopiesOutsideTheVariableAreRefused) {
  const float start[4] = {1, 2, 3, 4};
  ASSERT_EQ(cudaMemcpyToSymbol(poly, start, sizeof start), cudaSuccess);
  float host[8] = {7, 7, 7, 7, 7, 7, 7, 7};
  struct bad_copy {
    std::size_t count, offset;
  };
  for (const bad_copy& b : {bad_copy{5 * sizeof(float), 0}, bad_copy{sizeof(float), 4 * sizeof(float)},
                            bad_copy{2 * sizeof(float), 3 * sizeof(float)}, bad_copy{1, std::size_t(-1)}}) {
    EXPECT_EQ(cudaMemcpyToSymbol(poly, host, b.count, b.offset), cudaErrorInvalidValue) << b.count << "@" << b.offset;
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemcpyFromSymbol(host, poly, b.count, b.offset), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
  }
  EXPECT_EQ(cudaMemcpyToSymbol(poly, host, sizeof(float), 0, cudaMemcpyDeviceToHost), cudaErrorInvalidMemcpyDirection);
  cudaGetLastError();
  float back[4] = {};
  ASSERT_EQ(cudaMemcpyFromSymbol(back, poly, sizeof back), cudaSuccess);
  EXPECT_TRUE(std::equal(back, back + 4, start)) << "a refused copy wrote the symbol";
  EXPECT_TRUE(std::all_of(host, host + 8, [](float f) { return f == 7; })) << "a refused copy wrote host memory";
}

// ---- launch limits

__global__ void count_runs_kf(unsigned* counter) { atomicAdd(counter, 1u); }

TEST_F(Kernels, EveryLaunchLimitIsRefusedWithNothingRun) {
  struct refused {
    dim3 grid, block;
    std::size_t shared;
    cudaError_t code;
  };
  const refused cases[] = {
      {dim3(1), dim3(1025), 0, cudaErrorInvalidConfiguration},
      {dim3(1), dim3(1, 1025), 0, cudaErrorInvalidConfiguration},
      {dim3(1), dim3(1, 1, 65), 0, cudaErrorInvalidConfiguration},
      {dim3(1), dim3(32, 32, 2), 0, cudaErrorInvalidConfiguration},
      {dim3(1), dim3(0), 0, cudaErrorInvalidConfiguration},
      {dim3(1), dim3(4, 0), 0, cudaErrorInvalidConfiguration},
      {dim3(1), dim3(4, 4, 0), 0, cudaErrorInvalidConfiguration},
      {dim3(0), dim3(1), 0, cudaErrorInvalidConfiguration},
      {dim3(1, 0), dim3(1), 0, cudaErrorInvalidConfiguration},
      {dim3(1, 1, 0), dim3(1), 0, cudaErrorInvalidConfiguration},
      {dim3(2147483648u), dim3(1), 0, cudaErrorInvalidConfiguration},
      {dim3(1, 65536), dim3(1), 0, cudaErrorInvalidConfiguration},
      {dim3(1, 1, 65536), dim3(1), 0, cudaErrorInvalidConfiguration},
      {dim3(1), dim3(32), 48 * 1024 + 1, cudaErrorInvalidValue},
  };
  device_vector<unsigned> counter(1, 0u);
  for (const refused& r : cases) {
    const cudaLaunchConfig_t c = config(r.grid, r.block, r.shared);
    EXPECT_EQ(cudaLaunchKernelEx(&c, count_runs_kf, counter.get()), r.code)
        << r.grid.x << "," << r.grid.y << "," << r.grid.z << " x " << r.block.x << "," << r.block.y << ","
        << r.block.z << " shared " << r.shared;
    EXPECT_EQ(cudaGetLastError(), r.code);
  }
  dudezoz::vorcu_launch(count_runs_kf, dim3(1), dim3(32, 32, 2), counter.get());
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
  dudezoz::vorcu_launch<count_runs_kf>(dim3(1), dim3(32, 32, 2), counter.get());
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
  dudezoz::vorcu_launch<count_runs_kf>(0, 32, counter.get());
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
  EXPECT_EQ(counter.host()[0], 0u) << "a refused launch ran";
  // The largest shapes are accepted, and the errors were not sticky.
  for (const refused& ok : {refused{dim3(1), dim3(1024), 48 * 1024, cudaSuccess},
                            refused{dim3(1, 2, 3), dim3(1, 16, 64), 0, cudaSuccess},
                            refused{dim3(2, 65535), dim3(1), 0, cudaSuccess}}) {
    const cudaLaunchConfig_t c = config(ok.grid, ok.block, ok.shared);
    EXPECT_EQ(cudaLaunchKernelEx(&c, count_runs_kf, counter.get()), cudaSuccess);
  }
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(counter.host()[0], 1024u + 6 * 16 * 64 + 2 * 65535);
}

// ---- intrinsics

__global__ void intrinsics_kf(const float* x, const unsigned* u, float* fout, int* iout, unsigned* uout) {
  const int i = threadIdx.x;
  const float v = __ldg(&x[i]);
  fout[4 * i + 0] = rsqrtf(v * v + 1.0f);
  fout[4 * i + 1] = __saturatef(v);
  fout[4 * i + 2] = fminf(v, 0.25f) + fmaxf(v, -0.25f);
  fout[4 * i + 3] = __fdividef(v, 4.0f);
  iout[4 * i + 0] = __popc(u[i]);
  iout[4 * i + 1] = __clz(static_cast<int>(u[i]));
  iout[4 * i + 2] = __ffs(static_cast<int>(u[i]));
  iout[4 * i + 3] = min(static_cast<int>(u[i] % 100) - 50, 7) + max(static_cast<int>(u[i] % 10), 3);
  uout[i] = __brev(u[i]);
}

TEST_F(Kernels, BitAndFastMathIntrinsicsGiveTheDeviceResults) {
  const std::vector<float> x = {-2.0f, -0.5f, 0.0f, 0.3f, 1.0f, 7.5f};
  const std::vector<unsigned> u = {0u, 1u, 0x80000000u, 0xF0F0F0F0u, 12345u, 0xFFFFFFFFu};
  device_vector<float> dx(x), fout(4 * x.size());
  device_vector<unsigned> du(u), uout(u.size());
  device_vector<int> iout(4 * u.size());
  dudezoz::vorcu_launch(intrinsics_kf, 1, static_cast<int>(x.size()), dx.get(), du.get(), fout.get(), iout.get(),
                        uout.get());
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const std::vector<float> f = fout.host();
  const std::vector<int> n = iout.host();
  const std::vector<unsigned> r = uout.host();
  for (std::size_t i = 0; i < x.size(); ++i) {
    EXPECT_NEAR(f[4 * i + 0], 1.0 / std::sqrt(x[i] * x[i] + 1.0), 1e-6);
    EXPECT_EQ(f[4 * i + 1], std::min(std::max(x[i], 0.0f), 1.0f));
    EXPECT_EQ(f[4 * i + 2], std::min(x[i], 0.25f) + std::max(x[i], -0.25f));
    EXPECT_NEAR(f[4 * i + 3], x[i] / 4.0f, 1e-6);
    unsigned bits = 0, rev = 0;
    int lead = 32, first = 0;
    for (int b = 31; b >= 0; --b) {
      const unsigned bit = u[i] >> b & 1u;
      bits += bit;
      rev |= bit << (31 - b);
      if (bit) {
        lead = std::min(lead, 31 - b);
        first = b + 1;
      }
    }
    EXPECT_EQ(n[4 * i + 0], static_cast<int>(bits));
    EXPECT_EQ(n[4 * i + 1], lead) << u[i];
    EXPECT_EQ(n[4 * i + 2], first) << u[i];
    EXPECT_EQ(n[4 * i + 3], std::min(static_cast<int>(u[i] % 100) - 50, 7) + std::max(static_cast<int>(u[i] % 10), 3));
    EXPECT_EQ(r[i], rev) << u[i];
  }
}

}  // namespace
