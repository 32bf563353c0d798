// SPDX-License-Identifier: Apache-2.0
// Cooperative groups against plain host references: the block, tiles within a warp and of
// whole warps (their collectives, votes and shuffles), run-time partitions, coalesced
// threads in divergent code, and grid-wide barriers under cooperative launches.
// They are CUDA code: the CUDA backend compiles the same sources for the GPU.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include <ruduravu3/vorcu_runtime.hpp>

#include <cooperative_groups.h>
#include <cooperative_groups/memcpy_async.h>
#include <cooperative_groups/reduce.h>
#include <cooperative_groups/scan.h>

#include "support/device_test.hpp"

namespace cg = cooperative_groups;

namespace {

// A device buffer filled from a host vector, with a row of sentinels on each side that
// must survive the kernel.
template <class T>
class guarded_buffer {
 public:
  static constexpr std::size_t guard = 16;
  explicit guarded_buffer(const std::vector<T>& init, T sentinel) : n_(init.size()), sentinel_(sentinel) {
    std::vector<T> all(n_ + 2 * guard, sentinel);
    std::copy(init.begin(), init.end(), all.begin() + guard);
    EXPECT_EQ(cudaMalloc(&p_, all.size() * sizeof(T)), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(p_, all.data(), all.size() * sizeof(T), cudaMemcpyHostToDevice), cudaSuccess);
  }
  ~guarded_buffer() { cudaFree(p_); }
  guarded_buffer(const guarded_buffer&) = delete;
  guarded_buffer& operator=(const guarded_buffer&) = delete;
  T* get() const { return p_ + guard; }
  // The contents, after checking the sentinels.
  std::vector<T> host() const {
    std::vector<T> all(n_ + 2 * guard);
    EXPECT_EQ(cudaMemcpy(all.data(), p_, all.size() * sizeof(T), cudaMemcpyDeviceToHost), cudaSuccess);
    for (std::size_t i = 0; i < guard; ++i) {
      EXPECT_EQ(all[i], sentinel_) << "below, " << i;
      EXPECT_EQ(all[guard + n_ + i], sentinel_) << "above, " << i;
    }
    return std::vector<T>(all.begin() + guard, all.end() - guard);
  }

