// SPDX-License-Identifier: Apache-2.0
// The fission pass as a clang plugin (-fpass-plugin): at the start of the optimising
// pipeline, each run_block_fission<Call> gets the thread's code inlined and is rewritten
// into loops over the block's threads between barriers, or made to return why not. The
// rest of the pipeline (O1 and above) then optimises and vectorises the loops. At O0 the
// functions keep their body, which says that the pass did not run.
#include "block_split.hpp"
#include "built_ins.hpp"
#include "thread_code.hpp"

#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/PassManager.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Passes/PassBuilder.h>
#include <llvm/Passes/PassPlugin.h>
#include <llvm/Support/raw_ostream.h>

#include <cstdlib>
#include <vector>

namespace hostcuda_fission {

using namespace llvm;

namespace {

/// Replaces the body of `f` with `return "<why>"`.
void return_reason(Function& f, const std::string& why) {
  f.deleteBody();
  f.setLinkage(GlobalValue::LinkOnceODRLinkage);
  BasicBlock* b = BasicBlock::Create(f.getContext(), "reason", &f);
  IRBuilder<> ir(b);
  ir.CreateRet(ir.CreateBitCast(ir.CreateGlobalStringPtr(why, "hostcuda.fission.reason", 0, f.getParent()), f.getReturnType()));
}

struct fission_pass : PassInfoMixin<fission_pass> {
  PreservedAnalyses run(Module& m, ModuleAnalysisManager& mam) {
    FunctionAnalysisManager& fam = mam.getResult<FunctionAnalysisManagerModuleProxy>(m).getManager();
    std::vector<Function*> entries;
    for (Function& f : m)
      if (is_fission_entry(f)) entries.push_back(&f);
    const bool verbose = std::getenv("HOSTCUDA_FISSION_PASS_DEBUG") != nullptr;
    for (Function* f : entries) {
      const GlobalValue::LinkageTypes linkage = f->getLinkage();
      std::string why = inline_thread_code(*f, fam);
      if (const char* dump = std::getenv("HOSTCUDA_FISSION_PASS_DUMP"); dump && *dump == '2') f->print(errs());
      if (why.empty()) why = split_block(*f);
      if (why.empty() && std::getenv("HOSTCUDA_FISSION_PASS_DUMP")) f->print(errs());
      if (why.empty() && verifyFunction(*f, &errs())) why = "the pass made invalid code (a fault of the pass)";
      if (!why.empty()) return_reason(*f, why);
      f->setLinkage(linkage);
      fam.invalidate(*f, PreservedAnalyses::none());
      if (verbose) errs() << "fission: " << f->getName() << ": " << (why.empty() ? "split" : why) << "\n";
    }
    return entries.empty() ? PreservedAnalyses::all() : PreservedAnalyses::none();
  }
};

}  // namespace

}  // namespace hostcuda_fission

extern "C" LLVM_ATTRIBUTE_WEAK __attribute__((visibility("default"))) ::llvm::PassPluginLibraryInfo llvmGetPassPluginInfo() {
  return {LLVM_PLUGIN_API_VERSION, "hostcuda_fission", "1", [](llvm::PassBuilder& pb) {
            pb.registerPipelineStartEPCallback([](llvm::ModulePassManager& mpm, llvm::OptimizationLevel level) {
              if (level != llvm::OptimizationLevel::O0) mpm.addPass(hostcuda_fission::fission_pass());
            });
          }};
}
