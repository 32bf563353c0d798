// SPDX-License-Identifier: Apache-2.0
// The split of one thread's code at its barriers. The code is cut so that each barrier is
// alone in its block; a region is what a thread runs from a start (the code's entry, or the
// block after a barrier) without crossing a barrier. Each region is cloned into nested
// z/y/x loops over the block's threads; the loops record which barrier the threads reached,
// and a dispatch after them starts the region after it (barriers are block-uniform, as CUDA
// requires). A value one region uses from an earlier one is recomputed when it is a pure
// function of thread indices and uniform values, else kept in a slot: one for the block
// when it is block-uniform, else one per thread in the worker's scratch storage.
#include "block_split.hpp"

#include "built_ins.hpp"
#include "splitter.hpp"
#include "uniformity.hpp"

#include <llvm/Analysis/LoopInfo.h>
#include <llvm/Analysis/ValueTracking.h>
#include <llvm/IR/Dominators.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/Module.h>
#include <llvm/Transforms/Utils/BasicBlockUtils.h>
#include <llvm/Transforms/Utils/Cloning.h>
#include <llvm/Transforms/Utils/ValueMapper.h>

#include <algorithm>

namespace hostcuda_fission {

namespace {

/// Byte offsets in fission_frame: dim3 block, then the two flags (asserted in fission.hpp).
constexpr unsigned frame_track_offset = 12;
constexpr unsigned frame_probe_offset = 13;

/// True when `v` has the same value in every iteration of `loop`: built from values outside
/// it, constants and thread indices only.
bool same_every_iteration(const Value* v, const Loop& loop, int depth = 0) {
  const auto* i = dyn_cast<Instruction>(v);
  if (i == nullptr || !loop.contains(i)) return true;
  if (depth > 16 || isa<PHINode>(i) || i->mayReadOrWriteMemory() || i->mayHaveSideEffects()) return false;
  return std::all_of(i->op_begin(), i->op_end(), [&](const Use& op) { return same_every_iteration(op.get(), loop, depth + 1); });
}

}  // namespace

std::string splitter::check_and_collect() {
  for (Instruction& i : instructions(f_)) {
    if (auto* call = dyn_cast<CallInst>(&i)) {
      const primitive p = primitive_of(*call);
      if (p == primitive::warp_exchange) {
        auto* mask = dyn_cast<ConstantInt>(call->getArgOperand(0));
        if (mask == nullptr || mask->getZExtValue() != 0xffffffffu)
          return "a warp operation under a mask other than the whole warp (a tile, or a mask known only at run time)";
        auto* st = dyn_cast<StructType>(call->getType());
        if (st == nullptr || st->getNumElements() != 2 || !st->getElementType(0)->isPointerTy() ||
            !st->getElementType(1)->isIntegerTy(64))
          return "warp_exchange returns a type the pass does not know";
        meeting_.push_back(call);
      }
      if (p == primitive::grid_barrier) return "a grid-wide barrier (a cooperative launch's grid.sync)";
      if (p == primitive::active_lanes) return "__activemask or coalesced_threads (the lanes still running)";
      if (p == primitive::barrier || p == primitive::counted_barrier) meeting_.push_back(call);
      if (p == primitive::counted_barrier && !call->getType()->isIntegerTy(64))
        return "block_barrier returns a type the pass does not know";
      if (auto* ii = dyn_cast<IntrinsicInst>(call); ii && ii->getIntrinsicID() == Intrinsic::stacksave)
        return "a variable-length array in the kernel's code";
    }
    if (auto* a = dyn_cast<AllocaInst>(&i))
      if (!a->isStaticAlloca()) return "a variable-length array in the kernel's code";
  }
  if (meeting_.empty()) return "no barrier: runs as a plain loop";
  return "";
}

// A meeting point in a loop may sit under a branch that changes from one iteration to the
// next (`if (k % 5 == 0) __syncthreads();`) when every thread of the block takes the same
// way. Under a branch that may differ by thread (`if (threadIdx.x < k)`, a value read from
// memory) CUDA leaves the outcome undefined; the fibers, where each thread waits at the
// barrier it reached, run those. A warp operation needs only its warp to agree: one under a
// branch on thread indices that does not change in the loop (`if (threadIdx.x < 32)`) is
// split as before.
std::string splitter::check_loop_branches() const {
  DominatorTree dt(f_);
  LoopInfo loops(dt);
  for (const barrier_site& site : barriers_)
    for (Loop* loop = loops.getLoopFor(site.block); loop != nullptr; loop = loop->getParentLoop()) {
      // The blocks on the ways from the loop's header to the meeting point in one iteration.
      std::set<BasicBlock*> on_way{site.block};
      std::vector<BasicBlock*> work{site.block};
      while (!work.empty()) {
        BasicBlock* b = work.back();
        work.pop_back();
        if (b == loop->getHeader()) continue;
        for (BasicBlock* p : predecessors(b))
          if (loop->contains(p) && on_way.insert(p).second) work.push_back(p);
      }
      // A branch of those decides whether this iteration reaches it when one of its ways
      // cannot; a branch leaving its own loop only ends that loop's iterations.
      for (BasicBlock* b : on_way) {
        if (b == site.block) continue;
        Instruction* t = b->getTerminator();
        const bool decides = std::any_of(succ_begin(b), succ_end(b), [&](BasicBlock* s) { return !on_way.count(s); });
        if (!decides) continue;
        Loop* own = loops.getLoopFor(b);
        if (std::any_of(succ_begin(b), succ_end(b), [&](BasicBlock* s) { return !own->contains(s); })) continue;
        const Value* cond = nullptr;
        if (auto* br = dyn_cast<BranchInst>(t); br && br->isConditional()) cond = br->getCondition();
        if (auto* sw = dyn_cast<SwitchInst>(t)) cond = sw->getCondition();
        if (cond != nullptr && site.warp && same_every_iteration(cond, *loop)) continue;  // e.g. the first warp only
        if (cond == nullptr || divergent_.count(cond))
          return "a barrier or warp operation in a loop under a branch that may differ between threads (on threadIdx or on a value read from memory)";
      }
    }
  return "";
}

void splitter::make_prologue() {
  thread_entry_ = &f_.getEntryBlock();
  for (BasicBlock& b : f_) original_.insert(&b);
  head_ = BasicBlock::Create(ctx_, "fission.head", &f_, thread_entry_);
  prologue_ = BasicBlock::Create(ctx_, "fission.prologue", &f_, thread_entry_);
  BasicBlock* probe_return = probe_ = BasicBlock::Create(ctx_, "fission.probe", &f_, thread_entry_);
  exit_ = BasicBlock::Create(ctx_, "fission.exit", &f_);
  auto* null = ConstantPointerNull::get(cast<PointerType>(f_.getReturnType()));
  ReturnInst::Create(ctx_, null, probe_return);
  ReturnInst::Create(ctx_, null, exit_);

  IRBuilder<> b(head_);
  frame_ = b.CreateBitCast(f_.getArg(1), i8p_);
  auto flag = [&](unsigned at, const char* name) {
    return b.CreateICmpNE(b.CreateLoad(Type::getInt8Ty(ctx_), b.CreateConstGEP1_32(b.getInt8Ty(), frame_, at)), b.getInt8(0), name);
  };
  Value* probe = flag(frame_probe_offset, "probe");
  track_ = flag(frame_track_offset, "track");
  next_ = b.CreateAlloca(i32_, nullptr, "next");
  b.CreateCondBr(probe, probe_return, prologue_);

  BranchInst::Create(thread_entry_, prologue_);  // until the loops exist
  IRBuilder<> p(prologue_->getTerminator());
  Value* dims = p.CreateBitCast(frame_, i32_->getPointerTo());
  const char* names[] = {"bx", "by", "bz"};
  for (unsigned d = 0; d < 3; ++d) dims_[d] = p.CreateLoad(i32_, p.CreateConstGEP1_32(i32_, dims, d), names[d]);
  nthreads_ = p.CreateZExt(p.CreateNUWMul(p.CreateNUWMul(dims_[0], dims_[1]), dims_[2]), i64_, "nthreads");
  FunctionCallee scratch = m_.getOrInsertFunction("hostcuda_fission_scratch", i8p_, i64_);
  scratch_ = p.CreateCall(scratch, {p.getInt64(0)}, "scratch");
  scratch_->addRetAttr(Attribute::NoAlias);
  scratch_->addRetAttr(Attribute::getWithAlignment(ctx_, Align(64)));
  offsets_at_ = scratch_;
  scratch_size_ = p.getInt64(0);
}

int splitter::index_component(const Value* v) const {
  const auto* call = dyn_cast<CallInst>(v);
  if (call == nullptr || call->getCalledFunction() != index_fn_) return -1;
  return static_cast<int>(cast<ConstantInt>(call->getArgOperand(0))->getZExtValue());
}

void splitter::mark_thread_indices() {
  index_fn_ = Function::Create(FunctionType::get(i32_, {i32_}, false), GlobalValue::ExternalLinkage, "hostcuda.fission.index", &m_);
  index_fn_->setDoesNotAccessMemory();
  index_fn_->setDoesNotThrow();
  std::vector<LoadInst*> loads;
  for (Instruction& i : instructions(f_))
    for (Value* op : i.operands()) {
      if (!op->getType()->isPointerTy() || built_in_of(getUnderlyingObject(op)) != built_in::thread_index) continue;
      thread_idx_ = cast<GlobalVariable>(getUnderlyingObject(op));
      auto* load = dyn_cast<LoadInst>(&i);
      if (load && thread_index_component(*load)) loads.push_back(load);
      else if (!isa<GetElementPtrInst>(i) && !isa<BitCastInst>(i)) force_track_ = true;  // read some other way
    }
  for (LoadInst* load : loads) {
    auto* call = CallInst::Create(index_fn_, {ConstantInt::get(i32_, *thread_index_component(*load))}, "tid", load);
    load->replaceAllUsesWith(call);
    load->eraseFromParent();
  }
}

void splitter::hoist_uniform() {
  // Reads of the kernel's arguments (the launch's call object, never written while a block
  // runs), of blockIdx/blockDim/gridDim and the dynamic shared memory, and the places of
  // the static shared variables: once, before the loops.
  std::map<std::pair<Value*, Type*>, Value*> loads;
  Argument* call_object = f_.getArg(0);
  for (BasicBlock* bb : std::vector<BasicBlock*>(original_.begin(), original_.end()))
    for (Instruction& i : make_early_inc_range(*bb)) {
      if (auto* load = dyn_cast<LoadInst>(&i); load && load->isSimple()) {
        APInt offset(dl_.getIndexTypeSizeInBits(load->getPointerOperandType()), 0);
        Value* base = load->getPointerOperand()->stripAndAccumulateConstantOffsets(dl_, offset, true);
        const bool from_call = base == call_object;
        if (!from_call && !(built_in_of(base) == built_in::block_uniform && isa<Constant>(load->getPointerOperand()))) continue;
        IRBuilder<> p(prologue_->getTerminator());
        Value*& hoisted = loads[{load->getPointerOperand(), load->getType()}];
        if (hoisted == nullptr) {
          Value* at = load->getPointerOperand();
          if (from_call && !isa<Argument>(at)) {
            Value* byte = p.CreateConstGEP1_64(p.getInt8Ty(), p.CreateBitCast(call_object, i8p_), offset.getSExtValue());
            at = p.CreateBitCast(byte, load->getPointerOperandType());
          }
          LoadInst* copy = p.CreateLoad(load->getType(), at, load->getName());
          copy->setAlignment(load->getAlign());
          copy->copyMetadata(*load);
          hoisted = copy;
        }
        load->replaceAllUsesWith(hoisted);
        load->eraseFromParent();
      } else if (auto* call = dyn_cast<CallInst>(&i); call && primitive_of(*call) == primitive::uniform_call) {
        // The places of shared variables: calls into the runtime, block-uniform for constant
        // arguments, so made once in the prologue too.
        bool constant_args = true;
        for (Value* a : call->args()) constant_args &= isa<Constant>(a) || isa<Argument>(a);
        if (!constant_args) continue;
        call->moveBefore(prologue_->getTerminator());
      }
    }
}


std::string splitter::give_allocas_slots() {
  std::vector<AllocaInst*> allocas;
  for (BasicBlock* bb : original_)
    for (Instruction& i : *bb)
      if (auto* a = dyn_cast<AllocaInst>(&i)) allocas.push_back(a);
  for (AllocaInst* a : allocas) {
    if (a->getAlign().value() > 64) return "a private variable aligned to more than 64 bytes";
    const uint64_t size = dl_.getTypeAllocSize(a->getAllocatedType()) * cast<ConstantInt>(a->getArraySize())->getZExtValue();
    const uint64_t stride = alignTo(size == 0 ? 1 : size, a->getAlign());
    Value* base = per_thread_base(stride);
    IRBuilder<> b(a);
    Value* linear = b.CreateCall(index_fn_, {b.getInt32(3)}, "tid.linear");
    Value* at = b.CreateInBoundsGEP(b.getInt8Ty(), base, b.CreateNUWMul(b.CreateZExt(linear, i64_), b.getInt64(stride)));
    a->replaceAllUsesWith(b.CreateBitCast(at, a->getType(), a->getName()));
    a->eraseFromParent();
  }
  for (BasicBlock* bb : original_)
    for (Instruction& i : make_early_inc_range(*bb))
      if (auto* ii = dyn_cast<IntrinsicInst>(&i); ii && ii->isLifetimeStartOrEnd()) ii->eraseFromParent();
  return "";
}

void splitter::split_barriers() {
  for (CallInst* call : meeting_) {
    BasicBlock* alone = SplitBlock(call->getParent(), call);
    SplitBlock(alone, call->getNextNode());
    barrier_index_[alone] = barriers_.size();
    const primitive p = primitive_of(*call);
    barriers_.push_back({call, alone, p == primitive::counted_barrier, p == primitive::warp_exchange});
  }
  for (BasicBlock& b : f_)
    if (&b != head_ && &b != prologue_ && &b != exit_ && &b != probe_) original_.insert(&b);
}


void splitter::build_dispatch() {
  // Where each region starts: the tracked copy when the frame asks for it.
  std::vector<BasicBlock*> enter(regions_.size());
  for (unsigned r = 0; r < regions_.size(); ++r) {
    BasicBlock* fast = nullptr;
    BasicBlock* tracked = nullptr;
    for (region_copy& rc : copies_)
      if (rc.region == r && rc.pre != nullptr) (rc.tracked ? tracked : fast) = rc.pre;
    if (fast == nullptr) {
      enter[r] = tracked;
    } else {
      enter[r] = BasicBlock::Create(ctx_, "enter.r" + std::to_string(r), &f_, exit_);
      BranchInst::Create(tracked, fast, track_, enter[r]);
    }
  }
  for (unsigned i = 0; i < barriers_.size(); ++i) {
    if (barriers_[i].warp) {
      after_.push_back(nullptr);
      continue;
    }
    after_.push_back(BasicBlock::Create(ctx_, "after.barrier" + std::to_string(i), &f_, exit_));
    BranchInst::Create(enter[region_after_[i]], after_.back());
  }
  for (region_copy& rc : copies_) {
    if (rc.dispatch == nullptr) continue;
    auto* sw = cast<SwitchInst>(rc.dispatch->getTerminator());
    for (unsigned i : regions_[rc.region].barriers) sw->addCase(ConstantInt::get(cast<IntegerType>(i32_), i + 1), after_[i]);
  }
  prologue_->getTerminator()->eraseFromParent();
  BranchInst::Create(enter[0], prologue_);
}

void splitter::fill_after_barriers() {
  // After barrier i: its outcome, and the block-uniform values moved to their read slots.
  for (unsigned i = 0; i < barriers_.size(); ++i) {
    if (barriers_[i].warp) continue;
    IRBuilder<> b(after_[i]->getTerminator());
    if (barriers_[i].counted) {
      auto [count, participants] = counts_[i];
      Value* c = b.CreateZExt(b.CreateLoad(i32_, count), i64_);
      Value* p = b.CreateZExt(b.CreateLoad(i32_, participants), i64_);
      Value* outcome = b.CreateOr(c, b.CreateShl(p, 32));
      b.CreateStore(b.getInt32(0), count);
      b.CreateStore(b.getInt32(0), participants);
      if (auto it = kept_.find(barriers_[i].call); it != kept_.end()) b.CreateStore(outcome, it->second.write);
    }
    for (auto& [orig, s] : kept_)
      if (s.uniform) b.CreateStore(b.CreateLoad(orig->getType(), s.write), s.read);
  }
}

void splitter::finish() {
  for (BasicBlock* b : original_) b->dropAllReferences();
  for (BasicBlock* b : original_) b->eraseFromParent();
  if (isa<ConstantInt>(scratch_size_) && cast<ConstantInt>(scratch_size_)->isZero()) {
    scratch_->eraseFromParent();
  } else {
    scratch_->setArgOperand(0, scratch_size_);
  }
  index_fn_->eraseFromParent();
}

void splitter::find_divergence() {
  divergent_ = divergent_values(f_, [&](const Instruction& i) {
    if (in_prologue(&i)) return origin::uniform;
    if (index_component(&i) >= 0) return origin::divergent;
    if (auto* call = dyn_cast<CallBase>(&i)) {
      if (primitive_of(*call) == primitive::counted_barrier) return origin::uniform;
      const bool pure = call->getCalledFunction() && call->getCalledFunction()->isIntrinsic() && call->doesNotAccessMemory();
      return pure ? origin::follows_operands : origin::divergent;
    }
    const bool reads = i.mayReadFromMemory() || isa<AtomicRMWInst>(i) || isa<AtomicCmpXchgInst>(i);
    return reads ? origin::divergent : origin::follows_operands;
  });
}

std::string splitter::run() {
  if (std::string why = check_and_collect(); !why.empty()) return why;
  make_prologue();
  mark_thread_indices();
  if (thread_idx_ == nullptr) {
    thread_idx_ = m_.getGlobalVariable("_ZN8hostcuda15device_builtins9threadIdxE");
    if (thread_idx_ == nullptr) {
      thread_idx_ = new GlobalVariable(m_, ArrayType::get(i32_, 3), false, GlobalValue::ExternalLinkage, nullptr,
                                       "_ZN8hostcuda15device_builtins9threadIdxE", nullptr, GlobalValue::GeneralDynamicTLSModel);
    }
  }
  hoist_uniform();
  if (std::string why = give_allocas_slots(); !why.empty()) return why;
  split_barriers();
  interchange_thread_loops();
  find_regions();
  find_divergence();
  if (std::string why = check_loop_branches(); !why.empty()) return why;
  for (const region& r : regions_) needs_exit_flags_ |= threads_may_part(r);
  prepare_parted_loops();
  if (needs_exit_flags_) {
    exited_ = per_thread_base(1);
    IRBuilder<> p(prologue_->getTerminator());
    p.CreateMemSet(exited_, p.getInt8(0), nthreads_, MaybeAlign(64));
  }
  for (unsigned i = 0; i < barriers_.size(); ++i)
    if (barriers_[i].counted) {
      IRBuilder<> h(head_, head_->begin());
      AllocaInst* count = h.CreateAlloca(i32_, nullptr, "count");
      AllocaInst* participants = h.CreateAlloca(i32_, nullptr, "participants");
      IRBuilder<> p(prologue_->getTerminator());
      p.CreateStore(p.getInt32(0), count);
      p.CreateStore(p.getInt32(0), participants);
      counts_[i] = {count, participants};
    }
  if (!warp_blocks_.empty()) make_warp_state();
  for (unsigned r = 0; r < regions_.size(); ++r) {
    const bool forced = force_track_ || regions_[r].calls_out;
    for (const bool tracked : {false, true}) {
      if (forced && !tracked) continue;
      if (regions_[r].warp) {
        build_warp_copies(r, tracked);
        continue;
      }
      copies_.emplace_back();
      copies_.back().region = r;
      copies_.back().tracked = tracked;
      build_copy(copies_.back());
    }
  }
  build_dispatch();
  fix_uses();
  // Counted barriers: each thread reaching one adds its predicate.
  for (region_copy& rc : copies_)
    for (auto [s, i] : rc.to_barrier) {
        if (barriers_[i].warp) {
          post_warp_value(rc, s, i);
          continue;
        }
        if (!barriers_[i].counted) continue;
        IRBuilder<> e(&s->front());
        Value* pred = materialise(barriers_[i].call->getArgOperand(0), &s->front(), rc);
        auto [count, participants] = counts_[i];
        e.CreateStore(e.CreateAdd(e.CreateLoad(i32_, count), e.CreateZExt(e.CreateICmpNE(pred, e.getInt32(0)), i32_)), count);
        e.CreateStore(e.CreateAdd(e.CreateLoad(i32_, participants), e.getInt32(1)), participants);
      }
  if (!fault_.empty()) return fault_;
  store_kept_values();
  fill_after_barriers();
  wait_at_parted_loop_ends();
  scope_slot_accesses();
  finish();
  return "";
}


std::string split_block(Function& entry) { return splitter(entry).run(); }

}  // namespace hostcuda_fission
