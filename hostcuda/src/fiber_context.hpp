// SPDX-License-Identifier: Apache-2.0
#pragma once
// Private to the host backend: the context switch under the block scheduler's fibers,
// the project's own on x86-64 and AArch64 and the C library's ucontext elsewhere. Both
// offer make(low, size, entry, arg) and switch_context(from, to).
//
// The switch saves no floating-point control state (MXCSR and the x87 control word on
// x86-64, FPCR on AArch64), although the ABIs count their control bits as callee-saved.
// All the fibers of a block run on one worker between switches, and CUDA device code
// has no way to change the rounding mode or the exception masks (its rounding is chosen
// per instruction, as in __fadd_rn), so every kernel thread runs with the worker's
// unchanged settings and there is nothing to keep apart per fiber. A host-compiled kernel
// that calls fesetround changes the worker, as any function on that CPU thread would,
// and saving the words per fiber would not isolate it from the block's plain loop or
// from later blocks either; reloading them would slow every switch for nothing.

#if defined(__x86_64__) || defined(__aarch64__)
#include "fiber_context_asm.hpp"
namespace hostcuda::detail {
using fiber_context = asm_fiber_context;
}
#else
#include "fiber_context_ucontext.hpp"
namespace hostcuda::detail {
using fiber_context = ucontext_fiber_context;
}
#endif
