// libs/engine/platform/keys.hpp: our physical keys and SDL's scancodes, both ways.
#pragma once

#include <optional>

#include "engine/platform/input.hpp"

namespace gw::engine {

/// The key at an SDL scancode; none for keys the game does not use.
std::optional<Key> key_of_scancode(int scancode);
/// The SDL scancode of a key.
int scancode_of(Key key);

}  // namespace gw::engine
