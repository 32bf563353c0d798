// SPDX-License-Identifier: Apache-2.0
// Host code may name its own variables like the built-in indices, as it can under nvcc:
// they are not macros. A plain C++ file, compiled by the host compiler in both backends.

#include <gtest/gtest.h>

#include <ruduravu3/vorcu_runtime.hpp>

dim3 blockDim(16, 16);  // at namespace scope

namespace user_code {
dim3 gridDim(4, 4, 2);
}  // namespace user_code

namespace {

TEST(BuiltinNames, HostVariablesMayBeNamedLikeTheBuiltInIndices) {
  dim3 threadIdx(3, 2, 1);  // at block scope
  const dim3 blockIdx = threadIdx;
  EXPECT_EQ(threadIdx.x * threadIdx.y * threadIdx.z, 6u);
  EXPECT_EQ(blockIdx.x, 3u);
  EXPECT_EQ(::blockDim.x * ::blockDim.y * ::blockDim.z, 256u);
  EXPECT_EQ(user_code::gridDim.x * user_code::gridDim.y * user_code::gridDim.z, 32u);
}

}  // namespace
