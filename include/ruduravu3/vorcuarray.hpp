#pragma once

#include <ruduravu3/vorcu_constants.hpp>
#include <ruduravu3/vorcu_runtime.hpp>
