#include <ruduravu3/vorcu_comp128.hpp>
