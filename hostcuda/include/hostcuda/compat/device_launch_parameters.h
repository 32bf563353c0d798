// SPDX-License-Identifier: Apache-2.0
#pragma once
/// CUDA header name: threadIdx, blockIdx, blockDim, gridDim and warpSize.

#define __DEVICE_LAUNCH_PARAMETERS_H__

#include "vector_types.h"
#include <hostcuda/runtime.hpp>
