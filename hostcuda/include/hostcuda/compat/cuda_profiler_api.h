// SPDX-License-Identifier: Apache-2.0
#pragma once
/// CUDA header name: cudaProfilerStart and cudaProfilerStop.

#define __CUDA_PROFILER_API_H__

#include "builtin_types.h"
#include <hostcuda/runtime.hpp>
