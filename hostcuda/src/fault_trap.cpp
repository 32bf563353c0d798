// SPDX-License-Identifier: Apache-2.0
// The memory-fault trap: one SIGSEGV/SIGBUS handler for the process, armed per thread
// only while that thread runs kernel code. An armed fault jumps back to where the code
// was started (or, on a stack of its own, into the escape its runner set); any other
// fault goes on to the disposition the process had before the trap was installed, or to
// the one the program set since through sigaction or signal, which stand in front of the
// C library's for these two signals.

#include "fault_trap.hpp"

#include <hostcuda/control.hpp>

#include <dlfcn.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "sanitizers.hpp"
#include "tail_pages.hpp"

namespace hostcuda::detail {

#if defined(HOSTCUDA_ASAN)

// AddressSanitizer installs its own fault handler and reports every fault itself.
bool run_trapped(void (*code)(void*), void* ctx, fault_record&) {
  code(ctx);
  return true;
}
void set_fault_escape(void (*)(const fault_record&, void*), void*) {}
bool fault_trap_available() { return false; }
void install_step_trap() {}

#else

namespace {

// The way back from a fault: the compiler's own jump buffer (frame and stack pointer and
// the resume address, set inline) keeps the cost of arming to a few stores per launch;
// ThreadSanitizer must see the jump to keep its shadow stack, so it gets the C library's.
#if defined(HOSTCUDA_TSAN)
using jump_buffer = sigjmp_buf;
#define HOSTCUDA_SET_RESUME(buf) sigsetjmp(buf, 0)
#define HOSTCUDA_RESUME(buf) siglongjmp(buf, 1)
#else
using jump_buffer = void* [5];
#define HOSTCUDA_SET_RESUME(buf) __builtin_setjmp(buf)
#define HOSTCUDA_RESUME(buf) __builtin_longjmp(buf, 1)
#endif

struct trap {
  jump_buffer resume;
  fault_record fault;
};

// Read by the handler, so in static TLS: no lazy allocation on first access.
#define HOSTCUDA_SIGNAL_SAFE_TLS __attribute__((tls_model("initial-exec")))
thread_local trap* armed HOSTCUDA_SIGNAL_SAFE_TLS = nullptr;
thread_local void (*escape_to)(const fault_record&, void*) HOSTCUDA_SIGNAL_SAFE_TLS = nullptr;
thread_local void* escape_arg HOSTCUDA_SIGNAL_SAFE_TLS = nullptr;

constexpr int trapped_signals[] = {SIGSEGV, SIGBUS};
struct sigaction previous[3];  // SIGSEGV, SIGBUS, SIGTRAP
std::atomic<bool> installed{false}, step_trap_installed{false};

// The C library's sigaction and signal, which the ones below stand in front of.
using sigaction_call = int (*)(int, const struct sigaction*, struct sigaction*);
using signal_call = sighandler_t (*)(int, sighandler_t);
sigaction_call system_sigaction() {
  static const auto f = reinterpret_cast<sigaction_call>(dlsym(RTLD_NEXT, "sigaction"));
  return f;
}
signal_call system_signal() {
  static const auto f = reinterpret_cast<signal_call>(dlsym(RTLD_NEXT, "signal"));
  return f;
}

// Restores the default action of `sig` in the kernel, past the trap.
void default_action(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  system_sigaction()(sig, &dfl, nullptr);
}

int slot_of(int sig) { return sig == SIGSEGV ? 0 : sig == SIGBUS ? 1 : 2; }

// The signals whose disposition the program sets through the trap once it is installed.
bool taken_over(int sig) {
  if (sig == SIGSEGV || sig == SIGBUS) return installed.load(std::memory_order_acquire);
  return sig == SIGTRAP && step_trap_installed.load(std::memory_order_acquire);
}

thread_local bool chaining HOSTCUDA_SIGNAL_SAFE_TLS = false;

// Hands a fault that is not ours to the disposition the process had before (or to the
// handler the program installed since). A handler that passes the fault back to the trap
// gets the default action, not an endless round.
void chain(int sig, siginfo_t* info, void* context) {
  const struct sigaction& old = previous[slot_of(sig)];
  const bool handler = (old.sa_flags & SA_SIGINFO) || (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN);
  if (handler && !chaining) {
    chaining = true;
    if (old.sa_flags & SA_SIGINFO) {
      old.sa_sigaction(sig, info, context);
    } else {
      old.sa_handler(sig);
    }
    chaining = false;
  } else if (handler) {
    default_action(sig);
    if (info->si_code <= 0 || sig == SIGTRAP) raise(sig);
  } else if (old.sa_handler == SIG_IGN && (info->si_code <= 0 || sig == SIGTRAP)) {
    // Sent by a process (or a trap), and ignored as before.
  } else {
    // The default action: on return the faulting instruction runs again and the
    // process ends as it would have; a signal sent by another process, or a trap (whose
    // instruction does not run again), is raised again.
    default_action(sig);
    if (info->si_code <= 0 || sig == SIGTRAP) raise(sig);
  }
}

// What the processor says of the fault: the access, and whether it gave the address.
fault_record describe(int sig, const siginfo_t* info, void* context) {
  fault_record f{sig, reinterpret_cast<std::uintptr_t>(info->si_addr), true, fault_record::unknown, false};
#if defined(__x86_64__)
  const auto& regs = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
  constexpr long stack_segment = 12, general_protection = 13, page_fault = 14;
  if (regs[REG_TRAPNO] == page_fault) f.access = (regs[REG_ERR] & 2) != 0 ? fault_record::write : fault_record::read;
  // A non-canonical address faults as a protection error, which reports no address; with
  // rsp or rbp as the base register it is a stack-segment fault instead (SIGBUS).
  if ((sig == SIGSEGV && regs[REG_TRAPNO] == general_protection) || (sig == SIGBUS && regs[REG_TRAPNO] == stack_segment))
    f.address_known = false;
#else
  (void)context;
#endif
  return f;
}

// Runs on the faulting stack once the handler has returned into it: leaves for good.
[[noreturn]] void land_in_escape() {
  escape_to(armed->fault, escape_arg);
  std::abort();  // an escape must not come back to the stack that faulted
}

// The top of the calling thread's landing stack, for an escape from a stack that has no
// room left (set by prepare_thread).
thread_local std::uintptr_t landing_stack_top HOSTCUDA_SIGNAL_SAFE_TLS = 0;

// A fault just below the stack pointer is the stack's own overflow (a guard page): no
// room is left on that stack.
bool stack_overflow(std::uintptr_t address, std::uintptr_t sp) {
  constexpr std::uintptr_t reach = 64 * 1024;
  return address < sp + 4096 && sp - address < reach;
}

// On a stack of its own the fault resumes in land_in_escape: the handler returns into
// it below the faulting frame (or, after an overflow, on the thread's landing stack),
// with the stack aligned as after a call.
bool redirect_to_escape(void* context, std::uintptr_t fault_address) {
#if defined(__x86_64__)
  auto& regs = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
  constexpr std::uintptr_t red_zone = 128;
  std::uintptr_t sp = static_cast<std::uintptr_t>(regs[REG_RSP]);
  if (stack_overflow(fault_address, sp)) {
    if (landing_stack_top == 0) return false;
    sp = landing_stack_top + red_zone;
  }
  sp = ((sp - red_zone) & ~std::uintptr_t(15)) - 8;
  *reinterpret_cast<std::uintptr_t*>(sp) = 0;  // no return address: the landing never returns
  regs[REG_RSP] = static_cast<greg_t>(sp);
  regs[REG_RIP] = reinterpret_cast<greg_t>(&land_in_escape);
  return true;
#else
  (void)context, (void)fault_address;
  return false;
#endif
}

void on_fault(int sig, siginfo_t* info, void* context) {
  trap* t = armed;
  if (sig == SIGTRAP) {  // the end of a step over a tail page's valid byte, or not ours
    if (info->si_code <= 0 || !end_tail_step(context)) chain(sig, info, context);
    return;
  }
  if (sig == SIGSEGV && info->si_code == SEGV_PKUERR && let_tail_access_through(info->si_addr, context, t != nullptr))
    return;
  if (t == nullptr || info->si_code <= 0) {  // not kernel code, or sent by a process
    chain(sig, info, context);
    return;
  }
  drop_tail_step(context);
  // A second fault, in the escape itself, jumps straight back.
  const bool first = t->fault.signal == 0;
  if (first) t->fault = describe(sig, info, context);
  if (first && escape_to != nullptr && redirect_to_escape(context, t->fault.address)) {
    t->fault.escaped = true;
    return;
  }
  armed = nullptr;
  HOSTCUDA_RESUME(t->resume);
}

// Guards `previous` against the program changing it from several threads at once.
std::mutex& disposition_lock() {
  static std::mutex lock;
  return lock;
}

struct sigaction trap_action() {
  struct sigaction action {};
  action.sa_sigaction = on_fault;
  // SA_NODEFER: leaving the handler by a jump must not leave the signal blocked.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  return action;
}

void install() {
  const struct sigaction action = trap_action();
  std::lock_guard<std::mutex> g(disposition_lock());
  for (int sig : trapped_signals) system_sigaction()(sig, &action, &previous[slot_of(sig)]);
  installed.store(true, std::memory_order_release);
}

void install_once() {
  static const bool done = (install(), true);
  (void)done;
}

// Each thread that runs kernel code gets an alternate signal stack, so that a fault
// from a stack overflow can still be handled, and a landing stack for the escape from
// an overflowed fiber. Made once per thread, off the hot path.
struct thread_stacks {
  static constexpr std::size_t size = 64 * 1024;
  void* memory = nullptr;  // [signal stack][landing stack]
  bool signal_stack_ours = false;
  thread_stacks() {
    memory = mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
      memory = nullptr;
      return;
    }
    landing_stack_top = reinterpret_cast<std::uintptr_t>(memory) + 2 * size;
    stack_t current{};
    if (sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE)) return;  // one is set
    stack_t ours{};
    ours.ss_sp = memory;
    ours.ss_size = size;
    signal_stack_ours = sigaltstack(&ours, nullptr) == 0;
  }
  ~thread_stacks() {
    if (memory == nullptr) return;
    landing_stack_top = 0;
    if (signal_stack_ours) {
      stack_t off{};
      off.ss_flags = SS_DISABLE;
      sigaltstack(&off, nullptr);
    }
    munmap(memory, 2 * size);
  }
};

