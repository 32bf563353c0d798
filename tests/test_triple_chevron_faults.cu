// SPDX-License-Identifier: Apache-2.0
// Host backend: a fault inside a kernel launched with `<<< >>>` ends the launch with the
// sticky cudaErrorIllegalAddress, and memcheck's report names the kernel wherever the
// launch knows its address.
#include <gtest/gtest.h>

#include <cuda_runtime.h>
#include <hostcuda/control.hpp>

#include <optional>
#include <string>

#include "support/capture.hpp"
#include "support/fresh_runtime.hpp"

// Outside the anonymous namespace: the reports find the kernels' names among the exported symbols.
__global__ void store_through(int* p) { p[threadIdx.x] = 1; }

template <class T>
__global__ void store_through_template(T* p) { p[threadIdx.x] = 1; }

namespace {

struct fault_case {
  const char* name;
  void (*launch)(int*);
  const char* kernel;  // as memcheck names it; null when the launch cannot know it (a deduced template)
};

void by_name(int* p) { store_through<<<1, 4>>>(p); }
void by_pointer(int* p) {
  void (*kernels[])(int*) = {store_through};
  kernels[0]<<<1, 4>>>(p);
}
void by_explicit_template(int* p) { store_through_template<int><<<1, 4>>>(p); }
void by_deduced_template(int* p) { store_through_template<<<1, 4>>>(p); }

class ChevronFaults : public testing::TestWithParam<fault_case> {
 protected:
  void SetUp() override {
    if (!hostcuda::traps_kernel_faults()) GTEST_SKIP() << "AddressSanitizer owns memory faults in this build";
    mode_.emplace(true);
  }
  std::optional<test_support::memcheck_mode> mode_;
};

TEST_P(ChevronFaults, AreStickyAndNameTheKernel) {
  const std::string report = test_support::capture_stderr([] { GetParam().launch(nullptr); });
  EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
  EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress);
  EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress) << "the fault is sticky";
  EXPECT_EQ(hostcuda::take_memcheck_findings(), 1u);
  const std::string where = std::string("invalid write at 0 in kernel ") + (GetParam().kernel ? GetParam().kernel : "at 0 block (0,0,0)");
  EXPECT_NE(report.find(where), std::string::npos) << report;
}

INSTANTIATE_TEST_SUITE_P(
    Launches, ChevronFaults,
    testing::Values(fault_case{"name", by_name, "store_through(int*) block (0,0,0)"},
                    fault_case{"pointer", by_pointer, "store_through(int*) block (0,0,0)"},
                    fault_case{"explicit", by_explicit_template,
                               "void store_through_template<int>(int*) block (0,0,0)"},
                    fault_case{"deduced", by_deduced_template, nullptr}),
    [](const testing::TestParamInfo<fault_case>& info) { return std::string(info.param.name); });

}  // namespace
