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
#include "uniformity.hpp"

#include <llvm/Analysis/ValueTracking.h>
#include <llvm/IR/Dominators.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Support/raw_ostream.h>
#include <llvm/Transforms/Utils/BasicBlockUtils.h>
#include <llvm/Transforms/Utils/Cloning.h>
#include <llvm/Transforms/Utils/ValueMapper.h>

#include <deque>
#include <map>
#include <set>
#include <vector>

namespace hostcuda_fission {

using namespace llvm;

namespace {

/// Byte offsets in fission_frame: dim3 block, then the two flags.
constexpr unsigned frame_track_offset = 12;
constexpr unsigned frame_probe_offset = 13;

/// Where threads meet: a block barrier, or a warp operation (warp_exchange), each alone in
/// its block.
struct barrier_site {
  CallInst* call;
  BasicBlock* block;
  bool counted;  // block_barrier(predicate): its result is {count, participants}
  bool warp;     // warp_exchange(mask, value): the lanes of a warp meet
};

/// What a thread runs from a start to the next meeting point: a region's code, or in a
/// region with warp operations, its code from the start or a warp operation to the next.
struct piece {
  BasicBlock* start;
  int after_site = -1;              // the warp operation it starts after
  std::vector<BasicBlock*> blocks;  // start first
  std::set<unsigned> barriers;      // the block barriers its threads may reach
  std::set<unsigned> sites;         // the warp operations its threads may reach
};

struct region {
  std::vector<piece> pieces;        // the first starts the region
  std::vector<BasicBlock*> blocks;  // those of every piece
  std::set<unsigned> barriers;      // the block barriers its threads may reach
  bool warp = false;                // holds warp operations: its warps run one after another
  bool returns = false;             // some thread may return in it
  bool calls_out = false;           // calls code that may read threadIdx
};

/// One emission of a piece: the clones of its blocks in a loop over threads (or over the
/// lanes of a warp), with the thread indices of that loop.
struct region_copy {
  unsigned region = 0;
  unsigned piece = 0;
  bool tracked = false;      // stores threadIdx at each thread step
  BasicBlock* pre = nullptr;       // the region's entry (first piece only)
  BasicBlock* dispatch = nullptr;  // after the region's loops (first piece only)
  ValueToValueMapTy vm;
  std::vector<BasicBlock*> clones;
  std::vector<std::pair<BasicBlock*, unsigned>> to_barrier;  // edge blocks into each meeting point
  Value* index[5] = {};  // x, y, z, linear, lane
};

/// Storage of a value across barriers: a slot for the block (read, and written for the
/// next region) or per-thread slots in scratch.
struct storage {
  bool uniform;
  AllocaInst* read = nullptr;
  AllocaInst* write = nullptr;
  Value* base = nullptr;  // per thread: T[nthreads]
};

class splitter {
 public:
  explicit splitter(Function& f) : f_(f), m_(*f.getParent()), ctx_(f.getContext()), dl_(m_.getDataLayout()) {}

  std::string run();

 private:
  std::string check_and_collect();
  bool threads_may_part(const region& r) const;
  void make_prologue();
  void mark_thread_indices();
  void hoist_uniform();
  std::string give_allocas_slots();
  void split_barriers();
  void find_regions();
  void clone_piece(region_copy& rc, BasicBlock* latch, const std::string& tag);
  void build_copy(region_copy& rc);
  void build_warp_copies(unsigned region, bool tracked);
  void fix_uses();
  void store_kept_values();
  void build_dispatch();
  void fill_after_barriers();
  void finish();

  Value* materialise(Value* v, Instruction* at, region_copy& rc, unsigned depth = 0);
  bool recomputable(Instruction* i, unsigned depth = 0);
  storage& storage_of(Instruction* i);
  Value* per_thread_base(Type* t, uint64_t stride);
  Value* slot_address(const storage& s, Type* t, Value* linear, IRBuilder<>& b);
  bool in_prologue(const Instruction* i) const { return i->getParent() == head_ || i->getParent() == prologue_; }
  int index_component(const Value* v) const;

