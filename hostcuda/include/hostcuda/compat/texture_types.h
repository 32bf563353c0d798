// SPDX-License-Identifier: Apache-2.0
#pragma once
/// CUDA header name: the texture object types.

#define __TEXTURE_TYPES_H__

#include "driver_types.h"
#include <hostcuda/runtime.hpp>
