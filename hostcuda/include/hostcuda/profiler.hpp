// SPDX-License-Identifier: Apache-2.0
#pragma once
/// Host backend: the profiler's start and stop. No profiler collects anything here, so
/// both succeed and do nothing.

#include <hostcuda/errors.hpp>

extern "C" {
/// cudaSuccess; no effect.
cudaError_t cudaProfilerStart();
/// cudaSuccess; no effect.
cudaError_t cudaProfilerStop();
}
