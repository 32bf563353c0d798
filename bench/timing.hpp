// SPDX-License-Identifier: Apache-2.0
#pragma once
// Timing shared by the benchmarks: wall time on a monotonic clock, and the median of a
// set of rounds (robust to the slow spells of a shared machine).

#include <algorithm>
#include <chrono>
#include <vector>

namespace bench {

/// Wall time of one call of `fn`, in milliseconds.
template <class F>
double milliseconds(F&& fn) {
  const auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

/// The median of `v` (the upper one of an even count).
inline double median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

}  // namespace bench
