// SPDX-License-Identifier: Apache-2.0
#pragma once
/// CUDA header name: the driver API's types and calls.

#define __cuda_cuda_h__

#include <hostcuda/host_compiler_only.hpp>
#include <hostcuda/driver_api.hpp>
