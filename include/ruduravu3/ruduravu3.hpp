// SPDX-License-Identifier: Apache-2.0
#pragma once
/// \file
/// ruduravu3: the whole library with one include, the CUDA runtime operations included
/// (the real runtime under the CUDA backend, the host backend's stand-ins otherwise).

#include <ruduravu3/vorcu_runtime.hpp>
#include <ruduravu3/vorcu_constants.hpp>
#include <ruduravu3/vorcu_cudafunctions.hpp>
#include <ruduravu3/vorcugeom.hpp>
#include <ruduravu3/vorcu_random.hpp>
#include <ruduravu3/vorcumath.hpp>
#include <ruduravu3/vorcu_value_operators.hpp>
#include <ruduravu3/vorcu_comp128.hpp>
#include <ruduravu3/vorcu_comp64.hpp>
#include <ruduravu3/cuvec2f.hpp>
#include <ruduravu3/cuvec3f.hpp>
#include <ruduravu3/cuvec4f.hpp>
#include <ruduravu3/vorcuarray.hpp>
#include <ruduravu3/vorcurarray.hpp>
#include <ruduravu3/vorcuarray_dops.hpp>
