// SPDX-License-Identifier: Apache-2.0
// Block barriers and warp operations. A block's threads run as a plain loop until one
// of them waits; the block then switches to one fiber per thread (fiber_context.hpp), the
// waiting thread staying on the worker's own stack. A thread that waits or returns
// switches straight to the next thread that can run, round robin. Fiber stacks come from
// the process's pool (fiber_stacks.hpp) for the worker's share of a launch.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include <hostcuda/control.hpp>
#include <hostcuda/cooperative_groups/grid.hpp>

#include "fault_trap.hpp"
#include "fiber_context.hpp"
#include "fiber_stacks.hpp"
#include "grid_run.hpp"
#include "memcheck.hpp"
#include "sanitizers.hpp"

#if defined(HOSTCUDA_TSAN)
// ThreadSanitizer's fibers: each stack gets one, and each switch says where it goes.
extern "C" {
void* __tsan_get_current_fiber();
void* __tsan_create_fiber(unsigned flags);
void __tsan_destroy_fiber(void* fiber);
void __tsan_switch_to_fiber(void* fiber, unsigned flags);
}
#endif

namespace hostcuda::detail {
namespace {

constexpr std::size_t default_stack_bytes = 128 * 1024;
// Settings outside these bounds are raised or capped to them: below 16 KiB a kernel
// thread's own frames barely fit, and 64 MiB is far beyond any GPU's stack per thread.
constexpr std::size_t min_stack_bytes = 16 * 1024, max_stack_bytes = std::size_t(64) << 20;
std::atomic<std::size_t> stack_bytes{0};  // 0: the default, or HOSTCUDA_FIBER_STACK_SIZE

std::size_t page_bytes() {
  static const std::size_t p = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return p;
}

// HOSTCUDA_FIBER_STACK_SIZE: decimal bytes, with an optional K or M suffix; anything
// else leaves the default, and a value too large to represent is the cap.
std::size_t environment_stack_bytes() {
  static const std::size_t bytes = [] {
    const char* text = std::getenv("HOSTCUDA_FIBER_STACK_SIZE");
    if (text == nullptr || *text < '0' || *text > '9') return default_stack_bytes;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 10);
    const unsigned shift = *end == 'K' || *end == 'k' ? 10 : *end == 'M' || *end == 'm' ? 20 : 0;
    if (end[shift == 0 ? 0 : 1] != '\0' || v == 0) return default_stack_bytes;
    if (errno == ERANGE || v > (max_stack_bytes >> shift)) return max_stack_bytes;
    return static_cast<std::size_t>(v) << shift;
  }();
  return bytes;
}

// Usable bytes of a fiber stack: the setting within its bounds, rounded up to whole pages.
std::size_t fiber_stack_bytes() {
  std::size_t s = stack_bytes.load(std::memory_order_relaxed);
  if (s == 0) s = environment_stack_bytes();
  s = std::clamp(s, min_stack_bytes, max_stack_bytes);
  const std::size_t p = page_bytes();
  return (s + p - 1) / p * p;
}

// A thread that is not running waits at a barrier or a warp exchange, is ready to be
// resumed, has not started or has returned. The running thread is the block's `current`
// one; its state says ready.

// What a switch to a thread reads of it, kept small so that a block's threads share few
// cache lines. Their states are an array of their own, which the scheduler scans and a
// barrier's release rewrites whole.
struct fiber_thread {
  fiber_context context;  // where it resumes while switched out
  uint3 index{0, 0, 0};   // its threadIdx
};

// The rest of a thread slot: AddressSanitizer's and ThreadSanitizer's view of its stack
// and bookkeeping while the thread is switched out.
struct fiber_stack {
  const void* bottom = nullptr;
  std::size_t size = 0;
  void* fake_stack = nullptr;
#if defined(HOSTCUDA_TSAN)
  void* tsan_fiber = nullptr;
#endif
};

// One warp's exchange. The lanes of the exchange in progress post into a buffer of
// values (`forming`); its release hands that buffer to them, each reading its results
// there, and takes a free one for the next exchange. A buffer is free again once each of
// its members has come to its next warp operation or returned, so that groups of lanes
// with masks of their own exchange independently, and a lane released from one exchange
// may post to the next before another member has read its result. 33 buffers always
// leave one free: at a release at most 31 lanes outside it hold one each.
constexpr unsigned warp_buffers = 33;
constexpr unsigned char no_buffer = 0xff;
struct warp_slot {
  unsigned present = 0;  // lanes that exist in the block
  unsigned exited = 0;
  unsigned arrived = 0;  // lanes waiting at the exchange in progress
  unsigned mask = 0;     // the lanes they named
  unsigned coalescing = 0;  // those of them in coalesced_threads()
  unsigned forming = 0;  // the buffer they post into
  unsigned long long free = 0;                     // bit k: buffer k is free
  unsigned char held[32] = {};                     // by lane: the buffer of its last exchange
  unsigned char holders[warp_buffers] = {};        // by buffer: lanes that hold it
  unsigned members[warp_buffers] = {};             // by buffer: the lanes that took part
  unsigned long long values[warp_buffers][32] = {};  // by buffer: what each lane posted

