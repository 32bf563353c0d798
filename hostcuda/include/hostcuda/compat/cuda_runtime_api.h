// SPDX-License-Identifier: Apache-2.0
#pragma once
/// CUDA header name: the runtime's C API, from the host backend's runtime.

#define __CUDA_RUNTIME_API_H__

#ifndef __cplusplus
#include <hostcuda/runtime_c.h>  // a C file: the runtime's C calls
#else
#include "host_defines.h"
#include "builtin_types.h"
#include "cuda_device_runtime_api.h"
#include <hostcuda/runtime.hpp>
#endif
