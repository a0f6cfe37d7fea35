// libs/base/fault.cpp: the fatal-error hook.
#include "base/fault.hpp"

#include <atomic>
#include <cstdlib>
#include <fmt/format.h>

namespace gw::base {
namespace {

// Keeps the process-wide fatal hook in an atomic pointer, so that threads can install and raise at
// the same time.
std::atomic<FatalHook> g_hook{nullptr};

}  // namespace

FatalHook set_fatal_hook(FatalHook hook) { return g_hook.exchange(hook); }

void fatal(std::string_view text, const std::source_location& where) {
  if (const FatalHook hook = g_hook.load()) hook(text, where);
  fmt::print(stderr, "fatal: {}\n", text);
  std::fflush(stderr);
  // Runs no atexit handlers or static destructors, and may leave streams unflushed, hence the
  // explicit flush.
  std::_Exit(FATAL_EXIT_CODE);
}

}  // namespace gw::base
