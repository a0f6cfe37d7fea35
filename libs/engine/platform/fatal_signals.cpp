// libs/engine/platform/fatal_signals.cpp: POSIX signal handlers for the crash report.
#include "engine/platform/fatal_signals.hpp"

#include <fmt/format.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>

#include "base/fault.hpp"

namespace gw::engine {
namespace {

struct SignalInfo {
  int number;
  const char* text;  // full message, built at compile time so the handler need not format
};
constexpr std::array<SignalInfo, 5> SIGNALS = {{
    {SIGSEGV, "fatal signal SIGSEGV (invalid memory access)"},
    {SIGABRT, "fatal signal SIGABRT (abort)"},
    {SIGFPE, "fatal signal SIGFPE (arithmetic error)"},
    {SIGILL, "fatal signal SIGILL (illegal instruction)"},
    {SIGBUS, "fatal signal SIGBUS (bus error)"},
}};

// The one report function and the thread that is reporting: process-wide by nature, since a
// signal handler has no other way to find them.
std::atomic<FatalSignalReport> g_report{nullptr};
std::atomic<long> g_reporting_thread{0};

void write_stderr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void on_fatal_signal(int number) {
  const long self = ::syscall(SYS_gettid);
  long expected = 0;
  if (!g_reporting_thread.compare_exchange_strong(expected, self)) {
    // The report itself faulted: end now. Another thread is reporting: wait for its exit.
    if (expected == self) ::_exit(base::FATAL_EXIT_CODE);
    for (;;) ::pause();
  }
  const char* text = "fatal signal";
  for (const SignalInfo& s : SIGNALS)
    if (s.number == number) text = s.text;
  if (const FatalSignalReport report = g_report.load()) {
    report(text);
  } else {
    write_stderr("fatal: ");
    write_stderr(text);
    write_stderr("\n");
  }
  ::_exit(base::FATAL_EXIT_CODE);
}

// Alternate stacks are kept for the life of the process: the handler may run on one at any
// moment. Held in a list here as well as by the kernel, so that leak checkers see them in use.
struct AlternateStack {
  AlternateStack* next = nullptr;
  char bytes[256 * 1024];
};
std::atomic<AlternateStack*> g_alternate_stacks{nullptr};

void install_alternate_stack() {
  auto* held = new AlternateStack;
  held->next = g_alternate_stacks.load();
  while (!g_alternate_stacks.compare_exchange_weak(held->next, held)) {
  }
  stack_t stack{};
  stack.ss_sp = held->bytes;
  stack.ss_size = sizeof held->bytes;
  stack.ss_flags = 0;
  ::sigaltstack(&stack, nullptr);
}

}  // namespace

void install_fatal_signal_handlers(FatalSignalReport report) {
  g_report.store(report);
  install_alternate_stack();
  struct sigaction action {};
  action.sa_handler = &on_fatal_signal;
  sigemptyset(&action.sa_mask);
  // SA_NODEFER lets a fault inside the report reach the handler again, which then exits with
  // 101 instead of the kernel killing the process with the signal.
  action.sa_flags = SA_ONSTACK | SA_NODEFER;
  for (const SignalInfo& s : SIGNALS) ::sigaction(s.number, &action, nullptr);
}

std::string fatal_signal_text(int signal_number) {
  for (const SignalInfo& s : SIGNALS)
    if (s.number == signal_number) return s.text;
  return fmt::format("fatal signal {}", signal_number);
}

}  // namespace gw::engine
