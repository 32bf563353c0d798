#include <ruduravu3/vorcuarray.hpp>
