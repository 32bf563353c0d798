// SPDX-License-Identifier: Apache-2.0
#pragma once
/// CUDA header name: cooperative groups.

#define _COOPERATIVE_GROUPS_H_

#include <hostcuda/runtime.hpp>
#include <hostcuda/cooperative_groups.hpp>
