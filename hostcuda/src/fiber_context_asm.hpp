// SPDX-License-Identifier: Apache-2.0
#pragma once
// Private to the host backend: the fiber context of x86-64 and AArch64, a saved stack
// pointer. The switch (fiber_switch_<arch>.S) pushes the callee-saved registers onto the
// stack it leaves and pops them from the one it enters; a new context is a stack whose top
// holds such a frame, with the entry function and its argument in two of the registers
// and a return into hostcuda_fiber_start.

#include <cstddef>
#include <cstdint>

extern "C" {
/// Saves the caller's callee-saved registers on its stack and the stack pointer in
/// *save, then resumes the context whose stack pointer is `load`.
void hostcuda_fiber_switch(void** save, void* load);
/// Where a new context begins: calls its entry function with its argument.
void hostcuda_fiber_start();
}

namespace hostcuda::detail {

class asm_fiber_context {
 public:
  /// Makes a context that, switched to, runs entry(arg) on the stack [low, low + size).
  void make(char* low, std::size_t size, void (*entry)(void*), void* arg) {
    const std::uintptr_t top = (reinterpret_cast<std::uintptr_t>(low) + size) & ~std::uintptr_t{15};
    void** frame = reinterpret_cast<void**>(top) - frame_words;
    for (std::size_t i = 0; i < frame_words; ++i) frame[i] = nullptr;
    frame[entry_word] = reinterpret_cast<void*>(entry);
    frame[arg_word] = arg;
    frame[return_word] = reinterpret_cast<void*>(&hostcuda_fiber_start);
    sp_ = frame;
  }
  /// Saves the caller in `from` and resumes `to`; returns once something resumes `from`.
  friend void switch_context(asm_fiber_context& from, const asm_fiber_context& to) {
    hostcuda_fiber_switch(&from.sp_, to.sp_);
  }
  /// Starts fetching the saved registers into the cache, ahead of a switch to this context.
  void prefetch() const { __builtin_prefetch(sp_); }

 private:
#if defined(__x86_64__)
  // r15, r14, r13, r12, rbx, rbp, return address: popped in that order, after which the
  // stack pointer is the 16-byte aligned top, as a call into the entry needs it.
  static constexpr std::size_t frame_words = 7, entry_word = 3 /* r12 */, arg_word = 2 /* r13 */, return_word = 6;
#elif defined(__aarch64__)
  // x19-x28, x29, x30 (the return address), d8-d15: 160 bytes, keeping the top aligned.
  static constexpr std::size_t frame_words = 20, entry_word = 0 /* x19 */, arg_word = 1 /* x20 */, return_word = 11;
#endif
  void* sp_ = nullptr;
};

}  // namespace hostcuda::detail
