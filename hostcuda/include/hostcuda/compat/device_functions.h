// SPDX-License-Identifier: Apache-2.0
#pragma once
/// CUDA header name: the device-side functions (barriers, intrinsics).

#define __DEVICE_FUNCTIONS_H__

#include "builtin_types.h"
#include "device_types.h"
#include "host_defines.h"
#include <hostcuda/runtime.hpp>
