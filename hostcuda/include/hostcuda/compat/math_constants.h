// SPDX-License-Identifier: Apache-2.0
#pragma once
/// CUDA header name: the CUDART_* math constants.

#define __MATH_CONSTANTS_H__

#include <hostcuda/host_compiler_only.hpp>
#include <hostcuda/math_constants.hpp>
