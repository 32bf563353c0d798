// SPDX-License-Identifier: Apache-2.0
#pragma once
/// CUDA header name: half precision, __half and __half2.

#define __CUDA_FP16_H__

#include <hostcuda/host_compiler_only.hpp>
#include <hostcuda/runtime.hpp>
#include <hostcuda/half.hpp>
