// SPDX-License-Identifier: Apache-2.0
#pragma once
/// CUDA header name: every built-in type of the runtime (it defines no guard of its own).

#include "device_types.h"
#include "driver_types.h"
#include "surface_types.h"
#include "texture_types.h"
#include "vector_types.h"
