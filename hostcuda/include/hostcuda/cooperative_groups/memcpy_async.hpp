// SPDX-License-Identifier: Apache-2.0
#pragma once
/// Host backend: cg::memcpy_async and cg::wait. The copy is done at once, by the group's
/// first thread; wait() is then the group's barrier, after which every member sees it.

#include <cstddef>
#include <cstring>

#include <hostcuda/cooperative_groups/groups.hpp>

namespace cooperative_groups {

/// Copies `bytes` bytes from `src` to `dst` for the group.
template <class Group, class T, class Size>
void memcpy_async(const Group& g, T* dst, const T* src, const Size& bytes) {
  if (g.thread_rank() == 0) std::memcpy(dst, src, static_cast<std::size_t>(bytes));
}
/// Copies the smaller of `dst_count` and `src_count` elements.
template <class Group, class T, class DstCount, class SrcCount>
void memcpy_async(const Group& g, T* dst, const DstCount& dst_count, const T* src, const SrcCount& src_count) {
  const std::size_t d = static_cast<std::size_t>(dst_count), s = static_cast<std::size_t>(src_count);
  memcpy_async(g, dst, src, (d < s ? d : s) * sizeof(T));
}

/// Waits for the group's copies (all of them, or all but the Stage latest ones).
template <class Group>
void wait(const Group& g) {
  g.sync();
}
template <unsigned Stage, class Group>
void wait_prior(const Group& g) {
  g.sync();
}

}  // namespace cooperative_groups
