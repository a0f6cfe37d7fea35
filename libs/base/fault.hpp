// libs/base/fault.hpp: the two ways the program stops on a broken invariant. Inside a simulation
// tick a TickFault is thrown and the guarded step rolls the tick back; anywhere else fatal()
// hands the message to the crash hook, which writes the report and ends the process with 101.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace gw::base {

/// A fatal error of the current simulation tick; `text` is the exact message reported.
struct TickFault {
  std::string text;
};

[[noreturn]] inline void tick_fault(std::string text) { throw TickFault{std::move(text)}; }

/// The process's fatal-error hook: receives the message and where it was raised; must not return.
using FatalHook = void (*)(std::string_view text, const std::source_location& where);

/// Installs the hook (the shell's crash report); returns the previous one.
FatalHook set_fatal_hook(FatalHook hook);

/// Ends the program through the installed hook. Without one: prints "fatal: <text>" to the
/// standard error stream and exits with code 101.
[[noreturn]] void fatal(std::string_view text,
                        const std::source_location& where = std::source_location::current());

/// The process exit code of every fatal error.
inline constexpr int FATAL_EXIT_CODE = 101;

}  // namespace gw::base
