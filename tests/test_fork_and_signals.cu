// SPDX-License-Identifier: Apache-2.0
// The host backend in a process that forks or installs its own fault handlers: a child
// forked after the runtime was used gets cudaErrorInitializationError from every call at
// once (as a CUDA process's child does), exec is unaffected, and a SIGSEGV handler the
// program installs at any time, with signal or sigaction, gets the faults outside kernels
// while kernels' faults still end their launch with cudaErrorIllegalAddress.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <hostcuda/control.hpp>
#include <ruduravu3/ruduravu3.hpp>

VORCU_KERNEL void fill_kf(float* p, long long n) {
  const long long i = blockIdx.x * static_cast<long long>(blockDim.x) + threadIdx.x;
  if (i < n) p[i] = 2.0f;
}

namespace {

// Each test body runs in a death-test process of its own, started afresh, so that what
// the process did before (a launch, a fork) is what the case says.
class ProcessEvents : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

void say(const char* text) { (void)!write(2, text, std::char_traits<char>::length(text)); }

// Waits up to `seconds` for `child`; its exit status, or -1 when it was killed or hangs.
int wait_for_child(pid_t child, int seconds) {
  for (int tick = 0; tick < seconds * 100; ++tick) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    usleep(10000);
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return -1;
}

// Ends a forked child through exit(), so that its exit handlers run (memcheck's among
// them), except under AddressSanitizer, whose leak check would count the records of the
// parent's other threads, absent in the child, as leaks.
[[noreturn]] void end_child(int status) {
  if (hostcuda::traps_kernel_faults()) std::exit(status);
  std::fflush(nullptr);
  _exit(status);
}

float* launched_buffer() {
  float* d = nullptr;
  if (cudaMalloc(&d, 256 * sizeof(float)) != cudaSuccess) _exit(20);
  dudezoz::vorcu_launch(fill_kf, 4, 64, d, 256LL);
  if (cudaGetLastError() != cudaSuccess) _exit(21);
  return d;
}

// In a child forked after launches: every call returns cudaErrorInitializationError at
// once; the child exits normally (in memcheck mode the parent's live allocations are
// not its leaks). Exit status: 0, or 1 + the number of the first call that failed.
[[noreturn]] void check_calls_in_child(float* d) {
  alarm(10);  // a call that hangs ends the child
  float h[4] = {};
  cudaStream_t stream = nullptr;
  cudaEvent_t event = nullptr;
  void* p = nullptr;
  int n = 0;
  const std::vector<std::pair<const char*, std::function<cudaError_t()>>> calls = {
      {"cudaMalloc", [&] { return cudaMalloc(&p, 64); }},
      {"cudaMemcpy", [&] { return cudaMemcpy(h, d, sizeof h, cudaMemcpyDeviceToHost); }},
      {"cudaMemset", [&] { return cudaMemset(d, 0, 64); }},
      {"a launch", [&] {
         dudezoz::vorcu_launch(fill_kf, 4, 64, d, 256LL);
         return cudaGetLastError();
       }},
      {"cudaDeviceSynchronize", [] { return cudaDeviceSynchronize(); }},
      {"cudaGetDeviceCount", [&] { return cudaGetDeviceCount(&n); }},
      {"cudaSetDevice", [] { return cudaSetDevice(0); }},
      {"cudaGetDevice", [&] { return cudaGetDevice(&n); }},
      {"cudaStreamCreate", [&] { return cudaStreamCreate(&stream); }},
      {"cudaEventCreate", [&] { return cudaEventCreate(&event); }},
      {"cudaFree", [&] { return cudaFree(d); }},
      {"cudaDeviceReset", [] { return cudaDeviceReset(); }},
      {"cudaGetLastError", [] { return cudaGetLastError(); }},
  };
  for (std::size_t k = 0; k < calls.size(); ++k) {
    const cudaError_t e = calls[k].second();
    if (e != cudaErrorInitializationError) {
      std::fprintf(stderr, "in the child, %s returned %s\n", calls[k].first, cudaGetErrorName(e));
      end_child(static_cast<int>(1 + k));
    }
  }
  end_child(0);
}

TEST_F(ProcessEvents, AChildForkedAfterLaunchesGetsInitializationErrorsAtOnce) {
  EXPECT_EXIT(
      {
        float* d = launched_buffer();
        const pid_t child = fork();
        if (child == 0) check_calls_in_child(d);
        const int status = wait_for_child(child, 20);
        if (status != 0) {
          std::fprintf(stderr, "the child ended with %d\n", status);
          std::exit(1);
        }
        // The parent goes on as before.
        dudezoz::vorcu_launch(fill_kf, 4, 64, d, 256LL);
        float h[256];
        if (cudaMemcpy(h, d, sizeof h, cudaMemcpyDeviceToHost) != cudaSuccess || h[255] != 2.0f) std::exit(2);
        cudaFree(d);
        say("parent fine\n");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "parent fine");
}

TEST_F(ProcessEvents, ForkAndExecAfterLaunchesRunTheNewProgram) {
  EXPECT_EXIT(
      {
        float* d = launched_buffer();
        const pid_t child = fork();
        if (child == 0) {
          execl("/bin/sh", "sh", "-c", "exit 7", static_cast<char*>(nullptr));
          _exit(99);
        }
        const int status = wait_for_child(child, 20);
        cudaFree(d);
        std::exit(status == 7 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ProcessEvents, AChildForkedBeforeAnyRuntimeUseHasAWorkingRuntime) {
  EXPECT_EXIT(
      {
        const pid_t child = fork();
        if (child == 0) {
          alarm(10);
          float* d = launched_buffer();
          float h[256];
          const bool copied = cudaMemcpy(h, d, sizeof h, cudaMemcpyDeviceToHost) == cudaSuccess && h[0] == 2.0f;
          end_child(copied && cudaFree(d) == cudaSuccess ? 0 : 1);
        }
        std::exit(wait_for_child(child, 20) == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The program's handlers: each says which it is and ends the process with its own status.
void plain_handler(int) {
  say("the program's handler\n");
  _exit(42);
}
void info_handler(int, siginfo_t* info, void*) {
  say(info->si_addr == nullptr ? "the program's handler\n" : "the program's handler, wrong address\n");
  _exit(43);
}

enum class installer { signal_call, sigaction_call };
struct handler_case {
  const char* name;
  installer how;
  bool after_first_launch;
  int exit_status;
};

class LateHandlers : public ProcessEvents, public ::testing::WithParamInterface<handler_case> {};

void install(installer how) {
  if (how == installer::signal_call) {
    signal(SIGSEGV, plain_handler);
    return;
  }
  struct sigaction action {};
  action.sa_sigaction = info_handler;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, nullptr);
}

// The program reads back the handler it installed, whichever way it installed it.
bool reads_back(installer how) {
  struct sigaction current {};
  sigaction(SIGSEGV, nullptr, &current);
  return how == installer::signal_call ? current.sa_handler == plain_handler
                                       : (current.sa_flags & SA_SIGINFO) && current.sa_sigaction == info_handler;
}

// A kernel's fault (storing through a null pointer) ends its launch with the sticky
// error whenever the handler was installed; a fault on the host then reaches the handler.
TEST_P(LateHandlers, KernelFaultsStayTrappedAndHostFaultsReachTheProgram) {
  if (!hostcuda::traps_kernel_faults()) GTEST_SKIP() << "AddressSanitizer owns memory faults in this build";
  const handler_case c = GetParam();
  EXPECT_EXIT(
      {
        if (!c.after_first_launch) install(c.how);
        float* d = launched_buffer();
        if (c.after_first_launch) install(c.how);
        if (!reads_back(c.how)) std::exit(6);
        dudezoz::vorcu_launch(fill_kf, 4, 64, static_cast<float*>(nullptr), 256LL);
        if (cudaGetLastError() != cudaErrorIllegalAddress) std::exit(3);
        hostcuda::take_memcheck_findings();
        if (cudaDeviceReset() != cudaSuccess) std::exit(4);
        d = launched_buffer();  // the device works again after its reset
        cudaFree(d);
        say("kernel fault trapped\n");
        volatile int* volatile nowhere = nullptr;  // hidden from the compiler, which would trap on a null store
        *nowhere = 1;
        std::exit(5);
      },
      ::testing::ExitedWithCode(c.exit_status), "kernel fault trapped\nthe program's handler\n");
}

INSTANTIATE_TEST_SUITE_P(Installed, LateHandlers,
                         ::testing::Values(handler_case{"SignalBeforeTheFirstLaunch", installer::signal_call, false, 42},
                                           handler_case{"SignalAfterTheFirstLaunch", installer::signal_call, true, 42},
                                           handler_case{"SigactionBeforeTheFirstLaunch", installer::sigaction_call,
                                                        false, 43},
                                           handler_case{"SigactionAfterTheFirstLaunch", installer::sigaction_call,
                                                        true, 43}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
