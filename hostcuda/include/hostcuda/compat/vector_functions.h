// SPDX-License-Identifier: Apache-2.0
#pragma once
/// CUDA header name: the make_<type> constructors of the built-in vector types.

#define __VECTOR_FUNCTIONS_H__

#include "vector_types.h"
#include <hostcuda/runtime.hpp>
