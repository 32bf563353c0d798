// SPDX-License-Identifier: Apache-2.0
#pragma once
// Test support: a fixture for tests that touch device memory. It skips without a device,
// starts the host backend from a clean state, and checks that device memory is released.

#include <gtest/gtest.h>

#include <cstddef>

#if defined(RUDURAVU3_HOST_BACKEND)
#include <hostcuda/control.hpp>
#endif

#include "support/capture.hpp"

namespace test_support {

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(RUDURAVU3_HOST_BACKEND)
    hostcuda::reset();  // first, so that no earlier test's machine shape decides the skip
    baseline_ = hostcuda::live_allocations();
#endif
    REQUIRE_DEVICE();
  }
  /// Expects exactly `held` device allocations beyond those at the start of the test:
  /// the test's own live buffers.
  void expect_no_leak(std::size_t held = 0) {
#if defined(RUDURAVU3_HOST_BACKEND)
    EXPECT_EQ(hostcuda::live_allocations(), baseline_ + held);
#else
    (void)held;
#endif
  }
  std::size_t baseline_ = 0;
};

}  // namespace test_support
