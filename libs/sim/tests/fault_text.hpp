// libs/sim/tests/fault_text.hpp: the text of the tick fault a call raises, for tests that
// compare whole fault texts.
#pragma once

#include <string>
#include <utility>

#include "base/fault.hpp"

namespace gw::sim {

/// The fault's text, or "no fault" when the call returns.
template <typename F>
std::string fault_text(F&& f) {
  try {
    std::forward<F>(f)();
  } catch (const base::TickFault& e) {
    return e.text;
  }
  return "no fault";
}

}  // namespace gw::sim
