// SPDX-License-Identifier: Apache-2.0
#pragma once
/// Host backend: the groups of cooperative groups: the block, its tiles (within a warp, or
/// whole warps), the lanes of a warp that reach a call together, and the run-time group.
///
/// A tile's threads are consecutive ranks of the block, as on a GPU. A tile of at most 32
/// threads lies in one warp and works through the warp exchange; a larger tile synchronises
/// with a block barrier, so all tiles of a block call its collectives together (as with
/// uniform control flow). In a block whose size is not a multiple of a tile's, the last
/// tile's collectives take the threads that exist.

#include <hostcuda/cooperative_groups/lanes.hpp>

namespace cooperative_groups {

/// A group known at run time: a block, a tile of it, or coalesced threads.
class thread_group {
 public:
  /// Waits until every thread of the group has arrived.
  void sync() const {
    switch (kind_) {
      case kind::block:
      case kind::multi_warp:
        hostcuda::detail::block_barrier(0);
        break;
      case kind::lanes:
        __syncwarp(mask_);
        break;
    }
  }
  /// Threads in the group, and the caller's rank among them.
  unsigned long long size() const { return count_; }
  unsigned long long num_threads() const { return count_; }
  unsigned long long thread_rank() const {
    switch (kind_) {
      case kind::block: return hostcuda::cg_detail::block_rank();
      case kind::multi_warp: return hostcuda::cg_detail::block_rank() & (count_ - 1);
      case kind::lanes: break;
    }
    return static_cast<unsigned>(__builtin_popcount(mask_ & hostcuda::cg_detail::lanes_below()));
  }

 protected:
  // A block; lanes of one warp (a tile of at most 32 threads, or coalesced threads); or a
  // tile of whole warps.
  enum class kind : unsigned char { block, lanes, multi_warp };
  thread_group(kind k, unsigned count, unsigned mask) : kind_(k), count_(count), mask_(mask) {}

  kind kind_;
  bool tiled_ = false;   // lanes: a tile of consecutive ranks, not coalesced threads
  unsigned count_;
  unsigned mask_;        // lanes: the group's lanes in the caller's warp
  unsigned meta_rank_ = 0;
  unsigned meta_size_ = 1;

  friend thread_group tiled_partition(const thread_group& parent, unsigned tile_size);
};

template <unsigned MaxBlockSize = 1024>
struct block_tile_memory;
class coalesced_group;
namespace host_detail {
/// The lanes of a group of coalesced threads, for the collectives.
unsigned group_lanes(const coalesced_group& g);
coalesced_group coalesced_threads_at(unsigned long long site);
}  // namespace host_detail

/// The calling thread's block.
class thread_block : public thread_group {
 public:
  /// A barrier of the whole block (__syncthreads).
  static void sync() { hostcuda::detail::block_barrier(0); }
  static unsigned thread_rank() { return hostcuda::cg_detail::block_rank(); }
  static unsigned size() { return hostcuda::cg_detail::block_size(); }
  static unsigned num_threads() { return hostcuda::cg_detail::block_size(); }
  /// blockIdx, threadIdx and blockDim as dim3.
  static dim3 group_index() { return dim3(blockIdx.x, blockIdx.y, blockIdx.z); }
  static dim3 thread_index() { return dim3(threadIdx.x, threadIdx.y, threadIdx.z); }
  static dim3 dim_threads() { return blockDim; }
  static dim3 group_dim() { return blockDim; }

 private:
  thread_block() : thread_group(kind::block, hostcuda::cg_detail::block_size(), 0) {}
  friend thread_block this_thread_block();
  template <unsigned MaxBlockSize>
  friend thread_block this_thread_block(block_tile_memory<MaxBlockSize>&);
};

/// The calling thread's block as a group.
inline thread_block this_thread_block() { return thread_block(); }

/// Scratch memory of tiles larger than a warp, which a GPU without reserved shared memory
/// for them needs as a `__shared__` variable. The host backend keeps that scratch itself, as
/// GPUs of compute capability 8.0 and above do, so the object only has the GPU's size.
template <unsigned MaxBlockSize>
struct alignas(8) block_tile_memory {
 private:
  char scratch[12 + 5 * 4 + MaxBlockSize / 32 * 8];
};

/// The block, with its tiles' scratch in `scratch`.
template <unsigned MaxBlockSize>
thread_block this_thread_block(block_tile_memory<MaxBlockSize>& scratch) {
  (void)scratch;  // see block_tile_memory
  return thread_block();
}

/// The lanes of a warp that reached coalesced_threads() together.
class coalesced_group : public thread_group {
 public:
  unsigned num_threads() const { return count_; }
  unsigned size() const { return count_; }
  unsigned thread_rank() const {
    return static_cast<unsigned>(__builtin_popcount(mask_ & hostcuda::cg_detail::lanes_below()));
  }
  unsigned meta_group_rank() const { return meta_rank_; }
  unsigned meta_group_size() const { return meta_size_; }
  void sync() const { hostcuda::detail::warp_exchange(mask_, 0); }

