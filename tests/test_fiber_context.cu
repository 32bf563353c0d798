// SPDX-License-Identifier: Apache-2.0
// The context switches under the host backend's fibers, the project's own and the
// ucontext fallback, held to the same behaviour: values live across a switch survive in
// both contexts, contexts resume in the order they are switched to, and a fiber can throw
// and catch on its own stack.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "fiber_context_ucontext.hpp"
#if defined(__x86_64__) || defined(__aarch64__)
#include "fiber_context_asm.hpp"
#endif

namespace {

template <class Context>
struct fibers {
  static constexpr std::size_t stack_bytes = 256 * 1024;
  std::vector<std::vector<char>> stacks;
  std::vector<Context> contexts;  // [0]: the test's own thread
  std::vector<int> trace;
  explicit fibers(std::size_t n) : stacks(n, std::vector<char>(stack_bytes)), contexts(n + 1) {}
  void make(std::size_t i, void (*entry)(void*)) { contexts[i + 1].make(stacks[i].data(), stack_bytes, entry, this); }
};

template <class Context>
class FiberContext : public ::testing::Test {};
using contexts = ::testing::Types<hostcuda::detail::ucontext_fiber_context
#if defined(__x86_64__) || defined(__aarch64__)
                                  ,
                                  hostcuda::detail::asm_fiber_context
#endif
                                  >;
TYPED_TEST_SUITE(FiberContext, contexts);

// Many integer and floating-point values, live across each switch, so that the compiler
// keeps them in every callee-saved register it has.
template <class Context>
__attribute__((noinline)) void churn(Context& self, Context& other, int rounds, long long* out) {
  long long a = 1, b = 2, c = 3, d = 5, e = 7, f = 11, g = 13, h = 17, i = 19, j = 23, k = 29, l = 31;
  double x = 0.5, y = 1.5, z = 2.5, w = 3.5, u = 4.5, v = 5.5, p = 6.5, q = 7.5;
  for (int r = 0; r < rounds; ++r) {
    switch_context(self, other);
    a += b, b += c, c += d, d += e, e += f, f += g, g += h, h += i, i += j, j += k, k += l, l += a;
    x += y, y += z, z += w, w += u, u += v, v += p, p += q, q += x;
  }
  *out = a ^ b ^ c ^ d ^ e ^ f ^ g ^ h ^ i ^ j ^ k ^ l ^
         static_cast<long long>(x + y + z + w + u + v + p + q);
}

long long churn_expected(int rounds) {
  long long a = 1, b = 2, c = 3, d = 5, e = 7, f = 11, g = 13, h = 17, i = 19, j = 23, k = 29, l = 31;
  double x = 0.5, y = 1.5, z = 2.5, w = 3.5, u = 4.5, v = 5.5, p = 6.5, q = 7.5;
  for (int r = 0; r < rounds; ++r) {
    a += b, b += c, c += d, d += e, e += f, f += g, g += h, h += i, i += j, j += k, k += l, l += a;
    x += y, y += z, z += w, w += u, u += v, v += p, p += q, q += x;
  }
  return a ^ b ^ c ^ d ^ e ^ f ^ g ^ h ^ i ^ j ^ k ^ l ^ static_cast<long long>(x + y + z + w + u + v + p + q);
}

constexpr int rounds = 40;

template <class Context>
long long fiber_result;

TYPED_TEST(FiberContext, ValuesLiveAcrossASwitchSurviveOnBothSides) {
  using F = fibers<TypeParam>;
  F f(1);
  f.make(0, [](void* arg) {
    F& s = *static_cast<F*>(arg);
    churn(s.contexts[1], s.contexts[0], rounds, &fiber_result<TypeParam>);
    switch_context(s.contexts[1], s.contexts[0]);  // an entry never returns
  });
  long long mine = 0;
  churn(f.contexts[0], f.contexts[1], rounds, &mine);
  switch_context(f.contexts[0], f.contexts[1]);  // the fiber's last round
  EXPECT_EQ(mine, churn_expected(rounds));
  EXPECT_EQ(fiber_result<TypeParam>, churn_expected(rounds));
}

// Three fibers in a ring, each passing on to the next, the last back to the test.
TYPED_TEST(FiberContext, ContextsResumeInTheOrderSwitchedTo) {
  using F = fibers<TypeParam>;
  F f(3);
  static F* ring;
  ring = &f;
  const auto entry = [](void*) {
    F& s = *ring;
    for (int lap = 0; lap < 3; ++lap) {
      const int me = static_cast<int>(s.trace.size() % 3) + 1;
      s.trace.push_back(me);
      switch_context(s.contexts[me], s.contexts[me == 3 ? 0 : me + 1]);
    }
    std::abort();  // the test never comes back a fourth time
  };
  for (std::size_t i = 0; i < 3; ++i) f.make(i, entry);
  for (int lap = 0; lap < 3; ++lap) switch_context(f.contexts[0], f.contexts[1]);
  EXPECT_EQ(f.trace, (std::vector<int>{1, 2, 3, 1, 2, 3, 1, 2, 3}));
}

// A fiber's own frames unwind on its stack; the C library's formatting of a double needs
// the ABI's stack alignment.
TYPED_TEST(FiberContext, AFiberThrowsAndCatchesOnItsOwnStack) {
  using F = fibers<TypeParam>;
  F f(1);
  static std::string caught;
  f.make(0, [](void* arg) {
    F& s = *static_cast<F*>(arg);
    try {
      char text[32];
      std::snprintf(text, sizeof text, "%.3f", 2.5);
      throw std::runtime_error(text);
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
    switch_context(s.contexts[1], s.contexts[0]);
    std::abort();
  });
  switch_context(f.contexts[0], f.contexts[1]);
  EXPECT_EQ(caught, "2.500");
}

}  // namespace
