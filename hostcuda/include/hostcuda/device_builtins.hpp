// SPDX-License-Identifier: Apache-2.0
#pragma once
/// Host backend: what code inside a kernel sees: the built-in indices, block barriers,
/// warp operations and dynamic shared memory.
///
/// A block runs wholly on one CPU worker, one block at a time. Its threads first run one
/// after another as a plain loop; the first time a thread reaches a barrier or a warp
/// operation, the block switches to one fiber per thread (the threads already finished
/// count as returned, the waiting thread keeps its stack, the later ones start lazily)
/// and the fibers are resumed in turn at each barrier. The built-in indices are
/// variables of the worker, set for the thread it is running.

#include <atomic>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include <hostcuda/vector_types.hpp>

namespace hostcuda {

/// The built-in variables of a kernel. They are variables of the worker thread (not
/// macros), found from user code through the using-directive below, so a user's own
/// `dim3 blockDim(16, 16);` in a block or namespace simply hides them.
namespace device_builtins {
inline thread_local uint3 threadIdx{0, 0, 0};
inline thread_local uint3 blockIdx{0, 0, 0};
inline thread_local dim3 blockDim{1, 1, 1};
inline thread_local dim3 gridDim{1, 1, 1};
inline constexpr int warpSize = 32;
}  // namespace device_builtins

namespace detail {

/// A barrier's outcome: how many of the threads that took part passed a true predicate,
/// and how many took part (the threads of the block that had not returned).
struct barrier_outcome {
  int count;
  int participants;
};

/// Waits until every thread of the running block that has not returned reaches a
/// barrier, whatever its call site.
barrier_outcome block_barrier(int predicate);

/// A warp operation's exchange: every lane of the caller's warp named in `mask` posts
/// its value and waits for the others; `values[lane]` then holds what each lane posted,
/// valid for the lanes in `members` (those that took part).
struct warp_exchange_result {
  const unsigned long long* values;
  unsigned members;
  unsigned lane;
};
warp_exchange_result warp_exchange(unsigned mask, unsigned long long value);
/// The exchange of coalesced_threads(): as warp_exchange, but lanes of `mask` that wait at
/// the block barrier are not waited for (they took another path). Its caller also calls
/// __activemask(), which keeps its kernel on fibers, where this exchange is.
warp_exchange_result coalesced_exchange(unsigned mask, unsigned long long value);

/// The lanes of the caller's warp that have not returned.
unsigned active_lanes();

/// Where a thread of a block on fibers stands.
enum class thread_state : unsigned char { unstarted, ready, at_barrier, at_warp, exited };

/// Where a switched-out thread resumes (hostcuda/src/fiber_context_asm.hpp). On x86-64
/// the stack pointer, the resume address and the frame pointer; the other registers are
/// kept by whoever switched: on their stack by the out-of-line switch, in the kernel's
/// own frame (only those live there) by the inline one. Elsewhere the stack pointer,
/// with the callee-saved registers on the stack.
struct fiber_registers {
  void* sp = nullptr;
#if defined(__x86_64__)
  void* pc = nullptr;
  void* fp = nullptr;
#endif
};

/// A switched-out thread as the inline barrier sees it: where it resumes and its threadIdx.
struct fiber_switch_slot {
  fiber_registers regs;
  uint3 index;
};

/// What the inline barrier reads and writes of the worker's block on fibers; the
/// scheduler (fibers.cpp) keeps the rest.
struct fiber_block_core {
  thread_state* states = nullptr;
  fiber_switch_slot* slots = nullptr;
  const std::atomic<int>* fault = nullptr;  // the launch's, not 0 once it stopped
  unsigned nthreads = 0;
  unsigned current = 0;      // the thread now running
  unsigned main_thread = 0;  // the thread on the worker's own stack, which ends the block
  unsigned alive = 0;        // threads that have not returned
  unsigned cursor = 0;       // where the scheduler looks for the next ready thread
  unsigned arrived = 0;      // at the barrier in progress
  bool aborting = false;     // a fault stopped the launch: waiting threads unwind
};

/// The worker's block while it runs on fibers and a barrier may switch inline; null
/// otherwise (and always in sanitizer builds, which must see every switch).
inline thread_local fiber_block_core* inline_barrier_block = nullptr;

/// Unwinds a waiting thread of a launch that stopped (throws launch_abort).
[[noreturn]] void unwind_stopped_thread();

/// The running block's dynamic shared memory (null when the launch asked for none).
inline thread_local void* dynamic_shared = nullptr;

template <class T>
unsigned long long to_bits(T v) {
  static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= 8, "warp operations move values of 8 bytes at most");
  unsigned long long b = 0;
  std::memcpy(&b, &v, sizeof v);
  return b;
}
template <class T>
T from_bits(unsigned long long b) {
  T v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

// The source-lane rules of the GPU's shuffle instruction: `width` splits the warp into
// segments; a source outside the allowed range gives the caller its own value.
enum class shuffle_mode { index, up, down, butterfly };
template <class T>
T shuffle(shuffle_mode mode, unsigned mask, T var, long long b, int width) {
  const warp_exchange_result r = warp_exchange(mask, to_bits(var));
  const long long lane = r.lane;
  const long long segmask = (32 - width) & 31;
  const long long min_lane = lane & segmask;
  const long long max_lane = mode == shuffle_mode::up ? min_lane : min_lane | (31 & ~segmask);
  long long j = lane;
  bool valid = false;
  switch (mode) {
    case shuffle_mode::index:
      j = min_lane | (b & 31 & ~segmask);
      valid = j <= max_lane;
      break;
    case shuffle_mode::up:
      j = lane - b;
      valid = j >= max_lane;
      break;
    case shuffle_mode::down:
      j = lane + b;
      valid = j <= max_lane;
      break;
    case shuffle_mode::butterfly:
      j = lane ^ b;
      valid = j <= max_lane;
      break;
  }
  if (!valid || j < 0 || j > 31 || (r.members >> j & 1u) == 0) j = lane;
  return from_bits<T>(r.values[j]);
}

}  // namespace detail
}  // namespace hostcuda

