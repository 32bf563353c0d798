// SPDX-License-Identifier: Apache-2.0
#pragma once
// Which calls of a thread's code may read threadIdx: a region stores the thread index at
// every thread step only for those, since the stores keep its loop from vectorising.

#include <llvm/Analysis/TargetLibraryInfo.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include <map>

namespace hostcuda_fission {

class thread_index_readers {
 public:
  explicit thread_index_readers(const llvm::Module& m);

  /// False for intrinsics, the C library's functions as LLVM knows them (sqrtf, expf, ...)
  /// and functions of the unit whose code neither reads threadIdx nor calls one that may;
  /// true for everything else (the runtime's printf and assert, other units, indirect calls).
  bool may_read(const llvm::CallBase& call);

 private:
  bool reads(const llvm::Function& f);

  llvm::TargetLibraryInfoImpl library_;
  llvm::TargetLibraryInfo info_;
  std::map<const llvm::Function*, bool> memo_;
};

}  // namespace hostcuda_fission