  /// The value of the member of rank `src` (taken modulo the group's size).
  template <class T>
  T shfl(T value, int src) const {
    const unsigned l = hostcuda::cg_detail::lane_of_rank(mask_, static_cast<unsigned>(src) % count_);
    return hostcuda::cg_detail::shuffle(hostcuda::detail::shuffle_mode::index, mask_, value, l, 32);
  }
  /// The value of the member `delta` ranks above (down) or below (up); the caller's own
  /// when there is none.
  template <class T>
  T shfl_down(T value, unsigned delta) const {
    const unsigned r = thread_rank();
    const unsigned l = r + delta < count_ ? hostcuda::cg_detail::lane_of_rank(mask_, r + delta)
                                          : hostcuda::cg_detail::lane();
    return hostcuda::cg_detail::shuffle(hostcuda::detail::shuffle_mode::index, mask_, value, l, 32);
  }
  template <class T>
  T shfl_up(T value, unsigned delta) const {
    const unsigned r = thread_rank();
    const unsigned l = r >= delta ? hostcuda::cg_detail::lane_of_rank(mask_, r - delta) : hostcuda::cg_detail::lane();
    return hostcuda::cg_detail::shuffle(hostcuda::detail::shuffle_mode::index, mask_, value, l, 32);
  }
  /// Votes; ballot's and match's bits are in rank order.
  int any(int predicate) const { return hostcuda::cg_detail::ballot(mask_, predicate != 0) != 0; }
  int all(int predicate) const {
    return hostcuda::cg_detail::ballot(mask_, predicate == 0) == 0;
  }
  unsigned ballot(int predicate) const {
    return hostcuda::cg_detail::pack_lanes(mask_, hostcuda::cg_detail::ballot(mask_, predicate != 0));
  }
  template <class T>
  unsigned match_any(T value) const {
    unsigned members = 0;
    return hostcuda::cg_detail::pack_lanes(mask_, hostcuda::cg_detail::match(mask_, value, &members));
  }
  template <class T>
  unsigned match_all(T value, int& pred) const {
    unsigned members = 0;
    const unsigned same = hostcuda::cg_detail::match(mask_, value, &members);
    pred = same == members;
    return pred ? hostcuda::cg_detail::pack_lanes(mask_, same) : 0u;
  }

 private:
  explicit coalesced_group(unsigned mask)
      : thread_group(kind::lanes, static_cast<unsigned>(__builtin_popcount(mask)), mask) {}
  // The same lanes as `g`, a group of lanes.
  explicit coalesced_group(const thread_group& g) : thread_group(g) {}
  friend coalesced_group host_detail::coalesced_threads_at(unsigned long long site);
  friend coalesced_group tiled_partition(const coalesced_group& parent, unsigned tile_size);
  friend unsigned host_detail::group_lanes(const coalesced_group& g);
};

/// The lanes of the caller's warp that reach this same call site in the same round of
/// the warp's exchanges (the other lanes that have not returned reach another warp
/// operation, wait at the block barrier or return meanwhile).
inline coalesced_group host_detail::coalesced_threads_at(unsigned long long site) {
  const hostcuda::detail::warp_exchange_result r = hostcuda::detail::coalesced_exchange(__activemask(), site);
  unsigned same = 0;
  for (unsigned l = 0; l < 32; ++l)
    if (r.members >> l & 1u && r.values[l] == site) same |= 1u << l;
  return coalesced_group(same);
}

/// The lanes of the caller's warp that run this call together (see host_detail::coalesced_threads_at):
/// the default arguments name the caller's line, so lanes on different branches form
/// different groups.
inline coalesced_group coalesced_threads(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE()) {
  // The tag in the top bits keeps a site apart from the values of other warp operations.
  const unsigned long long site =
      (0xc6ull << 56) ^ (reinterpret_cast<unsigned long long>(file) << 20) ^ line;
  return host_detail::coalesced_threads_at(site);
}

namespace host_detail {

inline unsigned group_lanes(const coalesced_group& g) { return g.mask_; }

/// What every tile of N threads (a power of two) has: its rank and size, and its place
/// among the tiles its parent was split into.
template <unsigned N>
class tile_base : public thread_group {
 public:
  static unsigned thread_rank() { return hostcuda::cg_detail::block_rank() & (N - 1); }
  static constexpr unsigned num_threads() { return N; }
  static constexpr unsigned size() { return N; }
  unsigned meta_group_rank() const { return meta_rank_; }
  unsigned meta_group_size() const { return meta_size_; }

