#include <ruduravu3/cuvec2f.hpp>
