// SPDX-License-Identifier: Apache-2.0
#pragma once
/// CUDA header name: the atomic functions.

#define __DEVICE_ATOMIC_FUNCTIONS_H__

#include "cuda_runtime_api.h"
#include <hostcuda/runtime.hpp>