using namespace hostcuda::device_builtins;

namespace hostcuda::detail {
#if defined(__x86_64__)
/// Suspends the calling thread into `from` and resumes `to`, inline in the kernel. Every
/// register but the stack and frame pointers is declared clobbered, so that the compiler
/// keeps across the switch only the values live there, in the kernel's frame; the two
/// pointers and the resume address go into the slot, and nothing is pushed (a leaf's red
/// zone stays intact).
inline __attribute__((always_inline)) void switch_fiber(fiber_registers& from, const fiber_registers& to) {
  fiber_registers* save = &from;
  const fiber_registers* load = &to;
  asm volatile(
      "leaq 1f(%%rip), %%rax\n\t"
      "movq %%rsp, (%0)\n\t"
      "movq %%rax, 8(%0)\n\t"
      "movq %%rbp, 16(%0)\n\t"
      "movq (%1), %%rsp\n\t"
      "movq 16(%1), %%rbp\n\t"
      "jmpq *8(%1)\n"
      "1:"
      : "+D"(save), "+S"(load)
      :
      : "rax", "rbx", "rcx", "rdx", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", "xmm0", "xmm1", "xmm2",
        "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15",
#if defined(__AVX512F__)
        "xmm16", "xmm17", "xmm18", "xmm19", "xmm20", "xmm21", "xmm22", "xmm23", "xmm24", "xmm25", "xmm26", "xmm27",
        "xmm28", "xmm29", "xmm30", "xmm31", "k1", "k2", "k3", "k4", "k5", "k6", "k7",
#endif
        "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)", "memory", "cc");
}
#elif defined(__aarch64__)
extern "C" void hostcuda_fiber_switch(void** save, void* load);
/// Suspends the calling thread into `from` and resumes `to`, with one call that saves only
/// the callee-saved registers.
inline void switch_fiber(fiber_registers& from, const fiber_registers& to) { hostcuda_fiber_switch(&from.sp, to.sp); }
#endif
}  // namespace hostcuda::detail

