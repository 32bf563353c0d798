#include <ruduravu3/vorcumath.hpp>