 protected:
  tile_base(kind k, unsigned mask, unsigned meta_rank, unsigned meta_size) : thread_group(k, N, mask) {
    tiled_ = true;
    meta_rank_ = meta_rank;
    meta_size_ = meta_size;
  }
};

/// A tile within one warp: the warp operations on its lanes, with its width.
template <unsigned N>
class warp_tile : public tile_base<N> {
  static_assert(N >= 1 && N <= 32 && (N & (N - 1)) == 0, "a tile within a warp has 1, 2, 4, 8, 16 or 32 threads");
  using mode = hostcuda::detail::shuffle_mode;
  static unsigned lanes() { return hostcuda::cg_detail::tile_lanes(N); }
  static unsigned first_lane() { return hostcuda::cg_detail::lane() & ~(N - 1); }

 public:
  static void sync() { hostcuda::detail::warp_exchange(lanes(), 0); }
  /// The shuffles of the warp, with the tile's width: a source outside the tile gives the
  /// caller its own value.
  template <class T>
  T shfl(T value, int src) const {
    return hostcuda::cg_detail::shuffle(mode::index, lanes(), value, src, N);
  }
  template <class T>
  T shfl_down(T value, unsigned delta) const {
    return hostcuda::cg_detail::shuffle(mode::down, lanes(), value, delta, N);
  }
  template <class T>
  T shfl_up(T value, unsigned delta) const {
    return hostcuda::cg_detail::shuffle(mode::up, lanes(), value, delta, N);
  }
  template <class T>
  T shfl_xor(T value, unsigned lane_mask) const {
    return hostcuda::cg_detail::shuffle(mode::butterfly, lanes(), value, lane_mask, N);
  }
  /// Votes over the tile's threads; ballot's and match's bits are the tile's ranks.
  int any(int predicate) const { return hostcuda::cg_detail::ballot(lanes(), predicate != 0) != 0; }
  int all(int predicate) const { return hostcuda::cg_detail::ballot(lanes(), predicate == 0) == 0; }
  unsigned ballot(int predicate) const { return hostcuda::cg_detail::ballot(lanes(), predicate != 0) >> first_lane(); }
  template <class T>
  unsigned match_any(T value) const {
    unsigned members = 0;
    return hostcuda::cg_detail::match(lanes(), value, &members) >> first_lane();
  }
  template <class T>
  unsigned match_all(T value, int& pred) const {
    unsigned members = 0;
    const unsigned same = hostcuda::cg_detail::match(lanes(), value, &members);
    pred = same == members;
    return pred ? same >> first_lane() : 0u;
  }

 protected:
  warp_tile(unsigned meta_rank, unsigned meta_size)
      : tile_base<N>(thread_group::kind::lanes, lanes(), meta_rank, meta_size) {}
};

/// Each warp's slot of the scratch that tiles of whole warps exchange values through; a
/// worker runs one block at a time, so a variable of the worker serves its block.
inline thread_local unsigned long long warp_slots[32];

/// A tile of whole warps. Its collectives post one value per warp in the warp's slot and
/// read those of the tile's warps between two block barriers.
template <unsigned N>
class multi_warp_tile : public tile_base<N> {
  static_assert(N >= 64 && N <= 1024 && (N & (N - 1)) == 0, "a tile of whole warps has 64 ... 1024 threads");

 public:
  static void sync() { hostcuda::detail::block_barrier(0); }
  /// The value of the tile's thread of rank `src`.
  template <class T>
  T shfl(T value, unsigned src) const {
    const unsigned s = src & (N - 1);
    return across_warps(value, s == this->thread_rank(), [&](const unsigned long long* slots, unsigned nwarps) {
      return s / 32 < nwarps ? hostcuda::detail::from_bits<T>(slots[s / 32]) : value;
    });
  }
  int any(int predicate) const {
    return across_warps(__any_sync(~0u, predicate), true, [](const unsigned long long* slots, unsigned nwarps) {
      int r = 0;
      for (unsigned w = 0; w < nwarps; ++w) r |= slots[w] != 0;
      return r;
    });
  }
  int all(int predicate) const {
    return across_warps(__all_sync(~0u, predicate), true, [](const unsigned long long* slots, unsigned nwarps) {
      int r = 1;
      for (unsigned w = 0; w < nwarps; ++w) r &= slots[w] != 0;
      return r;
    });
  }

  template <unsigned M, class T, class Op>
  friend T reduce_warps(const T& value, Op& op);
  template <unsigned M, class T, class Op>
  friend T scan_warps(const T& value, Op& op, bool inclusive);