  void reset() {
    arrived = mask = coalescing = forming = 0;
    free = ((1ull << warp_buffers) - 1) & ~1ull;
    std::memset(held, no_buffer, sizeof held);
    std::memset(holders, 0, sizeof holders);
  }
  // Lane `lane` is done with the results of its last exchange.
  void drop(unsigned lane) {
    const unsigned k = held[lane];
    if (k == no_buffer) return;
    held[lane] = no_buffer;
    if (--holders[k] == 0) free |= 1ull << k;
  }
};

// The block the calling worker runs. It is trivially destructible and in static TLS, so
// that each access from the switch path is a plain load or store: no check for a first
// use, no call to __tls_get_addr (the library may be linked into a shared object).
struct block_state : fiber_block_core {
  grid_run* run = nullptr;
  uint3* thread_index = nullptr;  // the worker's threadIdx
  bool on_fibers = false;         // block_switched_to_fibers, read from here
  // Fiber mode:
  bool escape_set = false;  // the fault trap escapes through fiber_fault_escape
  unsigned left = 0;        // the thread that switched to the running one (or `abandoned`)
  int true_count = 0;
  barrier_outcome outcome{0, 0};
  unsigned nheld = 0;  // stacks in `held`
  // The worker's thread slots (block_slots), at least nthreads of them:
  fiber_thread* threads = nullptr;
  fiber_stack* stacks = nullptr;
  guarded_stack* held = nullptr;  // the worker's stacks from the pool, one per thread
  warp_slot* warps = nullptr;     // one per warp
#if defined(HOSTCUDA_TSAN)
  void* main_tsan_fiber = nullptr;  // the worker's own
#endif
};

thread_local block_state blk __attribute__((tls_model("initial-exec")));

// The inline barrier (__syncthreads) switches through fiber_switch_slot, the same memory
// as fiber_thread, in builds whose switch is ours and that no sanitizer watches.
#if (defined(__x86_64__) || defined(__aarch64__)) && !HOSTCUDA_ASAN && !defined(HOSTCUDA_TSAN)
constexpr bool barrier_switches_inline = true;
static_assert(sizeof(fiber_thread) == sizeof(fiber_switch_slot) && offsetof(fiber_thread, index) == offsetof(fiber_switch_slot, index),
              "the inline barrier's view of a thread slot");
#else
constexpr bool barrier_switches_inline = false;
#endif

void set_on_fibers(block_state& b, bool on) {
  b.on_fibers = block_switched_to_fibers = on;
  inline_barrier_block = on && barrier_switches_inline ? &b : nullptr;
}

// The worker's thread slots, grown to the largest block it has run on fibers.
struct block_slots {
  std::vector<thread_state> states;
  std::vector<fiber_thread> threads;
  std::vector<fiber_stack> stacks;
  std::vector<warp_slot> warps;
  std::vector<guarded_stack> held;  // until the worker's share of the launch ends
  // Gives the stacks back once the worker's share of a launch is over.
  void release() {
    release_fiber_stacks(held);
#if defined(HOSTCUDA_TSAN)
    // ThreadSanitizer keeps a thread's worth of state for each of its fibers.
    for (fiber_stack& f : stacks)
      if (f.tsan_fiber != nullptr) __tsan_destroy_fiber(std::exchange(f.tsan_fiber, nullptr));
#endif
  }
  ~block_slots() { release(); }
};

thread_local block_slots slots;

// AddressSanitizer follows stack switches only when told of each one.
void before_switch(void** fake_stack, const void* bottom, std::size_t size) {
#if HOSTCUDA_ASAN
  __sanitizer_start_switch_fiber(fake_stack, bottom, size);
#else
  (void)fake_stack, (void)bottom, (void)size;
#endif
}
void after_switch(void* fake_stack, const void** bottom_old, std::size_t* size_old) {
#if HOSTCUDA_ASAN
  __sanitizer_finish_switch_fiber(fake_stack, bottom_old, size_old);
#else
  (void)fake_stack, (void)bottom_old, (void)size_old;
#endif
}

unsigned linear_thread_index(const dim3& b) { return threadIdx.x + b.x * (threadIdx.y + b.y * threadIdx.z); }

// The thread now running is k; those before it have returned, those after it have not
// started. From here on each thread is a fiber, except k, which stays on the worker's
// stack.
__attribute__((noinline)) void enter_fibers(block_state& b, unsigned k) {
  const unsigned n = b.nthreads, nwarps = (n + 31) / 32;
  block_slots& s = slots;
  if (s.threads.size() < n) {
    s.states.resize(n);
    s.threads.resize(n);
    s.stacks.resize(n);
  }
  if (s.warps.size() < nwarps) s.warps.resize(nwarps);
  b.states = s.states.data();
  b.threads = s.threads.data();
  b.stacks = s.stacks.data();
  b.warps = s.warps.data();
  // A thread that finds no stack (the system is out of memory) fails the launch in start().
  hold_fiber_stacks(s.held, n, fiber_stack_bytes(), !in_cooperative_launch());
  b.held = s.held.data();
  b.nheld = static_cast<unsigned>(s.held.size());
  for (unsigned t = 0; t < n; ++t) b.states[t] = t < k ? thread_state::exited : thread_state::unstarted;
  b.states[k] = thread_state::ready;
  // The indices of k and the threads after it, stepped with a carry as the plain loop steps them.
  const dim3 d = b.run->block;
  uint3 index = threadIdx;
  for (unsigned t = k; t < n; ++t) {
    b.threads[t].index = index;
    if (++index.x == d.x) {
      index.x = 0;
      if (++index.y == d.y) {
        index.y = 0;
        ++index.z;
      }
    }
  }
  for (unsigned w = 0; w < nwarps; ++w) {
    warp_slot& ws = b.warps[w];
    const unsigned lanes = n - 32 * w < 32 ? n - 32 * w : 32;
    ws.present = lanes == 32 ? 0xffffffffu : (1u << lanes) - 1;
    const unsigned done = k > 32 * w ? k - 32 * w : 0;  // lanes that returned in the plain loop
    ws.exited = done >= 32 ? 0xffffffffu : (1u << done) - 1;
    ws.reset();
  }
  b.current = b.main_thread = k;
#if defined(HOSTCUDA_TSAN)
  b.main_tsan_fiber = __tsan_get_current_fiber();
#endif
  b.alive = n - k;
  b.cursor = k + 1;
  b.aborting = false;
  b.arrived = 0;
  b.true_count = 0;
  b.fault = &b.run->fault;
  b.slots = reinterpret_cast<fiber_switch_slot*>(b.threads);
  set_on_fibers(b, true);
}

__attribute__((noinline)) barrier_outcome release_barrier(block_state& b) {
  b.outcome = barrier_outcome{b.true_count, static_cast<int>(b.arrived)};
  thread_state* const states = b.states;  // a local, so that the loop runs in vector registers
  for (unsigned t = 0, n = b.nthreads; t < n; ++t)
    states[t] = states[t] == thread_state::at_barrier ? thread_state::ready : states[t];
  b.arrived = 0;
  b.true_count = 0;
  return b.outcome;
}

// Completes warp w's exchange: its buffer goes to the lanes that took part, which can
// run again, and a free one takes the next exchange.
__attribute__((noinline)) void release_warp(block_state& b, unsigned w) {
  warp_slot& ws = b.warps[w];
  const unsigned members = ws.arrived, k = ws.forming;
  ws.members[k] = members;
  thread_state* const states = b.states + 32 * w;
  unsigned char holders = 0;
  for (unsigned m = members; m != 0; m &= m - 1) {
    const unsigned lane = static_cast<unsigned>(__builtin_ctz(m));
    ws.held[lane] = static_cast<unsigned char>(k);
    states[lane] = thread_state::ready;
    ++holders;
  }
  ws.holders[k] = holders;
  ws.forming = static_cast<unsigned>(__builtin_ctzll(ws.free));
  ws.free &= ws.free - 1;
  ws.arrived = ws.mask = ws.coalescing = 0;
}

// True when every lane that warp slot `ws`'s exchange waits for has arrived or returned.
bool warp_complete(const warp_slot& ws) { return (ws.mask & ws.present & ~ws.exited & ~ws.arrived) == 0; }

void thread_exited(block_state& b, unsigned t) {
  b.states[t] = thread_state::exited;
  --b.alive;
  warp_slot& ws = b.warps[t / 32];
  ws.exited |= 1u << (t % 32);
  ws.drop(t % 32);
  if (ws.arrived != 0 && warp_complete(ws)) release_warp(b, t / 32);
  if (b.arrived > 0 && b.arrived == b.alive) release_barrier(b);
}

// The helpers of the switch path are inlined into the few functions that switch, so that
// between the kernel and a switch there are as few calls as possible.
#define HOSTCUDA_INLINE inline __attribute__((always_inline))

[[noreturn]] void fiber_main(void*);

// Gives thread j its fiber; false when there is no memory for its stack (the launch
// then fails and j never runs).
bool start(block_state& b, unsigned j) {
  if (j >= b.nheld) {
    b.run->record_fault(cudaErrorLaunchOutOfResources);
    thread_exited(b, j);
    return false;
  }
  const guarded_stack& stack = b.held[j];
  char* const low = stack.top() - stack.usable();
#if HOSTCUDA_ASAN
  // It may still carry the poison of frames that last ran on it and never returned.
  ASAN_UNPOISON_MEMORY_REGION(low, stack.usable());
#endif
  b.threads[j].context.make(low, stack.usable(), fiber_main, nullptr);
  fiber_stack& s = b.stacks[j];
#if defined(HOSTCUDA_TSAN)
  // A fresh one each time: one abandoned by a fault keeps the frames it never left.
  if (s.tsan_fiber != nullptr) __tsan_destroy_fiber(s.tsan_fiber);
  s.tsan_fiber = __tsan_create_fiber(0);
#endif
  s.bottom = low;
  s.size = stack.usable();
  b.states[j] = thread_state::ready;
  return true;
}

// With no thread left to run: completes each coalesced_threads() exchange whose missing
// lanes all wait at the block barrier, among the lanes that came. Those lanes took
// another path, and a GPU's coalesced group is the lanes active at the call. (Any other
// warp operation waiting for them would hang a GPU, and fails the launch.) True when some
// exchange completed.
bool release_exchanges_beside_barrier(block_state& b) {
  bool released = false;
  for (unsigned w = 0, nwarps = (b.nthreads + 31) / 32; w < nwarps; ++w) {
    const warp_slot& ws = b.warps[w];
    if (ws.arrived == 0 || ws.coalescing != ws.arrived) continue;
    bool beside = true;
    for (unsigned m = ws.mask & ws.present & ~ws.exited & ~ws.arrived; m != 0; m &= m - 1)
      beside = beside && b.states[32 * w + static_cast<unsigned>(__builtin_ctz(m))] == thread_state::at_barrier;
    if (!beside) continue;
    release_warp(b, w);
    released = true;
  }
  return released;
}

// The next thread to switch to from thread `me`, round robin: one that can run, or
// while the launch is stopping one that must unwind; -1 when there is none (or when `me`
// itself may go on). Threads that wait for one another with nothing left to run would
// hang a GPU; here they fail the launch and unwind.
__attribute__((noinline)) long long search_next_thread(block_state& b, unsigned me) {
  if (!b.aborting && b.run->stopped()) b.aborting = true;
  for (int pass = 0; pass < 2; ++pass) {
    for (unsigned step = 0; step < b.nthreads; ++step) {
      unsigned j = b.cursor + step;
      if (j >= b.nthreads) j -= b.nthreads;
      thread_state& state = b.states[j];
      if (j == me || state == thread_state::exited) continue;
      if (state == thread_state::unstarted) {
        if (b.aborting) {  // never starts
          state = thread_state::exited;
          --b.alive;
          continue;
        }
        if (!start(b, j)) continue;
      }
      if (state == thread_state::ready || b.aborting) {
        b.cursor = j + 1 < b.nthreads ? j + 1 : 0;
        return j;
      }
    }
    if (b.aborting) break;
    if (release_exchanges_beside_barrier(b)) {
      if (b.states[me] == thread_state::ready) return -1;
      --pass;  // look again for the lanes released
      continue;
    }
    b.run->record_fault(cudaErrorLaunchFailure);  // every thread left waits
    b.aborting = true;
  }
  return -1;
}

// The thread after the last one chosen, if it is ready and the launch goes on; -1 if
// not. At a barrier that all threads reach in turn, it is the next one to run. (A block
// aborts only once its launch has stopped.)
HOSTCUDA_INLINE long long thread_at_cursor(block_state& b, unsigned me) {
  const unsigned j = b.cursor;
  if (j == me || b.states[j] != thread_state::ready || b.run->stopped()) return -1;
  b.cursor = j + 1 < b.nthreads ? j + 1 : 0;
  return j;
}

HOSTCUDA_INLINE long long next_thread(block_state& b, unsigned me) {
  const long long j = thread_at_cursor(b, me);
  return j >= 0 ? j : search_next_thread(b, me);
}

// What a switch tells the thread it resumes in block_state::left: the thread that left,
// or `abandoned` for a context that must never run again (it faulted).
constexpr unsigned abandoned = ~0u;

[[noreturn]] void fiber_fault_escape(const fault_record& fault, void*);

// A memory fault on a fiber leaves through fiber_fault_escape, a fault on the worker's
// own stack jumps back to where the worker's share started.
__attribute__((noinline)) void set_escape(block_state& b, bool on_fiber) {
  set_fault_escape(on_fiber ? fiber_fault_escape : nullptr, nullptr);
  b.escape_set = on_fiber;
}
HOSTCUDA_INLINE void arm_escape_for(block_state& b, unsigned running) {
  const bool on_fiber = running != b.main_thread;
  if (on_fiber != b.escape_set) set_escape(b, on_fiber);
}

// On arrival from a switch: tells AddressSanitizer where the thread that left keeps its
// stack.
HOSTCUDA_INLINE void arrived_from(block_state& b, void* fake_stack) {
  if (b.left != abandoned) {
    fiber_stack& s = b.stacks[b.left];
    after_switch(fake_stack, &s.bottom, &s.size);
  }
}

#if defined(HOSTCUDA_TSAN)
void* tsan_fiber_of(const block_state& b, unsigned t) {
  return t == b.main_thread ? b.main_tsan_fiber : b.stacks[t].tsan_fiber;
}
#endif

// Makes thread `next` the running one and switches to it from thread `me`, saying
// `left` left (and, when `fake_stack` is null, that its AddressSanitizer frames are
// gone); returns when some thread switches back to `me`.
HOSTCUDA_INLINE void jump(block_state& b, unsigned next, unsigned me, unsigned left, void** fake_stack) {
  fiber_thread& t = b.threads[next];
  const fiber_stack& s = b.stacks[next];
  b.current = next;
  b.left = left;
  *b.thread_index = t.index;
  // Armed before any of its code runs (the inline barrier, which never switches to or
  // from the worker's stack, leaves it as it is).
  arm_escape_for(b, next);
  // The thread after it most likely runs after it (the scheduler goes round in order):
  // its saved registers, on a stack and page of their own, are fetched meanwhile.
  b.threads[b.cursor].context.prefetch();
  before_switch(fake_stack, s.bottom, s.size);
#if defined(HOSTCUDA_TSAN)
  __tsan_switch_to_fiber(tsan_fiber_of(b, next), 0);
#endif
  switch_context(b.threads[me].context, t.context);
}

// Switches from thread `me` to thread `next`; returns when some thread switches back.
HOSTCUDA_INLINE void switch_to(block_state& b, unsigned me, unsigned next) {
  void** fake_stack = &b.stacks[me].fake_stack;
  jump(b, next, me, me, fake_stack);
  arrived_from(b, *fake_stack);
}

// The thread a returned thread hands the worker to: the next one that can run, or the
// end of the block on the worker's stack once every thread has returned.
unsigned successor(block_state& b, unsigned me) {
  const long long j = b.alive == 0 ? -1 : next_thread(b, me);
  return j < 0 ? b.main_thread : static_cast<unsigned>(j);
}

// Body of every fiber: runs its thread, then switches on for good.
[[noreturn]] void fiber_main(void*) {
  block_state& b = blk;
  arrived_from(b, nullptr);
  const unsigned me = b.current;
  if (!b.aborting) run_thread(*b.run);  // a thread first switched to while the launch stops never runs
  thread_exited(b, me);
  jump(b, successor(b, me), me, me, nullptr);
  std::abort();  // nothing switches back to a thread that returned
}

// Entered on the stack of a fiber whose thread made a memory fault (the trap recorded
// it): the fault is reported, the launch stops, and the worker goes on with the other
// threads, which unwind, never to come back to this stack.
[[noreturn]] void fiber_fault_escape(const fault_record& fault, void*) {
  block_state& b = blk;
  const unsigned me = b.current;
  report_kernel_fault({b.run->kernel, blockIdx, threadIdx}, fault);
  b.run->record_fault(cudaErrorIllegalAddress);
  b.aborting = true;
  thread_exited(b, me);
  jump(b, successor(b, me), me, abandoned, nullptr);
  std::abort();  // nothing switches back to an abandoned context
}

// The waiting thread `me` switches to thread `next` (none: -1) and, once switched back,
// unwinds if the launch has stopped meanwhile.
HOSTCUDA_INLINE void wait_for(block_state& b, unsigned me, long long next) {
  if (next >= 0) switch_to(b, me, static_cast<unsigned>(next));
  if (b.aborting) throw launch_abort{};
}

__attribute__((noinline)) void wait_after_search(unsigned me) {
  block_state& b = blk;
  wait_for(b, me, search_next_thread(b, me));
}

// The calling thread waits until it is released; a stopped launch unwinds it instead.
// The search for the next thread is a call of its own, so that the usual switch keeps
// no values across calls (and saves no registers of its own).
HOSTCUDA_INLINE void wait(block_state& b) {
  const unsigned me = b.current;
  const long long next = thread_at_cursor(b, me);
  if (next < 0) return wait_after_search(me);
  wait_for(b, me, next);
}

__attribute__((noinline)) barrier_outcome wait_at_barrier(unsigned me) {
  block_state& b = blk;
  b.states[me] = thread_state::at_barrier;
  wait(b);
  return b.outcome;
}

// The calling thread arrives at the block's barrier and waits for the others.
HOSTCUDA_INLINE barrier_outcome arrive_at_barrier(block_state& b, int predicate) {
  ++b.arrived;
  b.true_count += predicate;
  if (b.arrived == b.alive) return release_barrier(b);
  return wait_at_barrier(b.current);
}

// A barrier reached while the block runs as a plain loop (or outside any kernel).
__attribute__((noinline)) barrier_outcome first_barrier(block_state& b, int predicate) {
  if (b.run == nullptr) return barrier_outcome{predicate, 1};  // not inside a kernel
  const unsigned k = linear_thread_index(b.run->block);
  if (k + 1 == b.nthreads) return barrier_outcome{predicate, 1};  // all the others have returned
  enter_fibers(b, k);
  return arrive_at_barrier(b, predicate);
}

}  // namespace

