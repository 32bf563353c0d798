#include <ruduravu3/vorcu_random.hpp>
