// SPDX-License-Identifier: Apache-2.0
#pragma once
/// CUDA header name: the built-in vector types and dim3.

#define __VECTOR_TYPES_H__

#include <hostcuda/runtime.hpp>
