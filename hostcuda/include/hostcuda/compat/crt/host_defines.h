// SPDX-License-Identifier: Apache-2.0
#pragma once
/// CUDA header name: the function and variable qualifiers (__host__, __device__, __global__, ...).

#define __HOST_DEFINES_H__

#include <hostcuda/host_compiler_only.hpp>
#include <hostcuda/qualifiers.hpp>
