// SPDX-License-Identifier: Apache-2.0
// Tail pages of memcheck allocations closed to kernel code by protection keys, and the
// single steps that let kernels' accesses inside the allocation through (tail_pages.hpp).

#include "tail_pages.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "fault_trap.hpp"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace hostcuda::detail {

std::atomic<std::uint32_t> closed_key_bits{0};

#if defined(__x86_64__) && defined(SYS_pkey_alloc) && defined(SYS_pkey_mprotect)

namespace {

constexpr std::size_t page = 4096;
// A few keys, given to closed pages in turn: one instruction that touches two closed
// pages of different keys (a string copy between two small allocations) is checked at both.
constexpr int key_count = 3;
constexpr std::uint16_t valid_mask = 0xfff;  // a shadow entry: valid bytes, and the key above them
constexpr int key_shift = 12;
constexpr greg_t trap_flag = 0x100;  // EFLAGS.TF: a debug trap after the next instruction

std::uint32_t read_pkru() {
  std::uint32_t eax = 0, edx = 0;
  asm volatile("rdpkru" : "=a"(eax), "=d"(edx) : "c"(0));
  return eax;
}
void write_pkru(std::uint32_t value) { asm volatile("wrpkru" : : "a"(value), "c"(0), "d"(0) : "memory"); }
std::uint32_t rights_bits(int key) { return 3u << (2 * key); }  // access- and write-disable
std::uint32_t disable_bit(int key) { return 1u << (2 * key); }

struct keys_state {
  int keys[key_count] = {};
  int count = 0;
  unsigned pkru_offset = 0;  // of PKRU in a signal frame's XSAVE area
  std::uint32_t bits = 0;    // the access-disable bits of all of them
};

// The keys, taken once by the first thread that asks: it (and every thread it makes
// later) starts with them open; threads made before start with them shut.
const keys_state& keys() {
  static const keys_state k = [] {
    keys_state s;
    if (!fault_trap_available() || sysconf(_SC_PAGESIZE) != static_cast<long>(page)) return s;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid_max(0, nullptr) < 0xd) return s;
    __cpuid_count(7, 0, a, b, c, d);
    if ((c & (1u << 4)) == 0) return s;  // OSPKE: the system turned protection keys on
    __cpuid_count(0xd, 9, a, b, c, d);   // PKRU's place in the XSAVE area
    if (a < 4 || b == 0) return s;
    s.pkru_offset = b;
    for (; s.count < key_count; ++s.count) {
      const long key = syscall(SYS_pkey_alloc, 0, 0);
      if (key <= 0 || key > 15) break;
      s.keys[s.count] = static_cast<int>(key);
      s.bits |= disable_bit(static_cast<int>(key));
    }
    return s;
  }();
  return k;
}

// With HOSTCUDA_MEMCHECK=1 the keys are taken before main, on the main thread, so that
// every thread of the program starts with them open.
const bool keys_taken_early = [] {
  const char* v = std::getenv("HOSTCUDA_MEMCHECK");
  return v != nullptr && std::strcmp(v, "1") == 0 && keys().count > 0;
}();

// One entry per page of device memory: 0, or the valid bytes and key of a closed page.
// Written under `lock`; read by the fault handler without it.
std::mutex lock;
std::uintptr_t range_start = 0;
std::size_t range_pages = 0;
std::atomic<std::atomic<std::uint16_t>*> shadow{nullptr};
unsigned next_key = 0;  // the keys are handed out in turn; wraps around harmlessly

std::atomic<std::uint16_t>* entry_of(std::uintptr_t p) {
  std::atomic<std::uint16_t>* s = shadow.load(std::memory_order_acquire);
  if (s == nullptr || p < range_start || (p - range_start) / page >= range_pages) return nullptr;
  return s + (p - range_start) / page;
}

// PKRU as a signal frame holds it, to be read and changed: the processor restores it from
// there when the handler returns. Null when the frame has no XSAVE area with PKRU.
class frame_pkru {
 public:
  explicit frame_pkru(void* context) {
    auto* fx = reinterpret_cast<unsigned char*>(static_cast<ucontext_t*>(context)->uc_mcontext.fpregs);
    if (fx == nullptr) return;
    // The FXSAVE area's software bytes (at 464) say whether an XSAVE area follows.
    std::uint32_t magic = 0, size = 0;
    std::uint64_t features = 0;
    __builtin_memcpy(&magic, fx + 464, 4);
    __builtin_memcpy(&features, fx + 472, 8);
    __builtin_memcpy(&size, fx + 480, 4);
    if (magic != FP_XSTATE_MAGIC1 || (features & pkru_feature) == 0 || size < keys().pkru_offset + 4) return;
    frame_ = fx;
  }
  explicit operator bool() const { return frame_ != nullptr; }
  // PKRU in its initial state is not stored, and reads 0 (every key open).
  std::uint32_t get() const {
    std::uint64_t present = 0;
    __builtin_memcpy(&present, frame_ + 512, 8);
    std::uint32_t v = 0;
    if ((present & pkru_feature) != 0) __builtin_memcpy(&v, frame_ + keys().pkru_offset, 4);
    return v;
  }
  void set(std::uint32_t v) {
    std::uint64_t present = 0;
    __builtin_memcpy(&present, frame_ + 512, 8);
    present |= pkru_feature;
    __builtin_memcpy(frame_ + 512, &present, 8);
    __builtin_memcpy(frame_ + keys().pkru_offset, &v, 4);
  }

