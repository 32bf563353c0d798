// SPDX-License-Identifier: Apache-2.0
#include "thread_index_readers.hpp"

#include "built_ins.hpp"

#include <llvm/ADT/Triple.h>
#include <llvm/IR/InstIterator.h>

namespace hostcuda_fission {

using namespace llvm;

thread_index_readers::thread_index_readers(const Module& m)
    : library_(Triple(m.getTargetTriple())), info_(library_) {}

bool thread_index_readers::may_read(const CallBase& call) {
  if (call.isInlineAsm()) return true;
  const Function* callee = call.getCalledFunction();
  return callee == nullptr || reads(*callee);
}

bool thread_index_readers::reads(const Function& f) {
  if (f.isIntrinsic()) return false;
  if (f.isDeclaration()) {
    LibFunc known;
    return !(info_.getLibFunc(f, known) && info_.has(known));
  }
  auto [it, fresh] = memo_.try_emplace(&f, false);
  if (!fresh) return it->second;  // known, or on the way (a cycle adds no reader of its own)
  bool found = false;
  for (const Instruction& i : instructions(f)) {
    for (const Value* op : i.operands())
      if (built_in_of(op) == built_in::thread_index) found = true;
    if (const auto* call = dyn_cast<CallBase>(&i); call != nullptr && may_read(*call)) found = true;
    if (found) break;
  }
  memo_[&f] = found;
  return found;
}

}  // namespace hostcuda_fission
