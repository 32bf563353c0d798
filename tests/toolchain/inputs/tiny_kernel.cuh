// SPDX-License-Identifier: Apache-2.0
#pragma once

__global__ void store(int* out, int value) { *out = value; }
