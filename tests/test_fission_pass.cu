// SPDX-License-Identifier: Apache-2.0
// The fission pass on the shapes of kernel it must split or refuse: barriers in loops, in
// device functions and after early returns, values and private arrays kept across them,
// odd and three-dimensional blocks, warp operations in partial warps and in loops; and the
// reason it gives for each kernel it leaves on fibers. A split kernel must give the bytes
// of the fiber path, sentinels around its output included. Built only with the pass.
#undef NDEBUG  // the assert case needs assert

#include <gtest/gtest.h>

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <hostcuda/control.hpp>

#include "support/capture.hpp"
#include "support/fresh_runtime.hpp"

namespace {

// ---- kernels the pass splits

// Threads past n return before the barriers; the counting barriers count the others.
__global__ void early_exit_counts_kf(const int* in, int* out, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n) return;
  const int v = in[i];
  const int count = __syncthreads_count(v % 3 == 0);
  const int all = __syncthreads_and(v >= 0);
  const int any = __syncthreads_or(v == 7);
  out[i] = count * 100 + all * 10 + any;
}

// A barrier two loops deep, the inner trip count uniform, the accumulators per thread;
// a further barrier under a block-uniform condition.
__global__ void nested_loop_barriers_kf(const int* in, int* out, int rounds) {
  __shared__ int s[64];
  const int t = threadIdx.x;
  int acc = in[blockIdx.x * blockDim.x + t], other = 1;
  for (int r = 0; r < rounds; ++r) {
    for (int k = 1; k < 4; k *= 2) {
      s[t] = acc + k;
      __syncthreads();
      acc += s[(t + k * r + 1) % blockDim.x];
      other = other * 3 + (acc & 7);
      __syncthreads();
    }
    if (blockIdx.x % 2 == 1) {
      s[t] = other;
      __syncthreads();
      acc ^= s[blockDim.x - 1 - t];
      __syncthreads();
    }
  }
  out[blockIdx.x * blockDim.x + t] = acc * 31 + other;
}

// Barriers that only some iterations of their loop reach, the branch the same in every
// thread: the loop's counter, a block-wide sum and per-thread values run on through the
// iterations without a barrier.
__global__ void barrier_every_fifth_iteration_kf(const int* in, int* out) {
  __shared__ int s[64];
  const int t = threadIdx.x;
  unsigned acc = in[blockIdx.x * blockDim.x + t], total = 0;
  for (int k = 0; k < 20; ++k) {
    if (k % 5 == 0) __syncthreads();
    total += k;  // the same in every thread
    if (k % 5 == 2) {
      s[t] = acc;
      __syncthreads();
      acc += s[(t + k) % blockDim.x];
      __syncthreads();
    }
    acc = acc * 3 + k;
  }
  out[blockIdx.x * blockDim.x + t] = static_cast<int>(acc * 31 + total);
}

// Every other iteration exchanges through shared memory; a value made before its barrier
// is used after it, and one made in an iteration without the barrier in the next with it.
__global__ void barrier_on_odd_iterations_kf(const int* in, int* out, int rounds) {
  __shared__ int s[64];
  const int t = threadIdx.x;
  int mine = in[blockIdx.x * blockDim.x + t], carried = t;
  for (int r = 0; r < rounds; ++r) {
    const int before = mine ^ (r * 7);
    if (r & 1) {
      s[t] = before + carried;
      __syncthreads();
      mine = s[blockDim.x - 1 - t] - before;
      __syncthreads();
    } else {
      carried = mine + r;
    }
  }
  out[blockIdx.x * blockDim.x + t] = mine * 17 + carried;
}

// The iterations that meet are chosen by a kernel argument.
__global__ void barrier_every_nth_iteration_kf(const int* in, int* out, int rounds, int every) {
  __shared__ int s[64];
  const int t = threadIdx.x;
  int acc = in[blockIdx.x * blockDim.x + t];
  for (int k = 0; k < rounds; ++k) {
    acc += k;
    if (k % every == 0) {
      s[t] = acc;
      __syncthreads();
      acc = s[(t + 1) % blockDim.x] * 2 - acc;
      __syncthreads();
    }
  }
  out[blockIdx.x * blockDim.x + t] = acc;
}

