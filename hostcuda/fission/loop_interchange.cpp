// SPDX-License-Identifier: Apache-2.0
// The thread loop moved inside a thread's own loop: a loop of the thread's code with no
// meeting point in it, whose trip count is the same in every thread of the block, gets a
// meeting point of the pass's own at the start of each iteration and one where it ends.
// The split then runs each iteration as a loop over the block's threads (the values the
// loop carries kept per thread, its counter once for the block), so that the vectoriser
// sees the threads side by side instead of one thread's loop. Each thread still runs its
// own iterations in order; only the order between threads changes, which is allowed where
// no thread can see another's accesses of the loop, as checked below.
#include "splitter.hpp"

#include "built_ins.hpp"

#include <llvm/Analysis/LoopInfo.h>
#include <llvm/Analysis/PostDominators.h>
#include <llvm/Analysis/ValueTracking.h>
#include <llvm/IR/Dominators.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/Support/raw_ostream.h>

#include <cstdlib>

namespace hostcuda_fission {

namespace {

/// What a memory access may touch, as far as other threads are concerned.
struct place {
  enum kind { own, shared, global, anything } k;
  const Value* object;  // the shared variable or global; null for any global
};

/// Whether accesses of two places may meet.
bool may_meet(const place& a, const place& b) {
  if (a.k == place::own || b.k == place::own) return false;
  if (a.k == place::anything || b.k == place::anything) return true;
  if (a.k != b.k) return false;
  return a.object == nullptr || b.object == nullptr || a.object == b.object;
}

/// One access: where, and whether it writes; an update (an atomic or plain read-add-write
/// whose old value is not used otherwise) commutes with the updates of the same operation.
struct access {
  place at;
  bool writes;
  int update;  // the update's operation (AtomicRMWInst::BinOp), or -1
};

/// The operations whose updates give the same result in any order.
bool commutes(AtomicRMWInst::BinOp op) {
  switch (op) {
    case AtomicRMWInst::Add: case AtomicRMWInst::Sub: case AtomicRMWInst::Or: case AtomicRMWInst::And:
    case AtomicRMWInst::Xor: case AtomicRMWInst::Max: case AtomicRMWInst::Min: case AtomicRMWInst::UMax:
    case AtomicRMWInst::UMin:
      return true;
    default:
      return false;
  }
}

/// The update operation of a plain `*p = *p op v`, when `store` is one.
int plain_update(const StoreInst& store) {
  auto* op = dyn_cast<BinaryOperator>(store.getValueOperand());
  if (op == nullptr || !op->getType()->isIntegerTy()) return -1;
  for (unsigned k = 0; k < 2; ++k) {
    auto* load = dyn_cast<LoadInst>(op->getOperand(k));
    if (load == nullptr || !load->hasOneUse() || load->getPointerOperand() != store.getPointerOperand()) continue;
    switch (op->getOpcode()) {
      case Instruction::Add: return AtomicRMWInst::Add;
      case Instruction::Or: return AtomicRMWInst::Or;
      case Instruction::And: return AtomicRMWInst::And;
      case Instruction::Xor: return AtomicRMWInst::Xor;
      default: return -1;
    }
  }
  return -1;
}

/// The update operation of a call of the runtime's atomic_rmw<op, T>(address, value) (the
/// atomics of atomics.hpp, not inlined yet), -2 for its exchange, -1 for other calls.
int runtime_update(const CallBase& call) {
  const Function* f = call.getCalledFunction();
  const StringRef prefix = "_ZN8hostcuda6detail10atomic_rmwILNS0_3rmwE";
  if (f == nullptr || !f->getName().startswith(prefix) || f->getName().size() <= prefix.size()) return -1;
  switch (f->getName()[prefix.size()]) {  // the order of hostcuda::detail::rmw
    case '0': return AtomicRMWInst::Add;
    case '1': return AtomicRMWInst::Sub;
    case '3': return AtomicRMWInst::And;
    case '4': return AtomicRMWInst::Or;
    case '5': return AtomicRMWInst::Xor;
    default: return -2;
  }
}

}  // namespace

void splitter::interchange_thread_loops() {
  if (const char* on = std::getenv("HOSTCUDA_FISSION_INTERCHANGE"); on && *on == '0') return;  // for comparisons
  // A warp's lanes run the code between its warp operations one after another, with the
  // last operation's outcome in hand: a block-wide meeting point there would break that.
  for (const barrier_site& b : barriers_)
    if (b.warp) return;
  DominatorTree dt(f_);
  PostDominatorTree pdt(f_);
  LoopInfo loops(dt);
  find_divergence();

  auto place_of = [&](const Value* pointer) -> place {
    const Value* o = getUnderlyingObject(pointer, 16);
    if (o == scratch_ || isa<AllocaInst>(o)) return {place::own, o};
    if (auto* call = dyn_cast<CallBase>(o); call && primitive_of(*call) == primitive::uniform_call) return {place::shared, o};
    if (auto* load = dyn_cast<LoadInst>(o); load && in_prologue(load)) {
      if (built_in_of(load->getPointerOperand()) == built_in::block_uniform) return {place::shared, o};  // dynamic shared
      return {place::global, nullptr};  // a kernel argument: global memory
    }
    if (isa<GlobalVariable>(o)) return {place::global, o};
    return {place::anything, nullptr};
  };
  // The accesses of `blocks`; false when one cannot be placed (a call that may write).
  auto accesses_of = [&](const std::set<BasicBlock*>& blocks, std::vector<access>& out) {
    for (BasicBlock* b : blocks)
      for (Instruction& i : *b) {
        if (auto* load = dyn_cast<LoadInst>(&i)) {
          // The old value of a plain update is its update's, not a read of its own.
          if (load->hasOneUse())
            if (auto* op = dyn_cast<BinaryOperator>(*load->user_begin()); op && op->hasOneUse())
              if (auto* st = dyn_cast<StoreInst>(*op->user_begin()); st && st->getPointerOperand() == load->getPointerOperand() &&
                                                                    blocks.count(st->getParent()) && plain_update(*st) >= 0)
                continue;
          if (!load->isSimple()) return false;
          out.push_back({place_of(load->getPointerOperand()), false, -1});
        } else if (auto* st = dyn_cast<StoreInst>(&i)) {
          if (!st->isSimple()) return false;
          out.push_back({place_of(st->getPointerOperand()), true, plain_update(*st)});
        } else if (auto* rmw = dyn_cast<AtomicRMWInst>(&i)) {
          const bool update = rmw->use_empty() && commutes(rmw->getOperation());
          out.push_back({place_of(rmw->getPointerOperand()), true, update ? static_cast<int>(rmw->getOperation()) : -2});
        } else if (auto* call = dyn_cast<CallBase>(&i)) {
          if (call->getCalledFunction() == index_fn_ || isa<DbgInfoIntrinsic>(call)) continue;
          if (auto* ii = dyn_cast<IntrinsicInst>(call); ii && ii->isAssumeLikeIntrinsic()) continue;
          if (const int op = runtime_update(*call); op != -1) {
            out.push_back({place_of(call->getArgOperand(0)), true, call->use_empty() ? op : -2});
            continue;
          }
          if (!call->onlyReadsMemory() || call->mayThrow()) return false;
          if (!call->doesNotAccessMemory()) out.push_back({{place::anything, nullptr}, false, -1});
        } else if (i.mayReadOrWriteMemory()) {
          return false;  // fences, compare-and-swap
        }
      }
    return true;
  };
  auto conflict = [](const access& a, const access& b) {
    if (!a.writes && !b.writes) return false;
    if (a.update >= 0 && a.update == b.update) return false;  // updates of one operation commute
    return may_meet(a.at, b.at);
  };
  // The blocks a thread may run from `from` without crossing a meeting point, forwards
  // or backwards.
  auto reach = [&](BasicBlock* from, bool forwards, const Loop& skip) {
    std::set<BasicBlock*> seen;
    std::vector<BasicBlock*> work{from};
    while (!work.empty()) {
      BasicBlock* b = work.back();
      work.pop_back();
      if (!original_.count(b) || barrier_index_.count(b) || skip.contains(b) || !seen.insert(b).second) continue;
      if (forwards) work.insert(work.end(), succ_begin(b), succ_end(b));
      else work.insert(work.end(), pred_begin(b), pred_end(b));
    }
    return seen;
  };

  const bool verbose = std::getenv("HOSTCUDA_FISSION_PASS_DEBUG") != nullptr;
  std::vector<Loop*> chosen;
  for (Loop* loop : loops.getLoopsInPreorder()) {
    if (!loop->getSubLoops().empty()) continue;
    if (verbose) errs() << "fission: a loop of the thread: ";
    BasicBlock* exiting = loop->getExitingBlock();
    BasicBlock* exit = loop->getExitBlock();
    BasicBlock* pre = loop->getLoopPreheader();
    auto* br = exiting ? dyn_cast<BranchInst>(exiting->getTerminator()) : nullptr;
    if (exit == nullptr || pre == nullptr || br == nullptr || !br->isConditional()) {
      if (verbose) errs() << "more than one way out\n";
      continue;
    }
    bool fits = true;
    for (BasicBlock* b : loop->blocks()) fits &= original_.count(b) && !barrier_index_.count(b);
    if (!fits) {
      if (verbose) errs() << "threads meet in it\n";
      continue;
    }
    // Every thread of the block (but those that returned) enters the loop together: no
    // divergent branch outside it decides whether the loop is reached.
    for (BasicBlock* b : original_) {
      if (loop->contains(b)) continue;
      Instruction* t = b->getTerminator();
      const Value* cond = nullptr;
      if (auto* bb = dyn_cast<BranchInst>(t); bb && bb->isConditional()) cond = bb->getCondition();
      if (auto* sw = dyn_cast<SwitchInst>(t)) cond = sw->getCondition();
      if (cond == nullptr || !divergent_.count(cond)) continue;
      DomTreeNode* n = pdt.getNode(b);
      BasicBlock* join = n && n->getIDom() ? n->getIDom()->getBlock() : nullptr;
      std::set<BasicBlock*> seen;
      std::vector<BasicBlock*> work(succ_begin(b), succ_end(b));
      while (!work.empty() && fits) {
        BasicBlock* x = work.back();
        work.pop_back();
        if (x == join || barrier_index_.count(x) || !seen.insert(x).second) continue;
        fits = x != loop->getHeader();
        work.insert(work.end(), succ_begin(x), succ_end(x));
      }
      if (!fits) break;
    }
    if (!fits) {
      if (verbose) errs() << "a divergent branch decides whether it is reached\n";
      continue;
    }
    // No thread sees another's accesses change order: the loop's iterations of one thread
    // now run after the next threads' earlier iterations, its code before the loop after
    // the previous threads' code after it.
    std::set<BasicBlock*> in(loop->block_begin(), loop->block_end());
    std::set<BasicBlock*> before = reach(pre, false, *loop), after = reach(exit, true, *loop);
    std::vector<access> body, around;
    if (!accesses_of(in, body) || !accesses_of(before, around) || !accesses_of(after, around)) {
      if (verbose) errs() << "a call or access the order of which cannot be checked\n";
      continue;
    }
    for (const access& a : body) {
      for (const access& b : body) fits &= !conflict(a, b);
      for (const access& b : around) fits &= !conflict(a, b);
    }
    std::vector<access> first, last;
    accesses_of(before, first);
    accesses_of(after, last);
    for (const access& a : first)
      for (const access& b : last) fits &= !conflict(a, b);
    if (verbose && fits) errs() << (divergent_.count(br->getCondition()) ? "interchanged, its trip count differing by thread\n" : "interchanged\n");
    if (verbose && !fits) errs() << "threads could see the order of its accesses change\n";
    if (fits) chosen.push_back(loop);
  }

  FunctionCallee barrier = m_.getOrInsertFunction("_Z13__syncthreadsv", Type::getVoidTy(ctx_));
  auto meet_on_edge = [&](BasicBlock* from, BasicBlock* to) {
    // The meeting point alone in its block, and the region after it starting in a block
    // without phis, as split_barriers leaves a barrier.
    BasicBlock* alone = BasicBlock::Create(ctx_, "interchange", &f_, to);
    BasicBlock* start = BasicBlock::Create(ctx_, "interchange.next", &f_, to);
    CallInst* call = CallInst::Create(barrier, {}, "", alone);
    BranchInst::Create(start, alone);
    BranchInst::Create(to, start);
    from->getTerminator()->replaceSuccessorWith(to, alone);
    for (PHINode& p : to->phis()) p.replaceIncomingBlockWith(from, start);
    original_.insert(start);
    barrier_index_[alone] = barriers_.size();
    barriers_.push_back({call, alone, false, false});
    original_.insert(alone);
  };
  for (Loop* loop : chosen) {
    BasicBlock* exiting = loop->getExitingBlock();
    auto* br = cast<BranchInst>(exiting->getTerminator());
    const unsigned stays = loop->contains(br->getSuccessor(0)) ? 0 : 1;
    const bool parted = divergent_.count(br->getCondition()) > 0;
    meet_on_edge(exiting, br->getSuccessor(stays));
    meet_on_edge(exiting, br->getSuccessor(1 - stays));
    if (parted) {
      const unsigned start = barriers_.size() - 2, end = barriers_.size() - 1;
      parted_loops_.emplace_back(start, end);
      loop_end_of_[start] = end;
      loop_ends_.insert(end);
    }
  }
}

void splitter::prepare_parted_loops() {
  if (parted_loops_.empty()) return;
  for (auto [start, end] : parted_loops_) iteration_regions_.insert(region_after_[start]);
  waiting_ = per_thread_base(1);
  IRBuilder<> h(head_, head_->begin());
  going_on_ = h.CreateAlloca(h.getInt8Ty(), nullptr, "going.on");
  IRBuilder<> p(prologue_->getTerminator());
  p.CreateMemSet(waiting_, p.getInt8(0), nthreads_, MaybeAlign(64));
  p.CreateStore(p.getInt8(0), going_on_);
}

// Threads meet at a parted loop's end only when none went on to another iteration: until
// then the iteration's region runs again for those still in the loop. Once all are done,
// the loop's end lets every thread go on.
void splitter::wait_at_parted_loop_ends() {
  for (auto [start, end] : parted_loops_) {
    IRBuilder<> s(&*after_[start]->getFirstInsertionPt());
    s.CreateStore(s.getInt8(0), going_on_);
    BasicBlock* done = after_[end]->splitBasicBlock(after_[end]->getFirstInsertionPt(), "loop.done");
    after_[end]->getTerminator()->eraseFromParent();
    IRBuilder<> e(after_[end]);
    e.CreateCondBr(e.CreateICmpNE(e.CreateLoad(e.getInt8Ty(), going_on_), e.getInt8(0)), after_[start], done);
    IRBuilder<> d(&*done->getFirstInsertionPt());
    d.CreateMemSet(waiting_, d.getInt8(0), nthreads_, MaybeAlign(64));
  }
}

}  // namespace hostcuda_fission
