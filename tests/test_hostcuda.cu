// The host backend's contract: placeholder, filled in below.
#include <gtest/gtest.h>
#include <ruduravu3/ruduravu3.hpp>
#include <hostcuda/control.hpp>
TEST(HostBackend, Placeholder) {}
