// SPDX-License-Identifier: Apache-2.0
// Compiled by CTest once per case, and expected to fail with the case's message: element
// types the library does not provide are refused at compile time, not at link time.
#include <ruduravu3/ruduravu3.hpp>

int main() {
#if REJECTED_CASE == 1
  dudezoz::cuarray<char> a;
#elif REJECTED_CASE == 2
  dudezoz::curarray<long> q;
#else
  dudezoz::dbuff_sum(static_cast<long*>(nullptr), 1);
#endif
}