// The inner loop's barriers only in odd rounds of the outer one, and only in some of its
// own iterations.
__global__ void inner_barrier_on_the_outer_counter_kf(const int* in, int* out) {
  __shared__ unsigned s[64];
  const int t = threadIdx.x;
  unsigned acc = in[blockIdx.x * blockDim.x + t];
  for (int o = 0; o < 5; ++o) {
    for (int i = 0; i < 4; ++i) {
      if (o % 2 == 1 && i != o % 4) {
        s[t] = acc;
        __syncthreads();
        acc += s[(t + i + o) % blockDim.x];
        __syncthreads();
      }
      acc = acc * 5 + i - o;
    }
  }
  out[blockIdx.x * blockDim.x + t] = static_cast<int>(acc);
}

// A switch on the counter chooses the iterations with an exchange and those with a
// counting barrier, whose count later iterations keep using.
__global__ void barriers_under_a_switch_kf(const int* in, int* out) {
  __shared__ unsigned s[64];
  const int t = threadIdx.x;
  unsigned acc = in[blockIdx.x * blockDim.x + t], count = 0;
  for (int k = 0; k < 12; ++k) {
    switch (k % 4) {
      case 0:
        s[t] = acc;
        __syncthreads();
        acc += s[blockDim.x - 1 - t];
        __syncthreads();
        break;
      case 2:
        count = __syncthreads_count(acc & 1);
        break;
      default:
        acc ^= k;
    }
    acc = acc * 3 + count;
  }
  out[blockIdx.x * blockDim.x + t] = static_cast<int>(acc);
}

// A warp shuffle in every third iteration only, and in every iteration of the first two
// warps (a branch the same for each warp's lanes, not for the block).
__global__ void shuffle_every_third_iteration_kf(const int* in, int* out) {
  const bool early_warp = threadIdx.x < 64;
  unsigned v = in[blockIdx.x * blockDim.x + threadIdx.x];
  for (int k = 0; k < 9; ++k) {
    if (k % 3 == 1) v += __shfl_xor_sync(0xffffffffu, v, k % 16 + 1);
    if (early_warp) v ^= __shfl_down_sync(0xffffffffu, v, 3);
    v = v * 3 + k;
  }
  out[blockIdx.x * blockDim.x + threadIdx.x] = static_cast<int>(v);
}

// A private array indexed at run time, written before a barrier and read after it, in a
// 3-D block whose warps span rows.
__global__ void private_array_3d_kf(const int* in, int* out) {
  __shared__ int s[64];
  const int t = threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
  const int n = blockDim.x * blockDim.y * blockDim.z;
  int p[8];
  for (int k = 0; k < 8; ++k) p[k] = in[(t * 5 + k) % 61] + static_cast<int>(threadIdx.z);
  s[t] = p[t % 8];
  __syncthreads();
  int acc = 0;
  for (int k = 0; k < 8; ++k) acc += p[(k + t) % 8] * (k + 1);
  out[blockIdx.x * n + t] = acc + s[(t + 7) % n] * 1000 + static_cast<int>(threadIdx.y) * 100000;
}

// A device function with barriers and thread indices of its own, called twice.
__device__ int rotate_through_shared(int* s, int v, int by) {
  s[threadIdx.x] = v;
  __syncthreads();
  const int got = s[(threadIdx.x + by) % blockDim.x];
  __syncthreads();
  return got;
}
__global__ void barrier_in_device_function_kf(const int* in, int* out) {
  __shared__ int s[128];
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  int v = rotate_through_shared(s, in[i], 1);
  v = rotate_through_shared(s, v * 2 + 1, 5);
  out[i] = v;
}