void begin_block(grid_run& run) {
  block_state& b = blk;
  b.run = &run;
  b.nthreads = run.threads_per_block;
  b.thread_index = &threadIdx;
  set_on_fibers(b, false);
}

// Gives back the worker's stacks, if it took any: the thread-local slots are first
// touched by a block on fibers, so that other workers register no destructor for them
// (a child forked later keeps none of those workers).
void release_stacks(block_state& b) {
  if (b.nheld == 0) return;
  slots.release();
  b.nheld = 0;
}

void end_blocks() {
  blk.run = nullptr;
  release_stacks(blk);
}

void abandon_block() {
  block_state& b = blk;
  if (b.on_fibers) {
    // Its suspended fibers are left for good; their stacks serve other blocks.
    for (unsigned t = 0; t < b.nthreads; ++t) b.states[t] = thread_state::exited;
    set_on_fibers(b, false);
  }
  release_stacks(b);
  if (b.escape_set) {
    set_fault_escape(nullptr, nullptr);
    b.escape_set = false;
  }
  b.run = nullptr;
}

bool inside_kernel() { return blk.run != nullptr; }

void finish_block_on_fibers() {
  block_state& b = blk;
  thread_exited(b, b.main_thread);
  if (b.alive > 0) {
    // Every other thread runs from here; the last to return switches back.
    const long long next = next_thread(b, b.main_thread);
    if (next >= 0) switch_to(b, b.main_thread, static_cast<unsigned>(next));
  }
  set_on_fibers(b, false);
}

