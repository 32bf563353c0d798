// SPDX-License-Identifier: Apache-2.0
#pragma once
/// \file
/// The geometry module carries the library constants only.

#include <ruduravu3/vorcu_constants.hpp>