// Warp operations in a block of 72 threads as 24 x 3: warps span rows, the last has 8 lanes
// (the lanes that do not exist take no part).
__global__ void warp_ops_partial_warp_kf(const int* in, unsigned* out) {
  const int t = threadIdx.x + blockDim.x * threadIdx.y;
  const int v = in[blockIdx.x * 72 + t];
  const unsigned ballot = __ballot_sync(0xffffffffu, v % 2 == 0);
  const int down = __shfl_down_sync(0xffffffffu, v, 3);
  const int butterfly = __shfl_xor_sync(0xffffffffu, v, 5, 16);
  __syncwarp();
  const int any = __any_sync(0xffffffffu, v > 9);
  const float half = __shfl_sync(0xffffffffu, v * 0.5f, (t * 7) % 32);
  out[blockIdx.x * 72 + t] = ballot ^ (static_cast<unsigned>(down) << 4) ^ (static_cast<unsigned>(butterfly) << 12) ^
                             (static_cast<unsigned>(any) << 20) ^ static_cast<unsigned>(half * 4.0f);
}

// Shuffles and block barriers in one loop: a running sum across the warps of the block.
__global__ void warp_and_block_in_a_loop_kf(const int* in, int* out, int rounds) {
  __shared__ int warp_total[8];
  const int lane = threadIdx.x % 32, warp = threadIdx.x / 32;
  int v = in[blockIdx.x * blockDim.x + threadIdx.x], carry = 0;
  for (int r = 0; r < rounds; ++r) {
    int sum = v + r;
    for (int offset = 16; offset > 0; offset /= 2) sum += __shfl_xor_sync(0xffffffffu, sum, offset);
    if (lane == 0) warp_total[warp] = sum;
    __syncthreads();
    carry += warp_total[(warp + r) % (blockDim.x / 32)];
    __syncthreads();
  }
  out[blockIdx.x * blockDim.x + threadIdx.x] = carry;
}

// An inclusive scan by shuffles up in a block of 64 x 2: warps are whole rows, so each
// lane's index follows from its warp's first thread; the total comes from the last lane.
__global__ void warp_scan_in_rows_kf(const int* in, int* out) {
  const int t = threadIdx.x + blockDim.x * threadIdx.y;
  const int lane = t % 32;
  int v = in[blockIdx.x * 128 + t] + static_cast<int>(threadIdx.y) * 100;
  for (int d = 1; d < 32; d *= 2) {
    const int up = __shfl_up_sync(0xffffffffu, v, d);
    if (lane >= d) v += up;
  }
  const int total = __shfl_sync(0xffffffffu, v, 31);
  out[blockIdx.x * 128 + t] = v * 1000 + total + static_cast<int>(threadIdx.x);
}

// Threads past n return before the warp sums: their lanes take no part in the shuffles
// (a shuffle from one gives the caller its own value), then warp 0 adds the warps' sums.
__global__ void warp_sums_after_early_exit_kf(const int* in, int* out, int n) {
  __shared__ int sums[4];
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (threadIdx.x < 4) sums[threadIdx.x] = 0;
  __syncthreads();
  if (i >= n) return;
  int v = in[i] + 1;
  for (int offset = 16; offset > 0; offset /= 2) v += __shfl_down_sync(0xffffffffu, v, offset);
  if (threadIdx.x % 32 == 0) sums[threadIdx.x / 32] = v;
  __syncthreads();
  if (threadIdx.x < 32) {
    int total = threadIdx.x < 4 ? sums[threadIdx.x] : 0;
    const unsigned filled = __ballot_sync(0xffffffffu, total != 0);
    for (int offset = 16; offset > 0; offset /= 2) total += __shfl_xor_sync(0xffffffffu, total, offset);
    out[i] = total * 16 + __popc(filled);
  }
}

// A kernel template with static and dynamic shared memory.
template <int Step>
__global__ void shared_both_ways_kf(const int* in, int* out) {
  extern __shared__ int dynamic[];
  __shared__ int fixed[Step];
  const int t = threadIdx.x;
  dynamic[t] = in[blockIdx.x * blockDim.x + t];
  if (t < Step) fixed[t] = t * t;
  __syncthreads();
  out[blockIdx.x * blockDim.x + t] = dynamic[(t + Step) % blockDim.x] + fixed[t % Step];
}

// ---- kernels the pass leaves on fibers