 private:
  /// Posts `part` as the warp's value (from the lanes where `post` is true) and returns
  /// `read(slots of the tile's warps, how many exist)`, read between two block barriers.
  template <class T, class Read>
  static auto across_warps(const T& part, bool post, Read read) {
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= 8,
                  "collectives of tiles larger than a warp move values of 8 bytes at most");
    const unsigned rank = hostcuda::cg_detail::block_rank(), first = (rank & ~(N - 1)) / 32;
    const unsigned block_warps = (hostcuda::cg_detail::block_size() + 31) / 32;
    const unsigned nwarps = block_warps - first < N / 32 ? block_warps - first : N / 32;
    if (post) warp_slots[rank / 32] = hostcuda::detail::to_bits(part);
    hostcuda::detail::block_barrier(0);
    const auto result = read(&warp_slots[first], nwarps);
    hostcuda::detail::block_barrier(0);
    return result;
  }

 protected:
  multi_warp_tile(unsigned meta_rank, unsigned meta_size)
      : tile_base<N>(thread_group::kind::multi_warp, 0, meta_rank, meta_size) {}
};

template <unsigned N>
using tile_of = std::conditional_t<(N <= 32), warp_tile<N>, multi_warp_tile<N>>;

}  // namespace host_detail

/// A tile of N consecutive threads of a block (N a power of two up to 1024), made by
/// tiled_partition<N>(parent); the parent type only records where it came from.
template <unsigned N, class Parent = void>
class thread_block_tile;

template <unsigned N>
class thread_block_tile<N, void> : public host_detail::tile_of<N> {
 protected:
  thread_block_tile(unsigned meta_rank, unsigned meta_size) : host_detail::tile_of<N>(meta_rank, meta_size) {}
};

template <unsigned N, class Parent>
class thread_block_tile : public thread_block_tile<N, void> {
  thread_block_tile(unsigned meta_rank, unsigned meta_size) : thread_block_tile<N, void>(meta_rank, meta_size) {}
  template <unsigned M, class P>
  friend thread_block_tile<M, P> tiled_partition(const P& parent);
  friend thread_block_tile<1, void> this_thread();
};

/// The caller's tile of N threads of `parent` (the block, or a larger tile).
template <unsigned N, class Parent>
thread_block_tile<N, Parent> tiled_partition(const Parent& parent) {
  if constexpr (std::is_same_v<Parent, thread_block>) {
    const unsigned threads = hostcuda::cg_detail::block_size();
    return thread_block_tile<N, Parent>(hostcuda::cg_detail::block_rank() / N, (threads + N - 1) / N);
  } else {
    static_assert(N < Parent::num_threads(), "a tile is smaller than the tile it is made from");
    return thread_block_tile<N, Parent>(parent.thread_rank() / N, Parent::num_threads() / N);
  }
}

/// The calling thread alone, as a tile of one.
inline thread_block_tile<1, void> this_thread() {
  return thread_block_tile<1, thread_block_tile<1, thread_block>>(0, 1);
}

/// The caller's tile of `tile_size` threads (a power of two, at most 32) of a block or a
/// tile; the last tile of a block may have fewer threads. Other sizes trap, as on a GPU.
inline thread_group tiled_partition(const thread_group& parent, unsigned tile_size) {
  if (tile_size == 0 || tile_size > 32 || (tile_size & (tile_size - 1)) != 0) __trap();
  const unsigned rank = static_cast<unsigned>(parent.thread_rank()), count = static_cast<unsigned>(parent.size());
  unsigned mask = 0;
  bool tiled = true;
  if (parent.kind_ == thread_group::kind::lanes && !parent.tiled_) {  // coalesced threads: tiles of their ranks
    const unsigned first = rank / tile_size * tile_size;
    for (unsigned r = first; r < first + tile_size && r < count; ++r)
      mask |= 1u << hostcuda::cg_detail::lane_of_rank(parent.mask_, r);
    tiled = false;
  } else {
    const unsigned first = rank & ~(tile_size - 1);
    const unsigned length = count - first < tile_size ? count - first : tile_size;
    mask = (length == 32 ? ~0u : (1u << length) - 1) << (hostcuda::cg_detail::lane() & ~(tile_size - 1));
  }
  thread_group g(thread_group::kind::lanes, static_cast<unsigned>(__builtin_popcount(mask)), mask);
  g.tiled_ = tiled;
  g.meta_rank_ = rank / tile_size;
  g.meta_size_ = (count + tile_size - 1) / tile_size;
  return g;
}

/// The caller's tile of `tile_size` ranks of coalesced threads.
inline coalesced_group tiled_partition(const coalesced_group& parent, unsigned tile_size) {
  return coalesced_group(tiled_partition(static_cast<const thread_group&>(parent), tile_size));
}

/// Free forms of the groups' members.
template <class Group>
void sync(const Group& g) {
  g.sync();
}
template <class Group>
auto thread_rank(const Group& g) {
  return g.thread_rank();
}
template <class Group>
auto group_size(const Group& g) {
  return g.num_threads();
}

}  // namespace cooperative_groups