/// Block barriers: every thread of the block that has not returned arrives before any
/// leaves. The counting forms return the number (or whether all, or any) of the
/// threads that passed a non-zero predicate.
/// The common case is inline in the kernel: a thread that is neither the last to arrive
/// nor next to the worker's own stack switches straight to the next ready thread.
inline void __syncthreads() {
#if defined(__x86_64__) || defined(__aarch64__)
  using hostcuda::detail::thread_state;
  if (hostcuda::detail::fiber_block_core* b = hostcuda::detail::inline_barrier_block) {
    const unsigned me = b->current, next = b->cursor;
    if (b->arrived + 1 < b->alive && next != me && me != b->main_thread && next != b->main_thread &&
        b->states[next] == thread_state::ready && b->fault->load(std::memory_order_relaxed) == 0) {
      ++b->arrived;
      b->states[me] = thread_state::at_barrier;
      const unsigned after = next + 1 < b->nthreads ? next + 1 : 0;
      b->cursor = after;
      b->current = next;
      threadIdx = b->slots[next].index;
      // The thread after the next one most likely runs after it: its stack (in a page of
      // its own) is fetched while this one runs.
      __builtin_prefetch(b->slots[after].regs.sp);
      hostcuda::detail::switch_fiber(b->slots[me].regs, b->slots[next].regs);
      if (b->aborting) hostcuda::detail::unwind_stopped_thread();
      return;
    }
  }
#endif
  hostcuda::detail::block_barrier(0);
}
inline int __syncthreads_count(int predicate) { return hostcuda::detail::block_barrier(predicate != 0).count; }
inline int __syncthreads_and(int predicate) {
  const hostcuda::detail::barrier_outcome o = hostcuda::detail::block_barrier(predicate != 0);
  return o.count == o.participants;
}
inline int __syncthreads_or(int predicate) { return hostcuda::detail::block_barrier(predicate != 0).count > 0; }

/// Warp operations, on warps of 32 consecutive threads of a block (by linear thread
/// index); the lanes named in `mask` take part together.
inline void __syncwarp(unsigned mask = 0xffffffffu) { hostcuda::detail::warp_exchange(mask, 0); }
inline unsigned __activemask() { return hostcuda::detail::active_lanes(); }
template <class T>
T __shfl_sync(unsigned mask, T var, int srcLane, int width = warpSize) {
  return hostcuda::detail::shuffle(hostcuda::detail::shuffle_mode::index, mask, var, srcLane, width);
}
template <class T>
T __shfl_up_sync(unsigned mask, T var, unsigned int delta, int width = warpSize) {
  return hostcuda::detail::shuffle(hostcuda::detail::shuffle_mode::up, mask, var, delta, width);
}
template <class T>
T __shfl_down_sync(unsigned mask, T var, unsigned int delta, int width = warpSize) {
  return hostcuda::detail::shuffle(hostcuda::detail::shuffle_mode::down, mask, var, delta, width);
}
template <class T>
T __shfl_xor_sync(unsigned mask, T var, int laneMask, int width = warpSize) {
  return hostcuda::detail::shuffle(hostcuda::detail::shuffle_mode::butterfly, mask, var,
                                   static_cast<unsigned>(laneMask), width);
}
inline unsigned __ballot_sync(unsigned mask, int predicate) {
  const hostcuda::detail::warp_exchange_result r = hostcuda::detail::warp_exchange(mask, predicate != 0);
  unsigned bits = 0;
  for (unsigned l = 0; l < 32; ++l)
    if ((r.members & mask) >> l & 1u && r.values[l] != 0) bits |= 1u << l;
  return bits;
}
inline int __any_sync(unsigned mask, int predicate) { return __ballot_sync(mask, predicate) != 0; }
inline int __all_sync(unsigned mask, int predicate) {
  const hostcuda::detail::warp_exchange_result r = hostcuda::detail::warp_exchange(mask, predicate != 0);
  for (unsigned l = 0; l < 32; ++l)
    if ((r.members & mask) >> l & 1u && r.values[l] == 0) return 0;
  return 1;
}

