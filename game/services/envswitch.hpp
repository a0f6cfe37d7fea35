// game/services/envswitch.hpp: the program's environment switches.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "base/text.hpp"

namespace gw::game {

/// An environment variable's value when it is set and holds valid UTF-8 (an empty value counts);
/// none otherwise. A switch counts as set exactly when this gives a value.
inline std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !base::utf8_valid(v)) return std::nullopt;
  return std::string(v);
}

}  // namespace gw::game
