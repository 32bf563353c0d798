// SPDX-License-Identifier: Apache-2.0
#pragma once
// Test support: captures what a call prints on standard output or error, and skips tests that
// need a device when the runtime has none (the cuda backend on a machine without a GPU).

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <ruduravu3/vorcu_runtime.hpp>

namespace test_support {

/// Runs `fn` and returns everything it wrote to file descriptor `fd`.
template <class F>
std::string capture_fd(int fd_to_capture, F&& fn) {
  std::fflush(nullptr);
  char path[] = "/tmp/ruduravu3_output_XXXXXX";
  int fd = mkstemp(path);
  int saved = dup(fd_to_capture);
  dup2(fd, fd_to_capture);
  fn();
  std::fflush(nullptr);
  dup2(saved, fd_to_capture);
  close(saved);
  std::string out;
  if (FILE* f = std::fopen(path, "rb")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    std::fclose(f);
  }
  close(fd);
  unlink(path);
  return out;
}

/// Runs `fn` and returns everything it wrote to standard output (file descriptor 1).
template <class F>
std::string capture_stdout(F&& fn) {
  return capture_fd(1, fn);
}

/// Runs `fn` and returns everything it wrote to standard error (file descriptor 2).
template <class F>
std::string capture_stderr(F&& fn) {
  return capture_fd(2, fn);
}

/// Splits captured output into lines (without their newlines).
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

/// True when the runtime reports at least one usable device.
inline bool have_device() {
  int n = 0;
  bool ok = cudaGetDeviceCount(&n) == cudaSuccess && n > 0;
  cudaGetLastError();
  return ok;
}

}  // namespace test_support

/// Skips the current test, with a message, when no device is present.
#define REQUIRE_DEVICE()                                                      \
  do {                                                                        \
    if (!::test_support::have_device()) GTEST_SKIP() << "no CUDA device present"; \
  } while (0)
