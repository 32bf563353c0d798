// SPDX-License-Identifier: Apache-2.0
#pragma once
/// CUDA header name: cooperative_groups::inclusive_scan and exclusive_scan.

#define _COOPERATIVE_GROUPS_SCAN_H

#include "../cooperative_groups.h"
