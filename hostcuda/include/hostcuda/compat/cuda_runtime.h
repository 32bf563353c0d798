// SPDX-License-Identifier: Apache-2.0
#pragma once
/// CUDA header name: the runtime, so that a program written for it (`#include
/// <cuda_runtime.h>`) compiles unchanged with the host compiler. Only users of the
/// host-backend package have this directory on their include path. As the toolkit's
/// header does, it brings in the C library headers that CUDA sources use without an
/// include of their own (malloc, memcpy, NULL, the math functions, clock, INT_MAX).

#define __CUDA_RUNTIME_H__

#include <limits.h>
#include <math.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#ifndef __cplusplus
#include <hostcuda/runtime_c.h>  // a C file: the runtime's C calls
#else
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include "builtin_types.h"
#include "cuda_runtime_api.h"
#include "host_defines.h"
#include "vector_functions.h"
#include "device_functions.h"
#include "device_launch_parameters.h"
#include <hostcuda/runtime.hpp>
#endif
