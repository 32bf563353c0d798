// SPDX-License-Identifier: Apache-2.0
#pragma once
/// CUDA header name: the device-side enumerations.

#define __DEVICE_TYPES_H__

#include <hostcuda/runtime.hpp>