__global__ void tile_mask_kf(const int* in, int* out) {
  const int lane = threadIdx.x % 32;
  const unsigned group = 0xffu << (lane & ~7);  // the mask of the caller's group of 8
  out[threadIdx.x] = __shfl_down_sync(group, in[threadIdx.x], 1, 8);
}

__global__ void active_mask_kf(int* out) {
  if (threadIdx.x % 3 != 0) out[threadIdx.x] = static_cast<int>(__activemask());
}

__global__ void no_barrier_kf(const int* in, int* out) { out[threadIdx.x] = in[threadIdx.x] + 1; }

// A barrier in a loop under a branch on threadIdx: the threads disagree on whether it is
// reached (undefined in CUDA; the fibers run it).
__global__ void barrier_under_a_thread_branch_in_a_loop_kf(int* out) {
  int acc = threadIdx.x;
  for (int k = 0; k < 8; ++k) {
    if (static_cast<int>(threadIdx.x) < k) __syncthreads();
    acc += k;
  }
  out[threadIdx.x] = acc;
}

__device__ int depth_of(int n) { return n == 0 ? static_cast<int>(threadIdx.x) : depth_of(n - 1) + 1; }
__global__ void recursion_kf(int* out, int n) {
  __syncthreads();
  out[threadIdx.x] = depth_of(n);
}

__global__ void assert_after_barrier_kf(int* out) {
  __shared__ int s[64];
  s[threadIdx.x] = static_cast<int>(threadIdx.x);
  __syncthreads();
  out[threadIdx.x] = s[63 - threadIdx.x];
  assert(threadIdx.x != 37);
}

// ---- running a case both ways

constexpr int sentinel = 0x5a5a5a5a;
constexpr int guard = 16;

/// A device buffer of `n` ints between sentinels, and its bytes (sentinels included).
struct guarded {
  int* base = nullptr;
  int n;
  explicit guarded(int count) : n(count) {
    cudaMallocManaged(&base, (n + 2 * guard) * sizeof(int));
    for (int k = 0; k < n + 2 * guard; ++k) base[k] = sentinel;
  }
  ~guarded() { cudaFree(base); }
  int* data() { return base + guard; }
  std::vector<int> contents() {
    cudaDeviceSynchronize();
    return std::vector<int>(base, base + n + 2 * guard);
  }
};

std::vector<int> inputs(int n) {
  std::vector<int> v(n);
  for (int k = 0; k < n; ++k) v[k] = (k * 37 + 11) % 23;
  return v;
}

/// Copies `v` into managed memory, kept until `free`.
int* device_ints(const std::vector<int>& v) {
  int* p = nullptr;
  cudaMallocManaged(&p, v.size() * sizeof(int));
  std::memcpy(p, v.data(), v.size() * sizeof(int));
  return p;
}

/// Runs `launch(in, out)` on `n` output ints; returns the output with its sentinels.
std::vector<int> run(int n, const std::function<void(const int*, int*)>& launch) {
  int* in = device_ints(inputs(4096));
  guarded out(n);
  launch(in, out.data());
  std::vector<int> bytes = out.contents();
  cudaFree(in);
  return bytes;
}

// The pass runs where clang compiles the unit with it, optimising (at -O0 it leaves
// run_block_fission as it is, and every kernel keeps its fibers).
#if defined(HOSTCUDA_FISSION_UNIT) && defined(__OPTIMIZE__)
constexpr bool pass_ran = true;
/// What the pass made run_block_fission return for a launch of the kernel `call` calls,
/// with arguments of the types of `args`: null when it split the kernel, else its reason.
template <class Call, class... A>
const char* reason_for(Call call, A... args) {
  hostcuda::detail::chevron_call<Call, A...> c{call, std::tuple<A...>(args...)};
  return hostcuda::detail::run_block_fission(c, hostcuda::detail::fission_frame{dim3(1, 1, 1), false, true});
}
#define FISSION_REASON(kernel, ...) reason_for([](auto&... a) { kernel(a...); }, __VA_ARGS__)
#else
constexpr bool pass_ran = false;
#define FISSION_REASON(kernel, ...) "this unit was compiled without the fission pass"
#endif

int* const no_ints = nullptr;
const int* const no_inputs = nullptr;