 private:
  static constexpr std::uint64_t pkru_feature = std::uint64_t(1) << 9;  // in the XSAVE state bitmaps
  unsigned char* frame_ = nullptr;
};

greg_t& flags_of(void* context) { return static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_EFL]; }

// A step under way on this thread, and the rights to restore when it ends.
#define HOSTCUDA_SIGNAL_SAFE_TLS __attribute__((tls_model("initial-exec")))
thread_local bool stepping HOSTCUDA_SIGNAL_SAFE_TLS = false;
thread_local std::uint32_t rights_before_step HOSTCUDA_SIGNAL_SAFE_TLS = 0;

}  // namespace

bool tail_pages_available() { return keys().count > 0; }

void cover_device_range(std::uintptr_t start, std::size_t length) {
  std::lock_guard<std::mutex> g(lock);
  if (range_pages != 0) return;
  range_start = start;
  range_pages = length / page;
}

bool close_tail_page(std::uintptr_t p, std::size_t valid) {
  const keys_state& k = keys();
  if (k.count == 0 || valid == 0 || valid >= page) return false;
  std::lock_guard<std::mutex> g(lock);
  if (shadow.load(std::memory_order_relaxed) == nullptr && range_pages != 0) {
    // Two bytes for each page of the range, committed only where pages are closed.
    void* m = mmap(nullptr, range_pages * sizeof(std::uint16_t), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m == MAP_FAILED) return false;
    shadow.store(static_cast<std::atomic<std::uint16_t>*>(m), std::memory_order_release);
  }
  std::atomic<std::uint16_t>* e = entry_of(p);
  if (e == nullptr) return false;
  install_step_trap();  // the first access to the page must find the handler in place
  const int key = k.keys[next_key++ % static_cast<unsigned>(k.count)];
  e->store(static_cast<std::uint16_t>(valid | (key << key_shift)), std::memory_order_release);
  if (syscall(SYS_pkey_mprotect, p, page, PROT_READ | PROT_WRITE, key) != 0) {
    e->store(0, std::memory_order_relaxed);
    return false;
  }
  closed_key_bits.store(k.bits, std::memory_order_relaxed);
  return true;
}

void forget_tail_page(std::uintptr_t p) {
  std::lock_guard<std::mutex> g(lock);
  std::atomic<std::uint16_t>* e = entry_of(p);
  if (e == nullptr || e->load(std::memory_order_relaxed) == 0) return;
  syscall(SYS_pkey_mprotect, p, page, PROT_NONE, 0);
  e->store(0, std::memory_order_relaxed);
}

std::uint32_t tail_pages_shut::shut(std::uint32_t bits) {
  const std::uint32_t saved = read_pkru();
  write_pkru(saved | bits);
  return saved;
}
void tail_pages_shut::restore(std::uint32_t saved) { write_pkru(saved); }

bool let_tail_access_through(const void* fault_address, void* context, bool kernel_code) {
  const auto a = reinterpret_cast<std::uintptr_t>(fault_address);
  std::atomic<std::uint16_t>* e = entry_of(a & ~(page - 1));
  const std::uint16_t v = e != nullptr ? e->load(std::memory_order_acquire) : 0;
  frame_pkru pkru(context);
  if (v == 0 || !pkru) return false;
  if (!kernel_code) {
    pkru.set(pkru.get() & ~keys().bits);
    return true;
  }
  if ((a & (page - 1)) >= (v & valid_mask)) return false;  // past the allocation's end
  if (!stepping) {
    stepping = true;
    rights_before_step = pkru.get();
  }
  // A second key in the same step (the instruction touches two closed pages) adds to the first.
  pkru.set(pkru.get() & ~rights_bits(v >> key_shift));
  flags_of(context) |= trap_flag;
  return true;
}

bool end_tail_step(void* context) {
  if (!stepping) return false;
  drop_tail_step(context);
  return true;
}

void drop_tail_step(void* context) {
  if (!stepping) return;
  stepping = false;
  frame_pkru pkru(context);
  if (pkru) pkru.set(rights_before_step);
  flags_of(context) &= ~trap_flag;
}

#else  // no protection keys: tail pages stay open, memcheck keeps canaries there

bool tail_pages_available() { return false; }
void cover_device_range(std::uintptr_t, std::size_t) {}
bool close_tail_page(std::uintptr_t, std::size_t) { return false; }
void forget_tail_page(std::uintptr_t) {}
std::uint32_t tail_pages_shut::shut(std::uint32_t) { return 0; }
void tail_pages_shut::restore(std::uint32_t) {}
bool let_tail_access_through(const void*, void*, bool) { return false; }
bool end_tail_step(void*) { return false; }
void drop_tail_step(void*) {}

#endif

}  // namespace hostcuda::detail
