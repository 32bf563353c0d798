// SPDX-License-Identifier: Apache-2.0
#pragma once
// Test support for host-backend tests: fixtures whose tests each start and end on a freshly
// reset runtime, and a scope that runs a test in memcheck mode or out of it.

#include <gtest/gtest.h>

#include <hostcuda/control.hpp>

namespace test_support {

/// A fixture base whose every test starts and ends with hostcuda::reset().
template <class Base = ::testing::Test>
class fresh_runtime : public Base {
 protected:
  void SetUp() override { hostcuda::reset(); }
  void TearDown() override { hostcuda::reset(); }
};

/// Runs the rest of a test after a reset with memcheck mode `on`; at its end resets again,
/// restores the process's mode and takes the findings the test caused on purpose, so that
/// they set no exit status.
class memcheck_mode {
 public:
  explicit memcheck_mode(bool on) : was_on_(hostcuda::memcheck()) {
    hostcuda::reset();
    hostcuda::set_memcheck(on);
  }
  ~memcheck_mode() {
    hostcuda::reset();
    hostcuda::set_memcheck(was_on_);
    hostcuda::take_memcheck_findings();
  }
  memcheck_mode(const memcheck_mode&) = delete;
  memcheck_mode& operator=(const memcheck_mode&) = delete;

 private:
  bool was_on_;
};

}  // namespace test_support