 private:
  std::size_t n_;
  T sentinel_;
  T* p_ = nullptr;
};

cudaLaunchConfig_t config(dim3 grid, dim3 block) {
  cudaLaunchConfig_t c = {};
  c.gridDim = grid;
  c.blockDim = block;
  return c;
}

std::vector<int> pseudo_random(std::size_t n, unsigned seed) {
  std::vector<int> v(n);
  unsigned x = seed;
  for (int& e : v) {
    x = x * 1664525u + 1013904223u;
    e = static_cast<int>(x >> 8 & 1023);
  }
  return v;
}

unsigned threads_of(dim3 b) { return b.x * b.y * b.z; }

using CooperativeGroups = test_support::DeviceTest;

// ---- tiles: what each thread records, and the host's reference for it

enum tile_output : int {
  out_rank, out_size, out_meta_rank, out_meta_size,
  out_sum, out_min, out_max, out_xor, out_and, out_or,
  out_inclusive_sum, out_exclusive_sum, out_inclusive_min, out_exclusive_min,
  out_any, out_all, out_ballot, out_match_any, out_match_all_mask, out_match_all_pred,
  out_shfl, out_shfl_each, out_shfl_down, out_shfl_up, out_shfl_xor,
  tile_outputs
};
constexpr int unset = -7;  // what the kernels leave where a tile has no such operation

// Source ranks for shfl: one for a whole tile (a tile larger than a warp only broadcasts),
// and one for each rank.
__host__ __device__ unsigned tile_source(unsigned meta_rank, unsigned n) { return (meta_rank * 5 + 3) % n; }
__host__ __device__ unsigned rank_source(unsigned rank, unsigned n) { return (rank * 3 + 1) % n; }

template <unsigned N>
__device__ void record_tile(const cg::thread_block_tile<N>& tile, int v, int* o) {
  o[out_rank] = static_cast<int>(tile.thread_rank());
  o[out_size] = static_cast<int>(tile.num_threads());
  o[out_meta_rank] = static_cast<int>(tile.meta_group_rank());
  o[out_meta_size] = static_cast<int>(tile.meta_group_size());
  o[out_sum] = cg::reduce(tile, v, cg::plus<int>());
  o[out_min] = cg::reduce(tile, v, cg::less<int>());
  o[out_max] = cg::reduce(tile, v, cg::greater<int>());
  o[out_xor] = static_cast<int>(cg::reduce(tile, static_cast<unsigned>(v), cg::bit_xor<unsigned>()));
  o[out_inclusive_sum] = cg::inclusive_scan(tile, v);
  o[out_exclusive_sum] = cg::exclusive_scan(tile, v, cg::plus<int>());
  o[out_inclusive_min] = cg::inclusive_scan(tile, v, cg::less<int>());
  o[out_exclusive_min] = cg::exclusive_scan(tile, v, cg::less<int>());  // rank 0 gets int{}
  o[out_any] = tile.any(v % 5 == 0);
  o[out_all] = tile.all(v % 5 != 0);
  o[out_shfl] = tile.shfl(v, tile_source(tile.meta_group_rank(), N));
  tile.sync();
}

// Votes, matches and the relative shuffles, which tiles within a warp have.
template <unsigned N>
__device__ void record_warp_tile(const cg::thread_block_tile<N>& tile, int v, int* o) {
  o[out_and] = static_cast<int>(cg::reduce(tile, static_cast<unsigned>(v) | 0x400u, cg::bit_and<unsigned>()));
  o[out_or] = static_cast<int>(cg::reduce(tile, static_cast<unsigned>(v), cg::bit_or<unsigned>()));
  o[out_ballot] = static_cast<int>(tile.ballot(v & 1));
  o[out_match_any] = static_cast<int>(tile.match_any(v % 3));
  int pred = -1;
  o[out_match_all_mask] = static_cast<int>(tile.match_all(v >> 9, pred));
  o[out_match_all_pred] = pred;
  o[out_shfl_each] = tile.shfl(v, rank_source(tile.thread_rank(), N));
  o[out_shfl_down] = tile.shfl_down(v, 1);
  o[out_shfl_up] = tile.shfl_up(v, 2);
  o[out_shfl_xor] = tile.shfl_xor(v, 1);
}

template <unsigned N>
__global__ void warp_tiles_kf(const int* in, int* out) {
  cg::thread_block block = cg::this_thread_block();
  cg::thread_block_tile<N> tile = cg::tiled_partition<N>(block);
  const unsigned g = blockIdx.x * block.size() + block.thread_rank();
  record_tile(tile, in[g], out + g * tile_outputs);
  record_warp_tile(tile, in[g], out + g * tile_outputs);
}

template <unsigned N>
__global__ void multi_warp_tiles_kf(const int* in, int* out) {
  __shared__ cg::block_tile_memory<1024> scratch;
  cg::thread_block block = cg::this_thread_block(scratch);
  cg::thread_block_tile<N> tile = cg::tiled_partition<N>(block);
  const unsigned g = blockIdx.x * block.size() + block.thread_rank();
  record_tile(tile, in[g], out + g * tile_outputs);
}

// What every thread of a block of `threads` threads records for its tile of `n`.
std::vector<int> tile_reference(const std::vector<int>& v, unsigned n, bool within_warp) {
  const unsigned threads = static_cast<unsigned>(v.size());
  std::vector<int> want(threads * tile_outputs, unset);
  for (unsigned r = 0; r < threads; ++r) {
    const unsigned first = r / n * n, last = std::min(first + n, threads), k = r - first;
    auto at = [&](unsigned rank) { return v[first + rank]; };
    int* o = &want[r * tile_outputs];
    o[out_rank] = static_cast<int>(k);
    o[out_size] = static_cast<int>(n);
    o[out_meta_rank] = static_cast<int>(r / n);
    o[out_meta_size] = static_cast<int>((threads + n - 1) / n);
    int sum = 0, mn = at(0), mx = at(0), any = 0, all = 1;
    unsigned x = 0, a = ~0u, b = 0, ballot = 0, match_any = 0, uniform = 1;
    for (unsigned j = first; j < last; ++j) {
      sum += v[j];
      mn = std::min(mn, v[j]);
      mx = std::max(mx, v[j]);
      x ^= static_cast<unsigned>(v[j]);
      a &= static_cast<unsigned>(v[j]) | 0x400u;
      b |= static_cast<unsigned>(v[j]);
      any |= v[j] % 5 == 0;
      all &= v[j] % 5 != 0;
      uniform &= (v[j] >> 9) == (v[first] >> 9);
      if (!within_warp) continue;
      ballot |= static_cast<unsigned>(v[j] & 1) << (j - first);
      if (v[j] % 3 == v[r] % 3) match_any |= 1u << (j - first);
    }
    int inclusive = 0, exclusive = 0, prefix_min = at(0), exclusive_min = k == 0 ? 0 : at(0);
    for (unsigned j = first; j <= r; ++j) {
      inclusive += v[j];
      if (j < r) exclusive += v[j];
      if (j < r) exclusive_min = std::min(exclusive_min, v[j]);
      prefix_min = std::min(prefix_min, v[j]);
    }
    o[out_sum] = sum;
    o[out_min] = mn;
    o[out_max] = mx;
    o[out_xor] = static_cast<int>(x);
    o[out_inclusive_sum] = inclusive;
    o[out_exclusive_sum] = exclusive;
    o[out_inclusive_min] = prefix_min;
    o[out_exclusive_min] = exclusive_min;
    o[out_any] = any;
    o[out_all] = all;
    o[out_shfl] = at(tile_source(r / n, n));
    if (!within_warp) continue;
    const unsigned lanes = last - first == 32 ? ~0u : (1u << (last - first)) - 1;
    o[out_and] = static_cast<int>(a);
    o[out_or] = static_cast<int>(b);
    o[out_ballot] = static_cast<int>(ballot);
    o[out_match_any] = static_cast<int>(match_any);
    o[out_match_all_mask] = static_cast<int>(uniform ? lanes : 0u);
    o[out_match_all_pred] = static_cast<int>(uniform);
    o[out_shfl_each] = at(rank_source(k, n));
    o[out_shfl_down] = k + 1 < n && r + 1 < last ? v[r + 1] : v[r];
    o[out_shfl_up] = k >= 2 ? v[r - 2] : v[r];
    o[out_shfl_xor] = (k ^ 1u) < n ? v[first + (k ^ 1u)] : v[r];
  }
  return want;
}

struct tile_case {
  const char* name;
  unsigned n;
  dim3 block;
  void (*kernel)(const int*, int*);
  bool within_warp;
};

class TileCollectives : public CooperativeGroups, public ::testing::WithParamInterface<tile_case> {};

TEST_P(TileCollectives, MatchTheHostReferenceForEveryThread) {
  const tile_case& c = GetParam();
  const unsigned threads = threads_of(c.block), blocks = 2;  // each block starts its tiles afresh
  const std::vector<int> v = pseudo_random(blocks * threads, c.n * 7919u + threads);
  guarded_buffer<int> in(v, -1), out(std::vector<int>(blocks * threads * tile_outputs, unset), -1);
  const cudaLaunchConfig_t cfg = config(dim3(blocks), c.block);
  ASSERT_EQ(cudaLaunchKernelEx(&cfg, c.kernel, static_cast<const int*>(in.get()), out.get()), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const std::vector<int> got = out.host();
  static const char* const names[] = {"rank", "size", "meta rank", "meta size", "sum", "min", "max", "xor", "and",
                                      "or", "inclusive sum", "exclusive sum", "inclusive min", "exclusive min", "any",
                                      "all", "ballot", "match_any", "match_all mask", "match_all pred", "shfl",
                                      "shfl from each rank", "shfl_down", "shfl_up", "shfl_xor"};
  static_assert(sizeof names / sizeof *names == tile_outputs, "a name for each output");
  for (unsigned b = 0; b < blocks; ++b) {
    const std::vector<int> want =
        tile_reference(std::vector<int>(v.begin() + b * threads, v.begin() + (b + 1) * threads), c.n, c.within_warp);
    for (unsigned r = 0; r < threads; ++r)
      for (int k = 0; k < tile_outputs; ++k)
        ASSERT_EQ(got[(b * threads + r) * tile_outputs + k], want[r * tile_outputs + k])
            << "block " << b << ", thread " << r << ", " << names[k];
  }
}

// Blocks of 40 and 48 threads end in a partial warp (8 and 16 lanes) whose tiles are whole.
INSTANTIATE_TEST_SUITE_P(
    Shapes, TileCollectives,
    ::testing::Values(tile_case{"1_of_40", 1, dim3(40), warp_tiles_kf<1>, true},
                      tile_case{"2_of_5x4x2", 2, dim3(5, 4, 2), warp_tiles_kf<2>, true},
                      tile_case{"4_of_96", 4, dim3(96), warp_tiles_kf<4>, true},
                      tile_case{"8_of_40", 8, dim3(40), warp_tiles_kf<8>, true},
                      tile_case{"16_of_48", 16, dim3(48), warp_tiles_kf<16>, true},
                      tile_case{"16_of_16x6", 16, dim3(16, 6), warp_tiles_kf<16>, true},
                      tile_case{"32_of_32x3", 32, dim3(32, 3), warp_tiles_kf<32>, true},
                      tile_case{"32_of_1024", 32, dim3(1024), warp_tiles_kf<32>, true},
                      tile_case{"64_of_16x16", 64, dim3(16, 16), multi_warp_tiles_kf<64>, false},
                      tile_case{"128_of_384", 128, dim3(384), multi_warp_tiles_kf<128>, false},
                      tile_case{"256_of_8x8x8", 256, dim3(8, 8, 8), multi_warp_tiles_kf<256>, false},
                      tile_case{"1024_of_1024", 1024, dim3(1024), multi_warp_tiles_kf<1024>, false}),
    [](const ::testing::TestParamInfo<tile_case>& i) { return std::string(i.param.name); });

// ---- the block, run-time partitions, tiles of tiles and the group of one

enum block_output : int {
  b_rank, b_size, b_thread_index, b_dim_threads, b_group_index,
  b_tile_rank, b_tile_size, b_sub_meta_rank, b_sub_meta_size, b_sub_rank, b_alone,
  block_outputs
};

__device__ int pack3(dim3 d) { return static_cast<int>(d.x | d.y << 10 | d.z << 20); }

__global__ void block_groups_kf(unsigned tile_size, int* out) {
  cg::thread_block block = cg::this_thread_block();
  const unsigned r = block.thread_rank();
  int* o = out + (blockIdx.x * block.size() + r) * block_outputs;
  o[b_rank] = static_cast<int>(r);
  o[b_size] = static_cast<int>(block.size());
  o[b_thread_index] = pack3(block.thread_index());
  o[b_dim_threads] = pack3(block.dim_threads());
  o[b_group_index] = pack3(block.group_index());
  cg::thread_group tile = cg::tiled_partition(block, tile_size);
  tile.sync();
  o[b_tile_rank] = static_cast<int>(tile.thread_rank());
  o[b_tile_size] = static_cast<int>(tile.size());
  cg::thread_block_tile<4> sub = cg::tiled_partition<4>(cg::tiled_partition<32>(block));
  o[b_sub_meta_rank] = static_cast<int>(sub.meta_group_rank());
  o[b_sub_meta_size] = static_cast<int>(sub.meta_group_size());
  o[b_sub_rank] = static_cast<int>(sub.thread_rank());
  cg::thread_block_tile<1> alone = cg::this_thread();
  o[b_alone] = static_cast<int>(alone.thread_rank() + 10 * alone.num_threads() + 100 * alone.meta_group_size());
  cg::sync(block);
}

struct block_case {
  dim3 block;
  unsigned tile;
};

class BlockGroups : public CooperativeGroups, public ::testing::WithParamInterface<block_case> {};

TEST_P(BlockGroups, ReportTheirShapeAndRanks) {
  const block_case& c = GetParam();
  const unsigned threads = threads_of(c.block), blocks = 3;
  guarded_buffer<int> out(std::vector<int>(blocks * threads * block_outputs, unset), -1);
  const cudaLaunchConfig_t cfg = config(dim3(blocks), c.block);
  ASSERT_EQ(cudaLaunchKernelEx(&cfg, block_groups_kf, c.tile, out.get()), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const std::vector<int> got = out.host();
  for (unsigned b = 0; b < blocks; ++b)
    for (unsigned r = 0; r < threads; ++r) {
      const int* o = &got[(b * threads + r) * block_outputs];
      const unsigned x = r % c.block.x, y = r / c.block.x % c.block.y, z = r / c.block.x / c.block.y;
      const unsigned first = r / c.tile * c.tile;
      EXPECT_EQ(o[b_rank], static_cast<int>(r));
      EXPECT_EQ(o[b_size], static_cast<int>(threads));
      EXPECT_EQ(o[b_thread_index], static_cast<int>(x | y << 10 | z << 20)) << r;
      EXPECT_EQ(o[b_dim_threads], static_cast<int>(c.block.x | c.block.y << 10 | c.block.z << 20));
      EXPECT_EQ(o[b_group_index], static_cast<int>(b));
      EXPECT_EQ(o[b_tile_rank], static_cast<int>(r - first)) << r;
      EXPECT_EQ(o[b_tile_size], static_cast<int>(std::min(c.tile, threads - first))) << r;
      EXPECT_EQ(o[b_sub_meta_rank], static_cast<int>(r % 32 / 4)) << r;
      EXPECT_EQ(o[b_sub_meta_size], 8);
      EXPECT_EQ(o[b_sub_rank], static_cast<int>(r % 4));
      EXPECT_EQ(o[b_alone], 110);
    }
}

// A block of 40 threads with tiles of 32 ends in a run-time tile of 8.
INSTANTIATE_TEST_SUITE_P(Shapes, BlockGroups,
                         ::testing::Values(block_case{dim3(40), 32}, block_case{dim3(40), 1},
                                           block_case{dim3(8, 4, 3), 8}, block_case{dim3(6, 2, 5), 2},
                                           block_case{dim3(128), 16}));

// ---- coalesced threads in divergent code

enum coalesced_output : int {
  c_size, c_rank, c_sum, c_first, c_exclusive, c_ballot, c_down, c_up, c_match, c_all,
  coalesced_outputs
};

__device__ void record_coalesced(const cg::coalesced_group& g, int v, int* o, unsigned* next_slot, int* slots,
                                 int me) {
  o[c_size] = static_cast<int>(g.size());
  o[c_rank] = static_cast<int>(g.thread_rank());
  o[c_sum] = cg::reduce(g, v, cg::plus<int>());
  o[c_first] = g.shfl(v, 0);
  o[c_exclusive] = cg::exclusive_scan(g, v);
  o[c_ballot] = static_cast<int>(g.ballot(v & 1));
  o[c_down] = g.shfl_down(v, 2);
  o[c_up] = g.shfl_up(v, 1);
  o[c_match] = static_cast<int>(g.match_any(v % 2));
  o[c_all] = g.all(v % 7 != 0) + 2 * g.any(v % 7 == 0);
  // An aggregated atomic: the group's first thread claims slots for all of it.
  unsigned base = 0;
  if (g.thread_rank() == 0) base = atomicAdd(next_slot, g.size());
  base = g.shfl(base, 0);
  slots[base + g.thread_rank()] = me;
}

__global__ void coalesced_kf(const int* in, int* out, unsigned* next_slot, int* slots) {
  const int g = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  const int v = in[g];
  int* o = out + g * coalesced_outputs;
  if (v % 3 == 0) {
    record_coalesced(cg::coalesced_threads(), v, o, next_slot, slots, g);
  } else if (v % 3 == 1) {
    record_coalesced(cg::coalesced_threads(), v, o, next_slot, slots, g);
  }
}

TEST_F(CooperativeGroups, CoalescedThreadsAreTheLanesOfTheirBranch) {
  for (const unsigned threads : {64u, 40u}) {
    const unsigned blocks = 2, n = blocks * threads;
    const std::vector<int> v = pseudo_random(n, threads);
    guarded_buffer<int> in(v, -1), out(std::vector<int>(n * coalesced_outputs, unset), -1);
    guarded_buffer<int> slots(std::vector<int>(n, -1), -2);
    guarded_buffer<unsigned> next(std::vector<unsigned>(1, 0u), 0xdeadu);
    const cudaLaunchConfig_t cfg = config(dim3(blocks), dim3(threads));
    ASSERT_EQ(cudaLaunchKernelEx(&cfg, coalesced_kf, static_cast<const int*>(in.get()), out.get(), next.get(),
                                 slots.get()),
              cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<int> got = out.host(), slot = slots.host();
    unsigned claimed = 0;
    for (unsigned t = 0; t < n; ++t) {
      const int* o = &got[t * coalesced_outputs];
      if (v[t] % 3 == 2) {
        for (int k = 0; k < coalesced_outputs; ++k) EXPECT_EQ(o[k], unset) << t;
        continue;
      }
      ++claimed;
      // The group: the lanes of t's warp (within its block) on t's branch, in lane order.
      const unsigned block_first = t / threads * threads, warp_first = block_first + (t - block_first) / 32 * 32;
      const unsigned warp_last = std::min(warp_first + 32, block_first + threads);
      std::vector<unsigned> members;
      for (unsigned j = warp_first; j < warp_last; ++j)
        if (v[j] % 3 == v[t] % 3) members.push_back(j);
      const unsigned rank = static_cast<unsigned>(std::find(members.begin(), members.end(), t) - members.begin());
      int sum = 0, exclusive = 0, all = 1, any = 0;
      unsigned ballot = 0, match = 0;
      for (unsigned m = 0; m < members.size(); ++m) {
        const int w = v[members[m]];
        sum += w;
        if (m < rank) exclusive += w;
        ballot |= static_cast<unsigned>(w & 1) << m;
        if (w % 2 == v[t] % 2) match |= 1u << m;
        all &= w % 7 != 0;
        any |= w % 7 == 0;
      }
      EXPECT_EQ(o[c_size], static_cast<int>(members.size())) << t;
      EXPECT_EQ(o[c_rank], static_cast<int>(rank)) << t;
      EXPECT_EQ(o[c_sum], sum) << t;
      EXPECT_EQ(o[c_first], v[members[0]]) << t;
      EXPECT_EQ(o[c_exclusive], exclusive) << t;
      EXPECT_EQ(o[c_ballot], static_cast<int>(ballot)) << t;
      EXPECT_EQ(o[c_down], rank + 2 < members.size() ? v[members[rank + 2]] : v[t]) << t;
      EXPECT_EQ(o[c_up], rank >= 1 ? v[members[rank - 1]] : v[t]) << t;
      EXPECT_EQ(o[c_match], static_cast<int>(match)) << t;
      EXPECT_EQ(o[c_all], all + 2 * any) << t;
    }
    // Every thread that took part claimed exactly one slot.
    EXPECT_EQ(next.host()[0], claimed);
    std::vector<int> owners(slot.begin(), slot.begin() + claimed);
    std::sort(owners.begin(), owners.end());
    std::vector<int> expected;
    for (unsigned t = 0; t < n; ++t)
      if (v[t] % 3 != 2) expected.push_back(static_cast<int>(t));
    EXPECT_EQ(owners, expected);
  }
}

// Lanes that take a branch with coalesced_threads() while the others of their warp go on
// to the block barrier after it: the group is the lanes on the branch, and the barrier
// still holds every thread of the block.
enum beside_output : int { beside_size, beside_rank, beside_sum, beside_neighbour, beside_outputs };

__global__ void coalesced_beside_barrier_kf(const int* in, int* out) {
  __shared__ int seen[64];
  const unsigned t = threadIdx.x, g = blockIdx.x * blockDim.x + t;
  const int v = in[g];
  int* o = out + g * beside_outputs;
  if (t % 8 == 3) {
    const cg::coalesced_group group = cg::coalesced_threads();
    o[beside_size] = static_cast<int>(group.size());
    o[beside_rank] = static_cast<int>(group.thread_rank());
    o[beside_sum] = cg::reduce(group, v, cg::plus<int>());
  }
  seen[t] = v;
  __syncthreads();
  o[beside_neighbour] = seen[(t + 1) % blockDim.x];
}

TEST_F(CooperativeGroups, CoalescedThreadsBesideABarrierAreTheLanesOfTheirBranch) {
  for (const unsigned threads : {64u, 40u}) {
    const unsigned blocks = 2, n = blocks * threads;
    const std::vector<int> v = pseudo_random(n, threads + 7);
    guarded_buffer<int> in(v, -1), out(std::vector<int>(n * beside_outputs, unset), -1);
    const cudaLaunchConfig_t cfg = config(dim3(blocks), dim3(threads));
    ASSERT_EQ(cudaLaunchKernelEx(&cfg, coalesced_beside_barrier_kf, static_cast<const int*>(in.get()), out.get()),
              cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess) << threads << " threads";
    const std::vector<int> got = out.host();
    for (unsigned t = 0; t < n; ++t) {
      const int* o = &got[t * beside_outputs];
      const unsigned block_first = t / threads * threads, in_block = t - block_first;
      EXPECT_EQ(o[beside_neighbour], v[block_first + (in_block + 1) % threads]) << t;
      if (in_block % 8 != 3) {
        EXPECT_EQ(o[beside_size], unset) << t;
        continue;
      }
      // The lanes 3, 11, 19, 27 of t's warp that the block has.
      const unsigned warp_first = block_first + in_block / 32 * 32;
      std::vector<unsigned> members;
      for (unsigned j = warp_first + 3; j < std::min(warp_first + 32, block_first + threads); j += 8) members.push_back(j);
      int sum = 0;
      for (unsigned j : members) sum += v[j];
      EXPECT_EQ(o[beside_size], static_cast<int>(members.size())) << t;
      EXPECT_EQ(o[beside_rank], static_cast<int>((t - members[0]) / 8)) << t;
      EXPECT_EQ(o[beside_sum], sum) << t;
    }
  }
}

// ---- memcpy_async into shared memory, then a reduction of the copy

__global__ void staged_sum_kf(const int* in, int* out) {
  __shared__ int staged[256];
  cg::thread_block block = cg::this_thread_block();
  cg::memcpy_async(block, staged, in + blockIdx.x * 256, sizeof(int) * 256);
  cg::wait(block);
  cg::thread_block_tile<32> warp = cg::tiled_partition<32>(block);
  int s = 0;
  for (unsigned i = warp.thread_rank(); i < 256; i += 32) s += staged[i];
  s = cg::reduce(warp, s, cg::plus<int>());
  if (block.thread_rank() == 0) out[blockIdx.x] = s;
}

TEST_F(CooperativeGroups, MemcpyAsyncHasCopiedOnceTheGroupHasWaited) {
  const unsigned blocks = 3;
  const std::vector<int> v = pseudo_random(blocks * 256, 5);
  guarded_buffer<int> in(v, -1), out(std::vector<int>(blocks, unset), -1);
  const cudaLaunchConfig_t cfg = config(dim3(blocks), dim3(32));
  ASSERT_EQ(cudaLaunchKernelEx(&cfg, staged_sum_kf, static_cast<const int*>(in.get()), out.get()), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const std::vector<int> got = out.host();
  for (unsigned b = 0; b < blocks; ++b)
    EXPECT_EQ(got[b], std::accumulate(v.begin() + b * 256, v.begin() + (b + 1) * 256, 0)) << b;
}

// ---- grid-wide barriers under cooperative launches

// A two-phase grid reduction: each block sums its share; after a grid barrier the first
// thread sums the blocks' sums; after another, every block reads the total.
__global__ void grid_sum_kf(const int* in, int n, long long* partial, long long* total, long long* seen) {
  cg::grid_group grid = cg::this_grid();
  cg::thread_block block = cg::this_thread_block();
  __shared__ long long sums[256];
  long long s = 0;
  for (unsigned long long i = grid.thread_rank(); i < static_cast<unsigned long long>(n); i += grid.num_threads())
    s += in[i];
  sums[block.thread_rank()] = s;
  block.sync();
  if (block.thread_rank() == 0) {
    long long b = 0;
    for (unsigned t = 0; t < block.size(); ++t) b += sums[t];
    partial[grid.block_rank()] = b;
  }
  grid.sync();
  if (grid.thread_rank() == 0) {
    long long all = 0;
    for (unsigned long long b = 0; b < grid.num_blocks(); ++b) all += partial[b];
    *total = all;
  }
  grid.sync();
  if (block.thread_rank() == 0) seen[grid.block_rank()] = grid.is_valid() ? *total : -1;
}

// How many blocks of `threads` threads a cooperative launch of grid_sum_kf may have.
int cooperative_capacity(int threads) {
  int per_multiprocessor = 0, multiprocessors = 0, device = 0;
  EXPECT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&per_multiprocessor, grid_sum_kf, threads, 0), cudaSuccess);
  EXPECT_EQ(cudaGetDevice(&device), cudaSuccess);
  EXPECT_EQ(cudaDeviceGetAttribute(&multiprocessors, cudaDevAttrMultiProcessorCount, device), cudaSuccess);
  return per_multiprocessor * multiprocessors;
}

struct grid_case {
  const char* name;
  int blocks;  // 0: as many as the device holds at once
  int threads;
  bool with_attribute;  // cudaLaunchKernelEx with the cooperative attribute, else cudaLaunchCooperativeKernel
};

class GridSync : public CooperativeGroups, public ::testing::WithParamInterface<grid_case> {};

TEST_P(GridSync, ATwoPhaseGridReductionSeesEveryBlocksSum) {
  const grid_case& c = GetParam();
  const int blocks = c.blocks > 0 ? c.blocks : cooperative_capacity(c.threads);
  ASSERT_GE(blocks, 1);
  int n = 10007;
  const std::vector<int> v = pseudo_random(static_cast<std::size_t>(n), 11);
  guarded_buffer<int> in(v, -1);
  guarded_buffer<long long> partial(std::vector<long long>(blocks, -3), -1), total(std::vector<long long>(1, -3), -1),
      seen(std::vector<long long>(blocks, -3), -1);
  const int* in_p = in.get();
  long long *partial_p = partial.get(), *total_p = total.get(), *seen_p = seen.get();
  if (c.with_attribute) {
    cudaLaunchAttribute attr = {};
    attr.id = cudaLaunchAttributeCooperative;
    attr.val.cooperative = 1;
    cudaLaunchConfig_t cfg = config(dim3(blocks), dim3(c.threads));
    cfg.attrs = &attr;
    cfg.numAttrs = 1;
    ASSERT_EQ(cudaLaunchKernelEx(&cfg, grid_sum_kf, in_p, n, partial_p, total_p, seen_p), cudaSuccess);
  } else {
    void* args[] = {&in_p, &n, &partial_p, &total_p, &seen_p};
    ASSERT_EQ(cudaLaunchCooperativeKernel(grid_sum_kf, dim3(blocks), dim3(c.threads), args), cudaSuccess);
  }
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const long long want = std::accumulate(v.begin(), v.end(), 0LL);
  EXPECT_EQ(total.host()[0], want);
  for (long long s : seen.host()) EXPECT_EQ(s, want);
}

INSTANTIATE_TEST_SUITE_P(Launches, GridSync,
                         ::testing::Values(grid_case{"all_resident_blocks", 0, 128, false},
                                           grid_case{"all_resident_blocks_by_attribute", 0, 64, true},
                                           grid_case{"one_block", 1, 256, false},
                                           grid_case{"blocks_of_one_thread", 0, 1, false}),
                         [](const ::testing::TestParamInfo<grid_case>& i) { return std::string(i.param.name); });

TEST_F(CooperativeGroups, ACooperativeGridLargerThanTheDeviceHoldsIsRefused) {
  const int threads = 64, blocks = cooperative_capacity(threads) + 1;
  int n = 1;
  const int* in_p = nullptr;
  long long* none = nullptr;
  void* args[] = {&in_p, &n, &none, &none, &none};
  EXPECT_EQ(cudaLaunchCooperativeKernel(grid_sum_kf, dim3(blocks), dim3(threads), args),
            cudaErrorCooperativeLaunchTooLarge);
  EXPECT_EQ(cudaGetLastError(), cudaErrorCooperativeLaunchTooLarge);
  cudaLaunchAttribute attr = {};
  attr.id = cudaLaunchAttributeCooperative;
  attr.val.cooperative = 1;
  cudaLaunchConfig_t cfg = config(dim3(blocks), dim3(threads));
  cfg.attrs = &attr;
  cfg.numAttrs = 1;
  EXPECT_EQ(cudaLaunchKernelEx(&cfg, grid_sum_kf, in_p, n, none, none, none), cudaErrorCooperativeLaunchTooLarge);
  EXPECT_EQ(cudaGetLastError(), cudaErrorCooperativeLaunchTooLarge);
  // Nothing ran and nothing is sticky: the device still works.
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
}

// Misuses a GPU traps on: the launch fails.
__global__ void grid_sync_outside_cooperative_kf(int* valid) {
  cg::grid_group grid = cg::this_grid();
  *valid = grid.is_valid();
  grid.sync();
}
__global__ void partition_of_three_kf(int* valid) {
  *valid = static_cast<int>(cg::tiled_partition(cg::this_thread_block(), 3).size());
}
__global__ void run_time_partition_of_64_kf(int* valid) {
  *valid = static_cast<int>(cg::tiled_partition(cg::this_thread_block(), 64).size());
}

TEST_F(CooperativeGroups, MisusedGroupsFailTheLaunch) {
  struct misuse {
    const char* what;
    void (*kernel)(int*);
  };
  const misuse cases[] = {{"a grid barrier in an ordinary launch", grid_sync_outside_cooperative_kf},
                          {"a run-time tile of 3 threads", partition_of_three_kf},
                          {"a run-time tile of 64 threads", run_time_partition_of_64_kf}};
  for (const misuse& m : cases) {
    {
      guarded_buffer<int> valid(std::vector<int>(1, unset), -1);
      const cudaLaunchConfig_t cfg = config(dim3(2), dim3(32));
      ASSERT_EQ(cudaLaunchKernelEx(&cfg, m.kernel, valid.get()), cudaSuccess) << m.what;
      EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure) << m.what;
    }
    cudaDeviceReset();  // the fault is sticky until then
  }
}

// ---- the occupancy calculator agrees with the device's limits

TEST_F(CooperativeGroups, ThePotentialBlockSizeFillsTheDevice) {
  int device = 0, max_threads = 0, shared_per_block = 0;
  ASSERT_EQ(cudaGetDevice(&device), cudaSuccess);
  ASSERT_EQ(cudaDeviceGetAttribute(&max_threads, cudaDevAttrMaxThreadsPerBlock, device), cudaSuccess);
  ASSERT_EQ(cudaDeviceGetAttribute(&shared_per_block, cudaDevAttrMaxSharedMemoryPerBlock, device), cudaSuccess);
  int min_grid = 0, block = 0;
  ASSERT_EQ(cudaOccupancyMaxPotentialBlockSize(&min_grid, &block, grid_sum_kf), cudaSuccess);
  EXPECT_GE(block, 1);
  EXPECT_LE(block, max_threads);
  EXPECT_EQ(min_grid, cooperative_capacity(block));
  // A block size limit is kept to; shared memory growing with the block keeps each block within the limit.
  ASSERT_EQ(cudaOccupancyMaxPotentialBlockSize(&min_grid, &block, grid_sum_kf, 0, 96), cudaSuccess);
  EXPECT_LE(block, 96);
  const auto bytes = [](int threads) { return static_cast<std::size_t>(threads) * 64; };
  ASSERT_EQ(cudaOccupancyMaxPotentialBlockSizeVariableSMem(&min_grid, &block, grid_sum_kf, bytes), cudaSuccess);
  EXPECT_GE(block, 1);
  EXPECT_LE(bytes(block), static_cast<std::size_t>(shared_per_block));
}

}  // namespace