struct split_case {
  const char* name;
  int outputs;
  std::function<void(const int*, int*)> launch;
  const char* (*reason)();  // the pass's answer for the kernel
};

const split_case split_cases[] = {
    {"early_exit_before_counting_barriers", 300,
     [](const int* in, int* out) { early_exit_counts_kf<<<3, 100>>>(in, out, 250); },
     [] { return FISSION_REASON(early_exit_counts_kf, no_inputs, no_ints, 0); }},
    {"barriers_two_loops_deep_and_under_a_uniform_condition", 4 * 48,
     [](const int* in, int* out) { nested_loop_barriers_kf<<<4, 48>>>(in, out, 3); },
     [] { return FISSION_REASON(nested_loop_barriers_kf, no_inputs, no_ints, 0); }},
    {"private_array_across_a_barrier_in_a_3d_block", 2 * 60,
     [](const int* in, int* out) { private_array_3d_kf<<<2, dim3(5, 3, 4)>>>(in, out); },
     [] { return FISSION_REASON(private_array_3d_kf, no_inputs, no_ints); }},
    {"barriers_in_a_device_function", 3 * 128,
     [](const int* in, int* out) { barrier_in_device_function_kf<<<3, 128>>>(in, out); },
     [] { return FISSION_REASON(barrier_in_device_function_kf, no_inputs, no_ints); }},
    {"warp_operations_in_a_partial_warp", 2 * 72,
     [](const int* in, int* out) {
       warp_ops_partial_warp_kf<<<2, dim3(24, 3)>>>(in, reinterpret_cast<unsigned*>(out));
     },
     [] { return FISSION_REASON(warp_ops_partial_warp_kf, no_inputs, static_cast<unsigned*>(nullptr)); }},
    {"warp_operations_and_barriers_in_one_loop", 3 * 96,
     [](const int* in, int* out) { warp_and_block_in_a_loop_kf<<<3, 96>>>(in, out, 4); },
     [] { return FISSION_REASON(warp_and_block_in_a_loop_kf, no_inputs, no_ints, 0); }},
    {"barriers_in_some_iterations_of_their_loop", 3 * 64,
     [](const int* in, int* out) { barrier_every_fifth_iteration_kf<<<3, 64>>>(in, out); },
     [] { return FISSION_REASON(barrier_every_fifth_iteration_kf, no_inputs, no_ints); }},
    {"barrier_on_odd_iterations_with_values_kept_across", 2 * 48,
     [](const int* in, int* out) { barrier_on_odd_iterations_kf<<<2, 48>>>(in, out, 7); },
     [] { return FISSION_REASON(barrier_on_odd_iterations_kf, no_inputs, no_ints, 0); }},
    {"barrier_in_iterations_chosen_by_an_argument", 2 * (2 * 40),
     [](const int* in, int* out) {
       barrier_every_nth_iteration_kf<<<2, 40>>>(in, out, 10, 3);
       barrier_every_nth_iteration_kf<<<2, 40>>>(in, out + 2 * 40, 6, 1);
     },
     [] { return FISSION_REASON(barrier_every_nth_iteration_kf, no_inputs, no_ints, 0, 0); }},
    {"inner_loop_barriers_on_the_outer_counter", 3 * 32,
     [](const int* in, int* out) { inner_barrier_on_the_outer_counter_kf<<<3, 32>>>(in, out); },
     [] { return FISSION_REASON(inner_barrier_on_the_outer_counter_kf, no_inputs, no_ints); }},
    {"barriers_under_a_switch_on_the_counter", 2 * 64,
     [](const int* in, int* out) { barriers_under_a_switch_kf<<<2, 64>>>(in, out); },
     [] { return FISSION_REASON(barriers_under_a_switch_kf, no_inputs, no_ints); }},
    {"shuffles_in_some_iterations_and_some_warps", 2 * 96,
     [](const int* in, int* out) { shuffle_every_third_iteration_kf<<<2, 96>>>(in, out); },
     [] { return FISSION_REASON(shuffle_every_third_iteration_kf, no_inputs, no_ints); }},
    {"warp_scan_in_a_block_of_whole_warp_rows", 2 * 128,
     [](const int* in, int* out) { warp_scan_in_rows_kf<<<2, dim3(64, 2)>>>(in, out); },
     [] { return FISSION_REASON(warp_scan_in_rows_kf, no_inputs, no_ints); }},
    {"warp_sums_after_an_early_exit", 3 * 128,
     [](const int* in, int* out) { warp_sums_after_early_exit_kf<<<3, 128>>>(in, out, 300); },
     [] { return FISSION_REASON(warp_sums_after_early_exit_kf, no_inputs, no_ints, 0); }},
    {"static_and_dynamic_shared_memory_in_a_template", 2 * 40,
     [](const int* in, int* out) { shared_both_ways_kf<6><<<2, 40, 40 * sizeof(int)>>>(in, out); },
     [] { return FISSION_REASON(shared_both_ways_kf<6>, no_inputs, no_ints); }},
};

