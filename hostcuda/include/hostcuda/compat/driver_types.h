// SPDX-License-Identifier: Apache-2.0
#pragma once
/// CUDA header name: the runtime's types (errors, streams, events, memory kinds, device properties).

#define __DRIVER_TYPES_H__

#include <hostcuda/runtime.hpp>
