#include <ruduravu3/vorcuarray_dops.hpp>
