#include <ruduravu3/vorcu_comp64.hpp>
