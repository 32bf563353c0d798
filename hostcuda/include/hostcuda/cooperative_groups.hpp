#pragma once
/// Host backend: cooperative groups (thread blocks, tiles, grids and their collectives).

#include <hostcuda/device_builtins.hpp>

namespace cooperative_groups {}
