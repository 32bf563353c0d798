// SPDX-License-Identifier: Apache-2.0
#pragma once
/// CUDA header name: the surface object types.

#define __SURFACE_TYPES_H__

#include "driver_types.h"
#include <hostcuda/runtime.hpp>
