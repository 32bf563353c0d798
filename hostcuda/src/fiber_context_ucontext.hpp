// SPDX-License-Identifier: Apache-2.0
#pragma once
// Private to the host backend: the portable fiber context, on the C library's ucontext.
// It works on any POSIX system but is several times slower than the switch of our own:
// swapcontext also saves the floating-point environment and sets the signal mask with a
// system call on every switch.

#include <ucontext.h>

#include <cstddef>
#include <cstdint>

namespace hostcuda::detail {

class ucontext_fiber_context {
 public:
  /// Makes a context that, switched to, runs entry(arg) on the stack [low, low + size).
  /// The object must not move from here on (the saved context points into itself).
  void make(char* low, std::size_t size, void (*entry)(void*), void* arg) {
    entry_ = entry;
    arg_ = arg;
    getcontext(&uc_);
    uc_.uc_stack.ss_sp = low;
    uc_.uc_stack.ss_size = size;
    uc_.uc_link = nullptr;
    // makecontext passes int arguments only: the address of this object goes in two halves.
    const std::uint64_t self = reinterpret_cast<std::uintptr_t>(this);
    makecontext(&uc_, reinterpret_cast<void (*)()>(&begin), 2, static_cast<unsigned>(self >> 32),
                static_cast<unsigned>(self));
  }
  /// Saves the caller in `from` and resumes `to`; returns once something resumes `from`.
  friend void switch_context(ucontext_fiber_context& from, const ucontext_fiber_context& to) {
    swapcontext(&from.uc_, &to.uc_);
  }
  /// Starts fetching the saved context into the cache, ahead of a switch to it.
  void prefetch() const { __builtin_prefetch(&uc_); }

 private:
  static void begin(unsigned high, unsigned low) {
    const std::uint64_t self = static_cast<std::uint64_t>(high) << 32 | low;
    const auto* c = reinterpret_cast<const ucontext_fiber_context*>(static_cast<std::uintptr_t>(self));
    c->entry_(c->arg_);
  }

  ucontext_t uc_{};
  void (*entry_)(void*) = nullptr;
  void* arg_ = nullptr;
};

}  // namespace hostcuda::detail
