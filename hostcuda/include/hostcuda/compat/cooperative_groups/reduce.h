// SPDX-License-Identifier: Apache-2.0
#pragma once
/// CUDA header name: cooperative_groups::reduce and its operators.

#define _COOPERATIVE_GROUPS_REDUCE_H

#include "../cooperative_groups.h"
