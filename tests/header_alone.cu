// SPDX-License-Identifier: Apache-2.0
// One public header on its own, as the first and only include of a CUDA file: the build
// names it with RUDURAVU3_HEADER (CUDA backend).
#include RUDURAVU3_HEADER
