// SPDX-License-Identifier: Apache-2.0
#pragma once
/// CUDA header name: cooperative_groups::memcpy_async and wait.

#define _COOPERATIVE_GROUPS_MEMCPY_ASYNC

#include "../cooperative_groups.h"