/// Match: the lanes of `mask` whose `value` equals the caller's (any), or `mask`'s lanes
/// when all of them hold the same value, with `*pred` saying which (all).
template <class T>
unsigned __match_any_sync(unsigned mask, T value) {
  const hostcuda::detail::warp_exchange_result r = hostcuda::detail::warp_exchange(mask, hostcuda::detail::to_bits(value));
  const unsigned long long mine = r.values[r.lane];
  unsigned same = 0;
  for (unsigned l = 0; l < 32; ++l)
    if ((r.members & mask) >> l & 1u && r.values[l] == mine) same |= 1u << l;
  return same;
}
template <class T>
unsigned __match_all_sync(unsigned mask, T value, int* pred) {
  const hostcuda::detail::warp_exchange_result r = hostcuda::detail::warp_exchange(mask, hostcuda::detail::to_bits(value));
  const unsigned lanes = r.members & mask;
  bool all = true;
  for (unsigned l = 0; l < 32; ++l)
    if (lanes >> l & 1u && r.values[l] != r.values[r.lane]) all = false;
  *pred = all;
  return all ? lanes : 0u;
}

namespace hostcuda::detail {
/// `op` folded over the values that the lanes of `mask` post, in lane order.
template <class T, class Op>
T warp_fold(unsigned mask, T value, Op op) {
  const warp_exchange_result r = warp_exchange(mask, to_bits(value));
  const unsigned lanes = r.members & mask;
  T acc = value;
  bool first = true;
  for (unsigned l = 0; l < 32; ++l)
    if (lanes >> l & 1u) {
      acc = first ? from_bits<T>(r.values[l]) : op(acc, from_bits<T>(r.values[l]));
      first = false;
    }
  return acc;
}
}  // namespace hostcuda::detail

/// Warp reductions over the lanes of `mask` (integer arithmetic as on a GPU: the sum
/// wraps around).
inline unsigned __reduce_add_sync(unsigned mask, unsigned value) {
  return hostcuda::detail::warp_fold(mask, value, [](unsigned a, unsigned b) { return a + b; });
}
inline int __reduce_add_sync(unsigned mask, int value) {
  return static_cast<int>(__reduce_add_sync(mask, static_cast<unsigned>(value)));
}
inline unsigned __reduce_min_sync(unsigned mask, unsigned value) {
  return hostcuda::detail::warp_fold(mask, value, [](unsigned a, unsigned b) { return b < a ? b : a; });
}
inline int __reduce_min_sync(unsigned mask, int value) {
  return hostcuda::detail::warp_fold(mask, value, [](int a, int b) { return b < a ? b : a; });
}
inline unsigned __reduce_max_sync(unsigned mask, unsigned value) {
  return hostcuda::detail::warp_fold(mask, value, [](unsigned a, unsigned b) { return a < b ? b : a; });
}
inline int __reduce_max_sync(unsigned mask, int value) {
  return hostcuda::detail::warp_fold(mask, value, [](int a, int b) { return a < b ? b : a; });
}
inline unsigned __reduce_and_sync(unsigned mask, unsigned value) {
  return hostcuda::detail::warp_fold(mask, value, [](unsigned a, unsigned b) { return a & b; });
}
inline unsigned __reduce_or_sync(unsigned mask, unsigned value) {
  return hostcuda::detail::warp_fold(mask, value, [](unsigned a, unsigned b) { return a | b; });
}
inline unsigned __reduce_xor_sync(unsigned mask, unsigned value) {
  return hostcuda::detail::warp_fold(mask, value, [](unsigned a, unsigned b) { return a ^ b; });
}
