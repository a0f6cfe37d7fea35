// game/karts/fxscene.hpp: the effect geometry of one frame, per view: sprites, lines, kart-effect
// polygons, the game's effect records and ground decals, which the effect builders fill and the
// primitive builder turns into effect primitives.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "karts/effects.hpp"
#include "karts/kartfx.hpp"
#include "scene/parts.hpp"

namespace gw::game {

/// A line of the effect scene: ends in world units x 32, colours 0-255.
struct FxLine {
  I32x3 start{};
  I32x3 end{};
  std::array<std::uint8_t, 3> start_rgb{};
  std::array<std::uint8_t, 3> end_rgb{};
  bool operator==(const FxLine&) const = default;
};

/// One of the game's 52-byte effect records, exactly as it lies in the game's memory.
struct FxQuad {
  std::array<std::uint8_t, 52> bytes{};
  bool operator==(const FxQuad&) const = default;
};

/// The effect geometry of one view; player 2's view hangs off player 1's.
struct FxScene {
  std::vector<Billboard> sprites;
  std::vector<FxLine> lines;
  std::vector<KartFxPoly> kart_polys;
  std::vector<FxQuad> quads;
  std::vector<ShadowRec> decals;
  std::unique_ptr<FxScene> second_view;  ///< never set on the second view itself
  I32x3 eye{};                           ///< the view camera, world units x 32
  /// Set once the course lights have had their turn at this scene: they go only into a scene
  /// built in the same frame, so a scene kept over several frames never holds a light twice. A
  /// builder starts every frame's scene fresh (this flag clear).
  bool lights_done = false;
};

}  // namespace gw::game