  Function& f_;
  Module& m_;
  LLVMContext& ctx_;
  const DataLayout& dl_;
  Type* i32_ = Type::getInt32Ty(ctx_);
  Type* i64_ = Type::getInt64Ty(ctx_);
  Type* i8p_ = Type::getInt8PtrTy(ctx_);

  std::vector<CallInst*> meeting_;
  std::vector<barrier_site> barriers_;
  std::map<BasicBlock*, unsigned> barrier_index_;
  std::vector<region> regions_;
  std::deque<region_copy> copies_;
  std::set<BasicBlock*> original_;
  std::set<const Value*> divergent_;
  std::map<Instruction*, storage> kept_;
  std::map<Instruction*, bool> recomputable_;
  std::vector<unsigned> region_after_;  // per block barrier: the region that starts after it
  std::vector<BasicBlock*> after_;  // per barrier: what follows it once every thread reached it

  BasicBlock* thread_entry_ = nullptr;
  BasicBlock* head_ = nullptr;      // the function's entry: frame flags, block-wide slots
  BasicBlock* prologue_ = nullptr;  // block-uniform values, scratch
  BasicBlock* exit_ = nullptr;
  BasicBlock* probe_ = nullptr;
  Value* frame_ = nullptr;
  Value* track_ = nullptr;
  Value* dims_[3] = {};
  Value* nthreads_ = nullptr;   // i64
  CallInst* scratch_ = nullptr;
  Value* scratch_size_ = nullptr;  // running i64 total, in the prologue
  Instruction* offsets_at_ = nullptr;  // where scratch offsets are computed (before the call)
  AllocaInst* next_ = nullptr;     // 0: every thread returned; i + 1: barrier i
  Value* exited_ = nullptr;        // i8 per thread, when threads may return before others
  bool needs_exit_flags_ = false;
  bool force_track_ = false;
  Function* index_fn_ = nullptr;   // placeholder for thread indices until the loops exist
  GlobalVariable* thread_idx_ = nullptr;
  std::map<unsigned, std::pair<AllocaInst*, AllocaInst*>> counts_;  // barrier -> count, participants
  // The running warp's exchange: what lane posts, the lanes that did, the next piece, and
  // the outcome of its last warp operation; two rows of posted values, used in turn.
  AllocaInst* warp_next_ = nullptr;
  AllocaInst* warp_piece_ = nullptr;
  AllocaInst* warp_members_ = nullptr;
  AllocaInst* warp_row_ = nullptr;
  AllocaInst* warp_posted_ = nullptr;
  AllocaInst* result_values_ = nullptr;
  AllocaInst* result_members_ = nullptr;
  std::set<BasicBlock*> warp_blocks_;  // the blocks of regions with warp operations
  std::string fault_;                  // why the split failed midway
  DominatorTree dt_;
};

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
        bool constant_args = true;
        for (Value* a : call->args()) constant_args &= isa<Constant>(a) || isa<Argument>(a);
        if (!constant_args) continue;
        call->moveBefore(prologue_->getTerminator());
      }
    }
  // The places of shared variables come after the reads (they call into the runtime).
}

