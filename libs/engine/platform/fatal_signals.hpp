// libs/engine/platform/fatal_signals.hpp: turns the fatal signals (SIGSEGV, SIGABRT, SIGFPE,
// SIGILL, SIGBUS) into the program's crash report and exit code 101.
#pragma once

#include <string>
#include <string_view>

namespace gw::engine {

/// Called on the failing thread with the signal's description; writes the report. The process
/// ends with exit code 101 when it returns.
using FatalSignalReport = void (*)(std::string_view message);

/// Installs the handlers for the process (and an alternate signal stack for the calling thread,
/// so that a stack overflow there is reported too). A second fault on the reporting thread while
/// it reports ends the process at once with 101; faults on other threads wait for the report.
/// A null `report` prints "fatal: {message}" on the standard error stream instead.
void install_fatal_signal_handlers(FatalSignalReport report);

/// "fatal signal SIGSEGV (invalid memory access)" and so on; for other numbers
/// "fatal signal {number}".
std::string fatal_signal_text(int signal_number);

}  // namespace gw::engine