void PrintTo(const split_case& c, std::ostream* os) { *os << c.name; }

class FissionPass : public test_support::fresh_runtime<> {};

class FissionPassSplits : public test_support::fresh_runtime<::testing::TestWithParam<split_case>> {};

TEST_P(FissionPassSplits, AndGivesTheFiberPathsBytes) {
  const split_case& c = GetParam();
  hostcuda::set_fission(false);
  const std::vector<int> on_fibers = run(c.outputs, c.launch);
  hostcuda::set_fission(true);
  const std::vector<int> fissioned = run(c.outputs, c.launch);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  if (pass_ran) {
    const char* why = c.reason();
    EXPECT_EQ(why, nullptr) << why;
  }
  EXPECT_EQ(fissioned, on_fibers);
  for (int k = 0; k < guard; ++k) {
    EXPECT_EQ(fissioned[k], sentinel);
    EXPECT_EQ(fissioned[fissioned.size() - 1 - k], sentinel);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, FissionPassSplits, ::testing::ValuesIn(split_cases),
                         [](const ::testing::TestParamInfo<split_case>& info) { return std::string(info.param.name); });

#if defined(HOSTCUDA_FISSION_UNIT) && defined(__OPTIMIZE__)
TEST_F(FissionPass, GivesOneReasonPerCauseForWhatItLeavesOnFibers) {
  int* p = no_ints;
  const int* q = no_inputs;
  const struct {
    const char* reason;
    const char* expected;
  } rows[] = {
      {FISSION_REASON(tile_mask_kf, q, p), "mask other than the whole warp"},
      {FISSION_REASON(active_mask_kf, p), "__activemask"},
      {FISSION_REASON(no_barrier_kf, q, p), "no barrier: runs as a plain loop"},
      {FISSION_REASON(recursion_kf, p, 0), "recursive"},
      {FISSION_REASON(barrier_under_a_thread_branch_in_a_loop_kf, p), "may differ between threads"},
  };
  for (const auto& row : rows) {
    ASSERT_NE(row.reason, nullptr) << row.expected;
    EXPECT_NE(std::string(row.reason).find(row.expected), std::string::npos) << row.reason;
  }
  void (*through_pointer)(const int*, int*) = no_barrier_kf;
  const char* why = reason_for([through_pointer](auto&... a) { through_pointer(a...); }, q, p);
  ASSERT_NE(why, nullptr);
  EXPECT_NE(std::string(why).find("function pointer"), std::string::npos) << why;
}
#endif

// A call the pass does not see into (the assert's report) finds threadIdx as on fibers.
TEST_F(FissionPass, ACallOutOfTheKernelSeesTheRunningThreadsIndex) {
  std::string said[2];
  for (const bool fission : {false, true}) {
    hostcuda::reset();
    hostcuda::set_fission(fission);
    guarded out(64);
    said[fission] = test_support::capture_stderr([&] {
      assert_after_barrier_kf<<<1, 64>>>(out.data());
      cudaDeviceSynchronize();
    });
    EXPECT_NE(said[fission].find("thread: [37,0,0]"), std::string::npos) << said[fission];
  }
  EXPECT_EQ(said[1], said[0]);
}

}  // namespace
