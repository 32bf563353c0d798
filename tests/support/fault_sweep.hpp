// SPDX-License-Identifier: Apache-2.0
#pragma once
// Test support (host backend): sweeps one injected failure over every cudaMalloc or every
// cudaMemcpy an operation makes. Trial k arms the k-th call; the sweep ends at the first
// trial whose operation never reaches the armed call, which is found by one probe call of
// the same kind right after the operation. That last trial is the operation's clean run,
// so the number of calls is counted by running it, never written into a test.

#include <gtest/gtest.h>

#include <hostcuda/control.hpp>
#include <ruduravu3/vorcu_runtime.hpp>

namespace test_support {

enum class fault_kind { malloc, memcpy };

inline const char* name_of(fault_kind kind) { return kind == fault_kind::malloc ? "cudaMalloc" : "cudaMemcpy"; }

/// One trial's armed failure: the nth call of `kind` after arm() fails.
class fault_point {
 public:
  fault_point(fault_kind kind, int nth) : kind_(kind), nth_(nth) {}
  ~fault_point() { set(0); }
  fault_point(const fault_point&) = delete;
  fault_point& operator=(const fault_point&) = delete;

  /// Call right before the operation.
  void arm() { set(nth_); }

  /// Call right after the operation: disarms the failure and records whether the
  /// operation reached the armed call. A probe that fails instead clears its error.
  bool disarm() {
    char byte = 0;
    void* probe = nullptr;
    if (kind_ == fault_kind::malloc) {
      fired_ = cudaMalloc(&probe, 1) == cudaSuccess;
    } else {
      // Only copies are armed, so the probe's own buffer can be allocated.
      if (cudaMalloc(&probe, 1) != cudaSuccess) ADD_FAILURE() << "no memory for the copy probe";
      fired_ = cudaMemcpy(probe, &byte, 1, cudaMemcpyHostToDevice) == cudaSuccess;
    }
    set(0);
    if (!fired_) cudaGetLastError();
    cudaFree(probe);
    return fired_;
  }

  /// Whether the operation met the failure (valid after disarm()).
  bool fired() const { return fired_; }
  int nth() const { return nth_; }

 private:
  void set(int k) const {
    if (kind_ == fault_kind::malloc) {
      hostcuda::fail_nth_malloc(k);
    } else {
      hostcuda::fail_nth_memcpy(k);
    }
  }

  fault_kind kind_;
  int nth_;
  bool fired_ = false;
};

/// Runs trial(point) with the k-th call of `kind` armed, for k = 1, 2, ..., until the
/// operation no longer reaches the armed call; returns how many calls of that kind the
/// operation made. Each trial sets up its own state, calls point.arm() and
/// point.disarm() around the operation, and checks what it left behind.
template <class Trial>
int sweep_faults(fault_kind kind, Trial&& trial) {
  constexpr int limit = 100000;
  for (int k = 1; k < limit; ++k) {
    SCOPED_TRACE(::testing::Message() << "failure at " << name_of(kind) << " #" << k);
    fault_point point(kind, k);
    trial(point);
    if (!point.fired()) return k - 1;
  }
  ADD_FAILURE() << "the operation never ran without meeting the failure";
  return limit;
}

}  // namespace test_support
