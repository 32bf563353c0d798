#include <ruduravu3/cuvec3f.hpp>