thread_local bool thread_ready HOSTCUDA_SIGNAL_SAFE_TLS = false;

__attribute__((noinline, cold)) void prepare_thread() {
  install_once();
  thread_local thread_stacks stacks;
  thread_ready = true;
}

}  // namespace

bool run_trapped(void (*code)(void*), void* ctx, fault_record& fault) {
  if (!thread_ready) prepare_thread();
  trap t;
  // Restores the outer arming however this returns: normally, after a fault, or by an
  // exception from `code`; kernel code runs with memcheck's tail pages shut.
  struct arming {
    trap* outer;
    tail_pages_shut shut;
    ~arming() { armed = outer; }
  } restore{armed, {}};
  if (HOSTCUDA_SET_RESUME(t.resume) == 0) {
    armed = &t;
    code(ctx);
  }
  if (t.fault.signal == 0) return true;
  fault = t.fault;
  return false;
}

void set_fault_escape(void (*escape)(const fault_record&, void*), void* arg) {
  escape_to = escape;
  escape_arg = arg;
}


bool fault_trap_available() { return true; }

void install_step_trap() {
  install_once();
  static const bool done = [] {
    const struct sigaction action = trap_action();
    std::lock_guard<std::mutex> g(disposition_lock());
    system_sigaction()(SIGTRAP, &action, &previous[slot_of(SIGTRAP)]);
    step_trap_installed.store(true, std::memory_order_release);
    return true;
  }();
  (void)done;
}

