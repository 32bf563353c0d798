// SPDX-License-Identifier: Apache-2.0
#pragma once
/// Host backend: the CUDA runtime operations, implemented in host memory with kernels
/// run on CPU threads. It is included through <ruduravu3/vorcu_runtime.hpp>; user code
/// never needs to include it directly. One header per concept:

#include <hostcuda/host_compiler_only.hpp>
#include <hostcuda/qualifiers.hpp>
#include <hostcuda/errors.hpp>
#include <hostcuda/vector_types.hpp>
#include <hostcuda/vector_functions.hpp>
#include <hostcuda/memory.hpp>
#include <hostcuda/devices.hpp>
#include <hostcuda/streams.hpp>
#include <hostcuda/events.hpp>
#include <hostcuda/launch.hpp>
#include <hostcuda/kernel_table.hpp>
#include <hostcuda/cooperative_launch.hpp>
#include <hostcuda/occupancy.hpp>
#include <hostcuda/grid_stride.hpp>
#include <hostcuda/device_builtins.hpp>
#include <hostcuda/atomics.hpp>
#include <hostcuda/intrinsics.hpp>
#include <hostcuda/symbols.hpp>
#include <hostcuda/pitched_memory.hpp>
#include <hostcuda/function_attributes.hpp>
#include <hostcuda/ipc.hpp>
#include <hostcuda/graphics_interop.hpp>
#include <hostcuda/profiler.hpp>
#include <hostcuda/shared_memory.hpp>
#include <hostcuda/triple_chevron.hpp>
#include <hostcuda/arrays.hpp>
#include <hostcuda/textures.hpp>
#include <hostcuda/surfaces.hpp>
// Last: it turns kernels' malloc(...) and free(...) into the device heap's.
#include <hostcuda/device_heap.hpp>
