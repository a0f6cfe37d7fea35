// testkit/game_sky.hpp: the test game's sky, a closed shell around the viewer, so that every
// direction a chase camera looks in has a colour: a pale band at the horizon darkening upward,
// and a dark ground colour below.
#pragma once

#include <array>
#include <cstdint>

#include "testkit/bytes.hpp"

namespace gw::testkit {

/// Colours of the shell's corners (r, g, b): on the horizon, overhead and straight down.
inline constexpr std::array<std::uint8_t, 3> GAME_SKY_HORIZON = {168, 184, 208};
inline constexpr std::array<std::uint8_t, 3> GAME_SKY_ZENITH = {40, 72, 168};
inline constexpr std::array<std::uint8_t, 3> GAME_SKY_NADIR = {56, 72, 48};

/// Eight sectors around the vertical axis, each with a quad from the horizon up to 45 degrees, a
/// quad from there to the zenith, and the same two below the horizon (the game's y points down).
Bytes game_sky_axe();

}  // namespace gw::testkit
