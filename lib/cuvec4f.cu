#include <ruduravu3/cuvec4f.hpp>