// What the program's own sigaction and signal calls for SIGSEGV and SIGBUS (and SIGTRAP,
// once memcheck steps over tail pages) do once the trap is installed: they set and read
// the disposition the trap passes the faults outside kernels to, and leave the trap in
// place, whenever the program makes them.
int program_sigaction(int sig, const struct sigaction* action, struct sigaction* old) {
  if (!taken_over(sig)) return system_sigaction()(sig, action, old);
  std::lock_guard<std::mutex> g(disposition_lock());
  if (old != nullptr) *old = previous[slot_of(sig)];
  if (action != nullptr) previous[slot_of(sig)] = *action;
  return 0;
}

sighandler_t program_signal(int sig, sighandler_t handler) {
  if (!taken_over(sig) || handler == SIG_ERR) return system_signal()(sig, handler);
  struct sigaction action {}, old{};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;  // the C library's signal() semantics
  sigemptyset(&action.sa_mask);
  program_sigaction(sig, &action, &old);
  return old.sa_handler;  // a SA_SIGINFO handler shares its storage, as the C library's signal returns it
}

#endif

}  // namespace hostcuda::detail

#if !defined(HOSTCUDA_ASAN)
// The program's calls reach the trap's versions (the library's definitions come before
// the C library's in symbol lookup).
extern "C" int sigaction(int sig, const struct sigaction* action, struct sigaction* old) {
  return hostcuda::detail::program_sigaction(sig, action, old);
}
extern "C" sighandler_t signal(int sig, sighandler_t handler) { return hostcuda::detail::program_signal(sig, handler); }
#endif

bool hostcuda::traps_kernel_faults() { return detail::fault_trap_available(); }
