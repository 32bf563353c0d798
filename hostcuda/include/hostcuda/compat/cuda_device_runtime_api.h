// SPDX-License-Identifier: Apache-2.0
#pragma once
/// CUDA header name: the runtime calls available to device code.

#define __CUDA_DEVICE_RUNTIME_API_H__

#include <hostcuda/runtime.hpp>
