// SPDX-License-Identifier: Apache-2.0
#pragma once
/// Host backend: the clocks of device code and __nanosleep. clock() is the C library's
/// (processor time, in CLOCKS_PER_SEC units), which device code names alike; clock64()
/// counts nanoseconds of a steady clock. Both are monotone for a thread: a block never
/// leaves its worker.

#include <chrono>
#include <ctime>
#include <thread>

/// A counter that grows with time: nanoseconds of the host's steady clock.
inline long long clock64() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

/// Suspends the calling thread for about `ns` nanoseconds, at most a millisecond as on
/// a GPU. The worker waits with it: its block's other threads are not run meanwhile.
inline void __nanosleep(unsigned int ns) {
  std::this_thread::sleep_for(std::chrono::nanoseconds(ns < 1000000u ? ns : 1000000u));
}