barrier_outcome block_barrier(int predicate) {
  block_state& b = blk;
  if (!b.on_fibers) return first_barrier(b, predicate);
  return arrive_at_barrier(b, predicate);
}

namespace {

thread_local unsigned long long alone[32];  // the values of a warp of one

HOSTCUDA_INLINE warp_exchange_result exchange(unsigned mask, unsigned long long value, bool coalescing);

// A warp operation while the block runs as a plain loop (or outside any kernel): the
// caller is alone in its warp, or the block switches to fibers here.
__attribute__((noinline)) warp_exchange_result exchange_off_fibers(block_state& b, unsigned mask,
                                                                  unsigned long long value, bool coalescing) {
  if (b.run == nullptr) {  // not inside a kernel: a warp of one
    alone[0] = value;
    return warp_exchange_result{alone, 1u, 0};
  }
  const unsigned k = linear_thread_index(b.run->block);
  if (k % 32 == 31 || k + 1 == b.nthreads) {  // the earlier lanes have returned, no later one exists
    alone[k % 32] = value;
    return warp_exchange_result{alone, 1u << (k % 32), k % 32};
  }
  enter_fibers(b, k);
  return exchange(mask, value, coalescing);
}

// The calling lane posts `value` and waits for the lanes of `mask` (those that have not
// returned); `coalescing`: for coalesced_threads().
HOSTCUDA_INLINE warp_exchange_result exchange(unsigned mask, unsigned long long value, bool coalescing) {
  block_state& b = blk;
  if (!b.on_fibers) return exchange_off_fibers(b, mask, value, coalescing);
  const unsigned me = b.current, lane = me % 32;
  warp_slot& ws = b.warps[me / 32];
  ws.drop(lane);
  ws.values[ws.forming][lane] = value;
  ws.arrived |= 1u << lane;
  ws.mask |= mask | 1u << lane;
  ws.coalescing |= static_cast<unsigned>(coalescing) << lane;
  if (warp_complete(ws)) {
    release_warp(b, me / 32);
  } else {
    b.states[me] = thread_state::at_warp;
    wait(b);
  }
  const unsigned k = ws.held[lane];
  return warp_exchange_result{ws.values[k], ws.members[k], lane};
}

}  // namespace

warp_exchange_result warp_exchange(unsigned mask, unsigned long long value) { return exchange(mask, value, false); }

warp_exchange_result coalesced_exchange(unsigned mask, unsigned long long value) { return exchange(mask, value, true); }

unsigned active_lanes() {
  block_state& b = blk;
  if (b.run == nullptr) return 1u;
  const unsigned k = linear_thread_index(b.run->block);
  if (b.on_fibers) {
    const warp_slot& ws = b.warps[k / 32];
    return ws.present & ~ws.exited;
  }
  // The plain loop: the earlier lanes have returned, the later ones are still to run.
  const unsigned first = k % 32, lanes = b.nthreads - (k - first) < 32 ? b.nthreads - (k - first) : 32;
  const unsigned present = lanes == 32 ? 0xffffffffu : (1u << lanes) - 1;
  return present & ~((1u << first) - 1);
}

void reset_fiber_stack_size() { stack_bytes.store(0); }

void unwind_stopped_thread() { throw launch_abort{}; }

}  // namespace hostcuda::detail

void hostcuda::set_fiber_stack_size(std::size_t bytes) { detail::stack_bytes.store(bytes); }
std::size_t hostcuda::fiber_stack_size() { return detail::fiber_stack_bytes(); }
