// SPDX-License-Identifier: Apache-2.0
#pragma once
/// CUDA header name: cudaCreateChannelDesc for CUDA arrays and textures.

#define __CHANNEL_DESCRIPTOR_H__

#include "cuda_runtime_api.h"
