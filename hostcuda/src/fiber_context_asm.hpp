// SPDX-License-Identifier: Apache-2.0
#pragma once
// Private to the host backend: the fiber context of x86-64 and AArch64 (fiber_registers,
// in device_builtins.hpp). The out-of-line switch (fiber_switch_<arch>.S) pushes the
// callee-saved registers onto the stack it leaves and pops them where it resumes.
//
// On x86-64 a context is its stack pointer, resume address and frame pointer, so that the
// inline switch of a barrier (switch_fiber) and the scheduler's out-of-line one resume
// each other's contexts. A new context resumes in hostcuda_fiber_start, with the entry
// function and its argument at the top of its stack. On AArch64 a context is a stack
// pointer whose stack holds the saved registers, the return into hostcuda_fiber_start and,
// in two of the registers, the entry and its argument.

#include <hostcuda/device_builtins.hpp>

#include <cstddef>
#include <cstdint>

extern "C" {
#if defined(__x86_64__)
/// Saves the caller's callee-saved registers on its stack and where it resumes in *save,
/// then resumes the context `load`.
void hostcuda_fiber_switch(hostcuda::detail::fiber_registers* save, const hostcuda::detail::fiber_registers* load);
#else
/// Saves the caller's callee-saved registers on its stack and the stack pointer in
/// *save, then resumes the context whose stack pointer is `load`.
void hostcuda_fiber_switch(void** save, void* load);
#endif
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
#if defined(__x86_64__)
    regs_ = fiber_registers{frame, reinterpret_cast<void*>(&hostcuda_fiber_start), nullptr};
#else
    frame[return_word] = reinterpret_cast<void*>(&hostcuda_fiber_start);
    regs_.sp = frame;
#endif
  }
  /// Saves the caller in `from` and resumes `to`; returns once something resumes `from`.
  friend void switch_context(asm_fiber_context& from, const asm_fiber_context& to) {
#if defined(__x86_64__)
    hostcuda_fiber_switch(&from.regs_, &to.regs_);
#else
    hostcuda_fiber_switch(&from.regs_.sp, to.regs_.sp);
#endif
  }
  /// Starts fetching the top of this context's stack into the cache, ahead of a switch to it.
  void prefetch() const { __builtin_prefetch(regs_.sp); }

 private:
#if defined(__x86_64__)
  // The entry and its argument, popped by hostcuda_fiber_start, after which the stack
  // pointer is the 16-byte aligned top, as a call into the entry needs it.
  static constexpr std::size_t frame_words = 2, entry_word = 0, arg_word = 1;
#elif defined(__aarch64__)
  // x19-x28, x29, x30 (the return address), d8-d15: 160 bytes, keeping the top aligned.
  static constexpr std::size_t frame_words = 20, entry_word = 0 /* x19 */, arg_word = 1 /* x20 */, return_word = 11;
#endif
  fiber_registers regs_;
};

}  // namespace hostcuda::detail
