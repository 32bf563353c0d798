// SPDX-License-Identifier: Apache-2.0
#pragma once
/// CUDA header name: the qualifiers, as crt/host_defines.h defines them.

#include "crt/host_defines.h"
