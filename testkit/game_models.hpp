// testkit/game_models.hpp: the racers' models as the test game's disc holds them: each part at
// the title models' part position, with polygons large enough to be seen behind a chase camera.
#pragma once

#include <cstddef>
#include <cstdint>

#include "testkit/bytes.hpp"

namespace gw::testkit {

/// Half the width of a part's polygons, in model units.
inline constexpr std::int16_t GAME_RACER_HALF_SIZE = 96;

/// Model `id` with `parts` parts: a flat square and an upright one crossing it, in one colour
/// per part.
Bytes game_racer_model(std::uint8_t id, std::size_t parts);

}  // namespace gw::testkit
