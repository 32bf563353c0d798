// SPDX-License-Identifier: Apache-2.0
#include "thread_code.hpp"

#include "built_ins.hpp"

#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/Pass.h>
#include <llvm/Transforms/InstCombine/InstCombine.h>
#include <llvm/Transforms/Scalar/EarlyCSE.h>
#include <llvm/Transforms/Scalar/SROA.h>
#include <llvm/Transforms/Scalar/SimplifyCFG.h>
#include <llvm/Transforms/Utils/Cloning.h>

#include <map>
#include <set>
#include <vector>

namespace hostcuda_fission {

using namespace llvm;

namespace {

/// Which functions the thread's code must see into: those reaching a barrier, a warp
/// operation or a read of threadIdx through direct calls.
class reach {
 public:
  bool needs_inlining(Function* f) {
    if (f == nullptr || f->isDeclaration() || primitive_of(f) != primitive::none) return false;
    auto [it, fresh] = memo_.try_emplace(f, false);
    if (!fresh) return it->second;  // known, or on the way (a cycle adds nothing new)
    bool needs = false;
    for (Instruction& i : instructions(*f)) {
      for (Value* op : i.operands())
        if (built_in_of(op) == built_in::thread_index) needs = true;
      if (auto* call = dyn_cast<CallBase>(&i)) {
        Function* callee = call->getCalledFunction();
        if (meets(primitive_of(callee)) || needs_inlining(callee)) needs = true;
      }
    }
    memo_[f] = needs;
    return needs;
  }

  /// True when `f` calls itself through direct calls.
  static bool recursive(Function* f) {
    std::set<Function*> seen;
    std::vector<Function*> work{f};
    while (!work.empty()) {
      Function* g = work.back();
      work.pop_back();
      for (Instruction& i : instructions(*g))
        if (auto* call = dyn_cast<CallBase>(&i))
          if (Function* callee = call->getCalledFunction(); callee != nullptr && !callee->isDeclaration()) {
            if (callee == f) return true;
            if (seen.insert(callee).second) work.push_back(callee);
          }
    }
    return false;
  }

 private:
  std::map<Function*, bool> memo_;
};

/// True for a tiny helper (std::forward, std::get on the argument tuple, an accessor):
/// inlined, the reads of the kernel's arguments through them become loads the pass hoists
/// out of the thread loops.
bool tiny(Function* callee) {
  if (callee == nullptr || callee->isDeclaration() || primitive_of(callee) != primitive::none) return false;
  return !callee->hasFnAttribute(Attribute::NoInline) && callee->getInstructionCount() <= 16;
}

}  // namespace

std::string inline_thread_code(Function& entry, FunctionAnalysisManager& fam) {
  CallInst* marker = nullptr;
  for (Instruction& i : instructions(entry))
    if (auto* call = dyn_cast<CallInst>(&i); call != nullptr && is_marker(call->getCalledFunction())) marker = call;
  if (marker == nullptr) return "its thread's code was not found";
  marker->replaceAllUsesWith(ConstantInt::getTrue(entry.getContext()));
  marker->eraseFromParent();

  reach r;
  std::set<CallBase*> kept;  // tiny callees left as calls (recursive, or not inlinable)
  for (bool inlined = true; inlined;) {
    inlined = false;
    for (Instruction& i : instructions(entry)) {
      auto* call = dyn_cast<CallBase>(&i);
      if (call == nullptr || kept.count(call)) continue;
      Function* callee = call->getCalledFunction();
      const bool needed = r.needs_inlining(callee);
      if (!needed && !tiny(callee)) continue;
      if (reach::recursive(callee)) {
        if (needed) return "a recursive function reaches a barrier or reads threadIdx";
        kept.insert(call);
        continue;
      }
      InlineFunctionInfo info;
      if (!InlineFunction(*call, info).isSuccess()) {
        if (needed) return "a function that reaches a barrier could not be inlined";
        kept.insert(call);
        continue;
      }
      inlined = true;
      break;  // the instruction list changed
    }
  }
  for (Instruction& i : instructions(entry)) {
    if (isa<InvokeInst>(i) || isa<LandingPadInst>(i) || isa<ResumeInst>(i))
      return "exception handling (a try block or a destructor) in the kernel's code";
    if (auto* call = dyn_cast<CallBase>(&i); call != nullptr && call->isIndirectCall() && !call->isInlineAsm())
      return "a call through a function pointer (the kernel's, or one inside it)";
  }

  FunctionPassManager fpm;
  fpm.addPass(SROAPass());
  fpm.addPass(EarlyCSEPass());
  fpm.addPass(InstCombinePass());
  fpm.addPass(SimplifyCFGPass());
  fpm.addPass(SROAPass());
  fpm.addPass(InstCombinePass());
  fpm.run(entry, fam);
  fam.invalidate(entry, PreservedAnalyses::none());
  return "";
}

}  // namespace hostcuda_fission
