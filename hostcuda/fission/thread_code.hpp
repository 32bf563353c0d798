// SPDX-License-Identifier: Apache-2.0
#pragma once
// One thread's code, as the fission pass works on it: the call chain of run_block_fission
// inlined down to the kernel, and every callee that meets other threads (a barrier, a warp
// operation) or reads threadIdx inlined too, then simplified.

#include <llvm/IR/Function.h>
#include <llvm/IR/PassManager.h>

#include <string>

namespace hostcuda_fission {

/// Inlines the thread's code into `entry` (a run_block_fission instantiation), whose
/// marker call becomes true, and simplifies it (SROA, instcombine, CFG). Returns why the
/// kernel cannot be split, or an empty string.
std::string inline_thread_code(llvm::Function& entry, llvm::FunctionAnalysisManager& fam);

}  // namespace hostcuda_fission