Value* splitter::per_thread_base(Type* t, uint64_t stride) {
  (void)t;
  IRBuilder<> o(offsets_at_);
  Value* offset = scratch_size_;
  Value* bytes = o.CreateNUWMul(nthreads_, o.getInt64(stride));
  Value* rounded = o.CreateAnd(o.CreateNUWAdd(bytes, o.getInt64(63)), o.getInt64(~uint64_t(63)));
  scratch_size_ = o.CreateNUWAdd(offset, rounded);
  IRBuilder<> p(prologue_->getTerminator());
  return p.CreateInBoundsGEP(p.getInt8Ty(), scratch_, offset, "slots");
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
    Value* base = per_thread_base(a->getAllocatedType(), stride);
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

void splitter::find_regions() {
  std::vector<BasicBlock*> starts{thread_entry_};
  region_after_.assign(barriers_.size(), 0);
  for (unsigned i = 0; i < barriers_.size(); ++i)
    if (!barriers_[i].warp) {
      region_after_[i] = starts.size();
      starts.push_back(barriers_[i].block->getSingleSuccessor());
    }
  for (BasicBlock* start : starts) {
    region r;
    std::set<BasicBlock*> all;
    std::map<unsigned, unsigned> piece_after;  // warp operation -> the piece after it
    piece first;
    first.start = start;
    r.pieces.push_back(first);
    for (unsigned k = 0; k < r.pieces.size(); ++k) {
      std::set<BasicBlock*> in;
      std::vector<BasicBlock*> work{r.pieces[k].start};
      while (!work.empty()) {
        BasicBlock* b = work.back();
        work.pop_back();
        if (auto it = barrier_index_.find(b); it != barrier_index_.end()) {
          const unsigned i = it->second;
          if (!barriers_[i].warp) {
            r.pieces[k].barriers.insert(i);
            r.barriers.insert(i);
          } else {
            r.pieces[k].sites.insert(i);
            r.warp = true;
            if (piece_after.try_emplace(i, r.pieces.size()).second) {
              piece next;
              next.start = b->getSingleSuccessor();
              next.after_site = static_cast<int>(i);
              r.pieces.push_back(next);
            }
          }
          continue;
        }
        if (!in.insert(b).second) continue;
        r.pieces[k].blocks.push_back(b);
        if (all.insert(b).second) r.blocks.push_back(b);
        if (isa<ReturnInst>(b->getTerminator())) r.returns = true;
        for (Instruction& i : *b)
          if (auto* call = dyn_cast<CallBase>(&i)) {
            Function* callee = call->getCalledFunction();
            if (callee != index_fn_ && primitive_of(*call) == primitive::none && !(callee && callee->isIntrinsic()))
              r.calls_out = true;
          }
        for (BasicBlock* s : successors(b)) work.push_back(s);
      }
    }
    if (r.warp) warp_blocks_.insert(r.blocks.begin(), r.blocks.end());
    regions_.push_back(std::move(r));
  }
}

// Whether some threads of the block may return in `r` while others go on to a barrier:
// a divergent branch of the region from which both are reachable.
bool splitter::threads_may_part(const region& r) const {
  if (!r.returns || (r.barriers.empty() && !r.warp)) return false;
  const std::set<BasicBlock*> in(r.blocks.begin(), r.blocks.end());
  for (BasicBlock* b : r.blocks) {
    auto* br = dyn_cast<BranchInst>(b->getTerminator());
    auto* sw = dyn_cast<SwitchInst>(b->getTerminator());
    const Value* cond = br && br->isConditional() ? br->getCondition() : sw ? sw->getCondition() : nullptr;
    if (cond == nullptr || !divergent_.count(cond)) continue;
    bool returns = false, meets = false;
    std::set<BasicBlock*> seen;
    std::vector<BasicBlock*> work{b};
    while (!work.empty()) {
      BasicBlock* x = work.back();
      work.pop_back();
      if (barrier_index_.count(x)) meets = true;
      if (!in.count(x) || !seen.insert(x).second) continue;
      if (isa<ReturnInst>(x->getTerminator())) returns = true;
      for (BasicBlock* s : successors(x)) work.push_back(s);
    }
    if (returns && meets) return true;
  }
  return false;
}

// Clones the blocks of rc's piece, their thread indices rc.index; a thread's return and
// its edges into a meeting point end its step at `latch`.
void splitter::clone_piece(region_copy& rc, BasicBlock* latch, const std::string& tag) {
  const piece& pc = regions_[rc.region].pieces[rc.piece];
  for (BasicBlock* b : pc.blocks) {
    BasicBlock* c = CloneBasicBlock(b, rc.vm, tag, &f_);
    c->moveBefore(latch);
    rc.vm[b] = c;
    rc.clones.push_back(c);
  }
  for (BasicBlock* c : rc.clones)
    for (Instruction& i : *c) RemapInstruction(&i, rc.vm, RF_IgnoreMissingLocals | RF_NoModuleLevelChanges);
  std::set<BasicBlock*> clone_set(rc.clones.begin(), rc.clones.end());
  for (BasicBlock* c : rc.clones) {
    for (PHINode& p : c->phis())
      for (int k = static_cast<int>(p.getNumIncomingValues()) - 1; k >= 0; --k)
        if (!clone_set.count(p.getIncomingBlock(k))) p.removeIncomingValue(k, false);
    for (Instruction& i : make_early_inc_range(*c))
      if (const int k = index_component(&i); k >= 0) {
        i.replaceAllUsesWith(rc.index[k]);
        i.eraseFromParent();
      }
    Instruction* term = c->getTerminator();
    if (isa<ReturnInst>(term)) {
      IRBuilder<> e(term);
      if (needs_exit_flags_) e.CreateStore(e.getInt8(1), e.CreateInBoundsGEP(e.getInt8Ty(), exited_, rc.index[3]));
      e.CreateBr(latch);
      term->eraseFromParent();
      continue;
    }
    for (unsigned s = 0; s < term->getNumSuccessors(); ++s) {
      auto it = barrier_index_.find(term->getSuccessor(s));
      if (it == barrier_index_.end()) continue;
      BasicBlock* to = BasicBlock::Create(ctx_, "to.meeting" + std::to_string(it->second) + tag, &f_, latch);
      IRBuilder<> e(to);
      e.CreateStore(e.getInt32(it->second + 1), barriers_[it->second].warp ? warp_next_ : next_);
      e.CreateBr(latch);  // a predicate or a posted value is added here once values are in place
      term->setSuccessor(s, to);
      rc.to_barrier.emplace_back(to, it->second);
    }
  }
}

void splitter::build_copy(region_copy& rc) {
  const region& r = regions_[rc.region];
  const std::string tag = ".r" + std::to_string(rc.region) + (rc.tracked ? "t" : "");
  rc.pre = BasicBlock::Create(ctx_, "threads" + tag, &f_, exit_);
  BasicBlock* zh = BasicBlock::Create(ctx_, "z" + tag, &f_, exit_);
  BasicBlock* yh = BasicBlock::Create(ctx_, "y" + tag, &f_, exit_);
  BasicBlock* xh = BasicBlock::Create(ctx_, "x" + tag, &f_, exit_);
  BasicBlock* xl = BasicBlock::Create(ctx_, "x.next" + tag, &f_, exit_);
  BasicBlock* yl = BasicBlock::Create(ctx_, "y.next" + tag, &f_, exit_);
  BasicBlock* zl = BasicBlock::Create(ctx_, "z.next" + tag, &f_, exit_);
  BasicBlock* dispatch = rc.dispatch = BasicBlock::Create(ctx_, "dispatch" + tag, &f_, exit_);

  IRBuilder<> b(rc.pre);
  b.CreateStore(b.getInt32(0), next_);
  b.CreateBr(zh);
  b.SetInsertPoint(zh);
  PHINode* z = b.CreatePHI(i32_, 2, "tz");
  if (rc.tracked) b.CreateStore(z, b.CreateConstInBoundsGEP2_32(thread_idx_->getValueType(), thread_idx_, 0, 2));
  b.CreateBr(yh);
  b.SetInsertPoint(yh);
  PHINode* y = b.CreatePHI(i32_, 2, "ty");
  if (rc.tracked) b.CreateStore(y, b.CreateConstInBoundsGEP2_32(thread_idx_->getValueType(), thread_idx_, 0, 1));
  Value* row = b.CreateNUWMul(b.CreateNUWAdd(b.CreateNUWMul(z, dims_[1]), y), dims_[0], "row");
  b.CreateBr(xh);
  b.SetInsertPoint(xh);
  PHINode* x = b.CreatePHI(i32_, 2, "tx");
  Value* t = b.CreateNUWAdd(row, x, "t");
  rc.index[0] = x, rc.index[1] = y, rc.index[2] = z, rc.index[3] = t;
  if (rc.tracked) b.CreateStore(x, b.CreateConstInBoundsGEP2_32(thread_idx_->getValueType(), thread_idx_, 0, 0));
  clone_piece(rc, xl, tag);
  BasicBlock* body = cast<BasicBlock>(rc.vm[r.pieces[0].start]);
  if (needs_exit_flags_) {
    Value* gone = b.CreateLoad(b.getInt8Ty(), b.CreateInBoundsGEP(b.getInt8Ty(), exited_, t));
    b.CreateCondBr(b.CreateICmpNE(gone, b.getInt8(0)), xl, body);
  } else {
    b.CreateBr(body);
  }

  b.SetInsertPoint(xl);
  Value* x1 = b.CreateNUWAdd(x, b.getInt32(1));
  b.CreateCondBr(b.CreateICmpULT(x1, dims_[0]), xh, yl);
  b.SetInsertPoint(yl);
  Value* y1 = b.CreateNUWAdd(y, b.getInt32(1));
  b.CreateCondBr(b.CreateICmpULT(y1, dims_[1]), yh, zl);
  b.SetInsertPoint(zl);
  Value* z1 = b.CreateNUWAdd(z, b.getInt32(1));
  b.CreateCondBr(b.CreateICmpULT(z1, dims_[2]), zh, dispatch);
  z->addIncoming(b.getInt32(0), rc.pre), z->addIncoming(z1, zl);
  y->addIncoming(b.getInt32(0), zh), y->addIncoming(y1, yl);
  x->addIncoming(b.getInt32(0), yh), x->addIncoming(x1, xl);
  b.SetInsertPoint(dispatch);
  // The dispatch's targets are filled in by build_dispatch.
  b.CreateSwitch(b.CreateLoad(i32_, next_), exit_, r.barriers.size());
}

// A region with warp operations: its warps one after another, and for each, its pieces in
// turn, each a loop over the warp's lanes; after each piece the lanes' warp operation
// completes (its outcome for the next piece, the posted row switched) and the piece after
// it runs, until the warp's lanes reach a block barrier or return.
void splitter::build_warp_copies(unsigned ri, bool tracked) {
  const region& r = regions_[ri];
  const std::string tag = ".r" + std::to_string(ri) + (tracked ? "t" : "");
  const size_t first = copies_.size();
  for (unsigned k = 0; k < r.pieces.size(); ++k) {
    copies_.emplace_back();
    copies_.back().region = ri, copies_.back().piece = k, copies_.back().tracked = tracked;
  }
  region_copy& head = copies_[first];
  head.pre = BasicBlock::Create(ctx_, "warps" + tag, &f_, exit_);
  BasicBlock* wh = BasicBlock::Create(ctx_, "warp" + tag, &f_, exit_);
  BasicBlock* pieces = BasicBlock::Create(ctx_, "warp.pieces" + tag, &f_, exit_);
  BasicBlock* wl = BasicBlock::Create(ctx_, "warp.next" + tag, &f_, exit_);
  BasicBlock* dispatch = head.dispatch = BasicBlock::Create(ctx_, "dispatch" + tag, &f_, exit_);

  IRBuilder<> b(head.pre);
  b.CreateStore(b.getInt32(0), next_);
  Value* n32 = b.CreateTrunc(nthreads_, i32_);
  Value* nwarps = b.CreateLShr(b.CreateNUWAdd(n32, b.getInt32(31)), 5, "nwarps");
  b.CreateBr(wh);
  b.SetInsertPoint(wh);
  PHINode* w = b.CreatePHI(i32_, 2, "warp");
  Value* base = b.CreateNUWMul(w, b.getInt32(32));
  Value* left = b.CreateSub(n32, base);
  Value* lanes = b.CreateSelect(b.CreateICmpULT(left, b.getInt32(32)), left, b.getInt32(32), "lanes");
  b.CreateStore(b.getInt32(0), warp_piece_);
  b.CreateStore(b.getInt32(0), warp_row_);
  b.CreateBr(pieces);
  b.SetInsertPoint(pieces);
  SwitchInst* which = b.CreateSwitch(b.CreateLoad(i32_, warp_piece_), wl, r.pieces.size());

  for (unsigned k = 0; k < r.pieces.size(); ++k) {
    region_copy& rc = copies_[first + k];
    const std::string ptag = tag + "p" + std::to_string(k);
    BasicBlock* pre = BasicBlock::Create(ctx_, "lanes" + ptag, &f_, wl);
    BasicBlock* lh = BasicBlock::Create(ctx_, "lane" + ptag, &f_, wl);
    BasicBlock* ll = BasicBlock::Create(ctx_, "lane.next" + ptag, &f_, wl);
    BasicBlock* done = BasicBlock::Create(ctx_, "lanes.done" + ptag, &f_, wl);
    which->addCase(b.getInt32(k), pre);
    b.SetInsertPoint(pre);
    b.CreateStore(b.getInt32(0), warp_next_);
    b.CreateStore(b.getInt32(0), warp_members_);
    b.CreateBr(lh);
    b.SetInsertPoint(lh);
    PHINode* lane = b.CreatePHI(i32_, 2, "lane");
    Value* t = b.CreateNUWAdd(base, lane, "t");
    Value* x = b.CreateURem(t, dims_[0]);
    Value* q = b.CreateUDiv(t, dims_[0]);
    Value* y = b.CreateURem(q, dims_[1]);
    Value* z = b.CreateUDiv(q, dims_[1]);
    rc.index[0] = x, rc.index[1] = y, rc.index[2] = z, rc.index[3] = t, rc.index[4] = lane;
    if (tracked)
      for (unsigned d = 0; d < 3; ++d) b.CreateStore(rc.index[d], b.CreateConstInBoundsGEP2_32(thread_idx_->getValueType(), thread_idx_, 0, d));
    clone_piece(rc, ll, ptag);
    BasicBlock* body = cast<BasicBlock>(rc.vm[r.pieces[k].start]);
    if (needs_exit_flags_) {
      Value* gone = b.CreateLoad(b.getInt8Ty(), b.CreateInBoundsGEP(b.getInt8Ty(), exited_, t));
      b.CreateCondBr(b.CreateICmpNE(gone, b.getInt8(0)), ll, body);
    } else {
      b.CreateBr(body);
    }
    b.SetInsertPoint(ll);
    Value* lane1 = b.CreateNUWAdd(lane, b.getInt32(1));
    b.CreateCondBr(b.CreateICmpULT(lane1, lanes), lh, done);
    lane->addIncoming(b.getInt32(0), pre), lane->addIncoming(lane1, ll);
    // The lanes met at a warp operation (all of those still running, as CUDA requires of
    // a whole-warp mask): its outcome, then the piece after it.
    b.SetInsertPoint(done);
    SwitchInst* met = b.CreateSwitch(b.CreateLoad(i32_, warp_next_), wl, r.pieces[k].sites.size());
    for (unsigned j : r.pieces[k].sites) {
      BasicBlock* fin = BasicBlock::Create(ctx_, "warp.met" + std::to_string(j) + ptag, &f_, wl);
      met->addCase(b.getInt32(j + 1), fin);
      IRBuilder<> e(fin);
      Value* row = e.CreateLoad(i32_, warp_row_);
      Value* posted = e.CreateInBoundsGEP(warp_posted_->getAllocatedType(), warp_posted_, {e.getInt32(0), e.CreateMul(row, e.getInt32(32))});
      e.CreateStore(posted, result_values_);
      e.CreateStore(e.CreateLoad(i32_, warp_members_), result_members_);
      e.CreateStore(e.CreateXor(row, e.getInt32(1)), warp_row_);
      unsigned after = 0;
      for (unsigned p = 0; p < r.pieces.size(); ++p)
        if (r.pieces[p].after_site == static_cast<int>(j)) after = p;
      e.CreateStore(e.getInt32(after), warp_piece_);
      e.CreateBr(pieces);
    }
  }
  b.SetInsertPoint(wl);
  Value* w1 = b.CreateNUWAdd(w, b.getInt32(1));
  b.CreateCondBr(b.CreateICmpULT(w1, nwarps), wh, dispatch);
  w->addIncoming(b.getInt32(0), head.pre), w->addIncoming(w1, wl);
  b.SetInsertPoint(dispatch);
  b.CreateSwitch(b.CreateLoad(i32_, next_), exit_, r.barriers.size());
}

bool splitter::recomputable(Instruction* i, unsigned depth) {
  if (auto it = recomputable_.find(i); it != recomputable_.end()) return it->second;
  bool ok = depth < 12 && !isa<PHINode>(i) && !isa<CallBase>(i) && !i->mayReadOrWriteMemory() && !i->mayHaveSideEffects() &&
            !i->isTerminator() && !isa<AllocaInst>(i) && !isa<LandingPadInst>(i);
  bool thread_dependent = false;
  for (Value* op : i->operands()) {
    if (!ok) break;
    auto* oi = dyn_cast<Instruction>(op);
    if (oi == nullptr || in_prologue(oi)) continue;
    if (index_component(oi) >= 0) {
      thread_dependent = true;
      continue;
    }
    if (recomputable(oi, depth + 1)) {
      thread_dependent |= divergent_.count(oi) > 0;
      continue;
    }
    // A uniform operand kept in the block's slot is as cheap to read as the value itself.
    ok = !divergent_.count(oi) && !isa<CallBase>(oi);
  }
  // A uniform value is read from its slot rather than recomputed.
  ok = ok && (thread_dependent || divergent_.count(i) == 0);
  recomputable_[i] = ok;
  return ok;
}

storage& splitter::storage_of(Instruction* i) {
  auto [it, fresh] = kept_.try_emplace(i);
  storage& s = it->second;
  if (!fresh) return s;
  // A warp region's warps run its pieces one after another, so a value one warp defines
  // there may not replace what another still has to read: per-thread slots there.
  s.uniform = divergent_.count(i) == 0 && !warp_blocks_.count(i->getParent());
  if (s.uniform) {
    IRBuilder<> h(head_, head_->begin());
    s.read = h.CreateAlloca(i->getType(), nullptr, i->getName() + ".block");
    s.write = h.CreateAlloca(i->getType(), nullptr, i->getName() + ".block.next");
  } else {
    const uint64_t size = dl_.getTypeAllocSize(i->getType());
    s.base = per_thread_base(i->getType(), size);
  }
  return s;
}

Value* splitter::slot_address(const storage& s, Type* t, Value* linear, IRBuilder<>& b) {
  Value* base = b.CreateBitCast(s.base, t->getPointerTo());
  return b.CreateInBoundsGEP(t, base, linear);
}

Value* splitter::materialise(Value* v, Instruction* at, region_copy& rc, unsigned depth) {
  auto* i = dyn_cast<Instruction>(v);
  if (i == nullptr || in_prologue(i)) return v;
  if (const int k = index_component(i); k >= 0) return rc.index[k];
  if (auto it = rc.vm.find(i); it != rc.vm.end())
    if (auto* c = dyn_cast<Instruction>(&*it->second); c && dt_.dominates(c, at)) return c;
  if (!original_.count(i->getParent())) return v;  // made here, already in place
  if (auto* call = dyn_cast<CallInst>(i); call && primitive_of(*call) == primitive::warp_exchange) {
    const region& r = regions_[rc.region];
    if (r.pieces[rc.piece].after_site < 0 || barriers_[r.pieces[rc.piece].after_site].call != call) {
      fault_ = "a warp operation's outcome used after another warp operation or a barrier";
      return UndefValue::get(i->getType());
    }
    IRBuilder<> b(at);
    auto* st = cast<StructType>(call->getType());
    Value* values = b.CreateBitCast(b.CreateLoad(result_values_->getAllocatedType(), result_values_), st->getElementType(0));
    Value* rest = b.CreateOr(b.CreateZExt(b.CreateLoad(i32_, result_members_), i64_), b.CreateShl(b.CreateZExt(rc.index[4], i64_), 32));
    return b.CreateInsertValue(b.CreateInsertValue(UndefValue::get(st), values, 0), rest, 1);
  }
  if (depth < 12 && recomputable(i)) {
    Instruction* c = i->clone();
    c->insertBefore(at);
    for (unsigned k = 0; k < c->getNumOperands(); ++k) c->setOperand(k, materialise(c->getOperand(k), c, rc, depth + 1));
    return c;
  }
  storage& s = storage_of(i);
  IRBuilder<> b(at);
  if (s.uniform) return b.CreateLoad(i->getType(), s.read, i->getName() + ".kept");
  return b.CreateLoad(i->getType(), slot_address(s, i->getType(), rc.index[3], b), i->getName() + ".kept");
}

void splitter::fix_uses() {
  dt_.recalculate(f_);
  for (region_copy& rc : copies_) {
    std::vector<Use*> fix;
    for (BasicBlock* c : rc.clones)
      for (Instruction& i : *c)
        for (Use& u : i.operands()) {
          auto* d = dyn_cast<Instruction>(u.get());
          if (d == nullptr) continue;
          if (original_.count(d->getParent()) || (!in_prologue(d) && !dt_.dominates(d, u))) fix.push_back(&u);
        }
    std::map<Value*, Value*> original_of;
    for (auto it = rc.vm.begin(); it != rc.vm.end(); ++it)
      if (it->second) original_of[&*it->second] = const_cast<Value*>(it->first);
    for (Use* u : fix) {
      auto* user = cast<Instruction>(u->getUser());
      Instruction* at = user;
      if (auto* p = dyn_cast<PHINode>(user)) at = p->getIncomingBlock(*u)->getTerminator();
      // A clone that does not dominate its use stands for the original's earlier value.
      Value* orig = original_of.count(u->get()) ? original_of[u->get()] : u->get();
      u->set(materialise(orig, at, rc));
    }
  }
}

void splitter::store_kept_values() {
  for (auto& [orig, s] : kept_) {
    if (std::any_of(barriers_.begin(), barriers_.end(), [&](const barrier_site& b) { return b.call == orig; })) continue;
    for (region_copy& rc : copies_) {
      auto it = rc.vm.find(orig);
      if (it == rc.vm.end()) continue;
      auto* c = cast<Instruction>(&*it->second);
      IRBuilder<> b(isa<PHINode>(c) ? &*c->getParent()->getFirstInsertionPt() : c->getNextNode());
      if (s.uniform) b.CreateStore(c, s.write);
      else b.CreateStore(c, slot_address(s, c->getType(), rc.index[3], b));
    }
  }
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
  find_regions();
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
  for (const region& r : regions_) needs_exit_flags_ |= threads_may_part(r);
  if (needs_exit_flags_) {
    exited_ = per_thread_base(Type::getInt8Ty(ctx_), 1);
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
  if (!warp_blocks_.empty()) {
    IRBuilder<> h(head_, head_->begin());
    warp_next_ = h.CreateAlloca(i32_, nullptr, "warp.next");
    warp_piece_ = h.CreateAlloca(i32_, nullptr, "warp.piece");
    warp_members_ = h.CreateAlloca(i32_, nullptr, "warp.members");
    warp_row_ = h.CreateAlloca(i32_, nullptr, "warp.row");
    warp_posted_ = h.CreateAlloca(ArrayType::get(i64_, 64), nullptr, "warp.posted");
    warp_posted_->setAlignment(Align(64));
    result_values_ = h.CreateAlloca(i64_->getPointerTo(), nullptr, "warp.values");
    result_members_ = h.CreateAlloca(i32_, nullptr, "warp.outcome");
  }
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
          IRBuilder<> e(&s->front());
          Value* value = materialise(barriers_[i].call->getArgOperand(1), &s->front(), rc);
          Value* row = e.CreateLoad(i32_, warp_row_);
          Value* at = e.CreateAdd(e.CreateMul(row, e.getInt32(32)), rc.index[4]);
          e.CreateStore(value, e.CreateInBoundsGEP(warp_posted_->getAllocatedType(), warp_posted_, {e.getInt32(0), at}));
          e.CreateStore(e.CreateOr(e.CreateLoad(i32_, warp_members_), e.CreateShl(e.getInt32(1), rc.index[4])), warp_members_);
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
  finish();
  return "";
}

}  // namespace

std::string split_block(Function& entry) { return splitter(entry).run(); }

}  // namespace hostcuda_fission
