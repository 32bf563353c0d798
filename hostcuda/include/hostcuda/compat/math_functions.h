// SPDX-License-Identifier: Apache-2.0
#pragma once
/// CUDA header name: the math functions of host and device code (the C library's and the device-side ones).

#define __MATH_FUNCTIONS_H__

#include <math.h>
#include <stdlib.h>
#include <cmath>
#include <cstdlib>
#include <hostcuda/runtime.hpp>
