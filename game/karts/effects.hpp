// game/karts/effects.hpp: the effects plugin: particles, sparks, tyre marks and projectiles.
#pragma once

#include <cstdint>

#include "engine/app/app.hpp"

namespace gw::game {

/// The karts the effects draw as far-kart sprites, per view (player 1's, player 2's): bit k for
/// kart k (the low three bits of its kart index). Their rigs are left out of that view. With one
/// view both bytes hold the same mask.
struct FxViewMask {
  std::uint8_t view1 = 0;
  std::uint8_t view2 = 0;
  bool operator==(const FxViewMask&) const = default;
};

/// EffectsPlugin: the effects' set-up function and systems, then the effects pass; they come with
/// the effects rendering, until then it adds nothing.
void effects_plugin(engine::App& app);

}  // namespace gw::game
