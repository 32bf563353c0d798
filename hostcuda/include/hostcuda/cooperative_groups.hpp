// SPDX-License-Identifier: Apache-2.0
#pragma once
/// Host backend: cooperative groups (thread blocks, tiles, grids and their collectives),
/// one concept per header under cooperative_groups/.

#include <hostcuda/cooperative_groups/groups.hpp>
#include <hostcuda/cooperative_groups/collectives.hpp>
#include <hostcuda/cooperative_groups/grid.hpp>
#include <hostcuda/cooperative_groups/memcpy_async.hpp>
