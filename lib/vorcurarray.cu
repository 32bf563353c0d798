#include <ruduravu3/vorcurarray.hpp>
