// SPDX-License-Identifier: Apache-2.0
#pragma once
// The state of one split (block_split.cpp): the meeting points of the thread's code, its
// regions and their pieces, their emissions as loops, and the slots of values kept across
// meeting points. Its parts: regions.cpp finds the regions, thread_loops.cpp and
// warp_regions.cpp emit them, kept_values.cpp carries values from one to another.

#include <llvm/Analysis/LoopInfo.h>
#include <llvm/IR/Dominators.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/Transforms/Utils/SSAUpdater.h>
#include <llvm/Transforms/Utils/ValueMapper.h>

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace hostcuda_fission {

using namespace llvm;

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

/// Splits one run_block_fission instantiation (split_block).
class splitter {
 public:
  explicit splitter(Function& f) : f_(f), m_(*f.getParent()), ctx_(f.getContext()), dl_(m_.getDataLayout()) {}

  std::string run();

 private:
  std::string check_and_collect();
  std::string check_loop_branches() const;
  bool threads_may_part(const region& r) const;
  void make_prologue();
  void mark_thread_indices();
  void hoist_uniform();
  std::string give_allocas_slots();
  void split_barriers();
  void find_divergence();
  void interchange_thread_loops();
  void prepare_parted_loops();
  void wait_at_parted_loop_ends();
  void find_regions();
  void clone_piece(region_copy& rc, BasicBlock* latch, const std::string& tag);
  /// Clones rc's piece before `latch` and branches into it from `b` (exited threads go to the latch).
  void enter_piece(region_copy& rc, BasicBlock* latch, const std::string& tag, IRBuilder<>& b);
  void build_copy(region_copy& rc);
  void make_warp_state();
  void build_warp_copies(unsigned region, bool tracked);
  void build_warp_loop(unsigned region, bool tracked, bool in_rows, BasicBlock* entry, BasicBlock* after);
  void post_warp_value(region_copy& rc, BasicBlock* edge, unsigned site);
  void fix_uses();
  void store_kept_values();
  void build_dispatch();
  void fill_after_barriers();
  void finish();

  Value* materialise(Value* v, Instruction* at, region_copy& rc, unsigned depth = 0);
  Value* arriving(Instruction* i, Instruction* at, region_copy& rc, unsigned depth = 0);
  Value* reaching_value(Instruction* orig, Instruction* clone, Instruction* at, region_copy& rc);
  BasicBlock* piece_entry(region_copy& rc);
  bool recomputable(Instruction* i, unsigned depth = 0);
  storage& storage_of(Instruction* i);
  Value* per_thread_base(uint64_t stride);
  void scope_slot_accesses();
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
  std::map<std::pair<const region_copy*, Instruction*>, std::unique_ptr<SSAUpdater>> reaching_;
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
  // The running warp's exchange: the warp operation a lane reached (written by the edges
  // clone_piece makes; the warp loops take the edge itself instead), the next piece, the row
  // the lanes post to, and the row and lanes of the last exchange, which the piece after
  // it reads.
  AllocaInst* warp_next_ = nullptr;
  AllocaInst* warp_piece_ = nullptr;
  AllocaInst* warp_posted_ = nullptr;
  AllocaInst* warp_outcome_ = nullptr;
  AllocaInst* result_values_ = nullptr;
  AllocaInst* result_members_ = nullptr;
  // Loops moved inside the thread loop whose trip count differs by thread: the meeting
  // points at an iteration's start and at the loop's end. A thread done with the loop waits
  // at its end (its flag set) while the others run further iterations.
  std::vector<std::pair<unsigned, unsigned>> parted_loops_;
  std::map<unsigned, unsigned> loop_end_of_;  // iteration's start -> the loop's end
  std::set<unsigned> loop_ends_;
  std::set<unsigned> iteration_regions_;      // regions after an iteration's start
  Value* waiting_ = nullptr;                  // i8 per thread
  AllocaInst* going_on_ = nullptr;            // i8: some thread started another iteration
  std::set<BasicBlock*> warp_blocks_;  // the blocks of regions with warp operations
  std::string fault_;                  // why the split failed midway
  DominatorTree dt_;
};

}  // namespace hostcuda_fission
