// SPDX-License-Identifier: Apache-2.0
// The profiler's start and stop: no profiler runs, so there is nothing to start or stop.

#include <hostcuda/profiler.hpp>

cudaError_t cudaProfilerStart() { return cudaSuccess; }
cudaError_t cudaProfilerStop() { return cudaSuccess; }
