// game/karts/eyes.hpp: the eye masks: an entity tree drawn by one player's cameras only, through
// render layers only those cameras see, and the mask copied to the tree's semi-transparent parts
// for the effects pass.
#pragma once

#include <cstdint>

#include "engine/app/app.hpp"
#include "engine/app/visibility.hpp"

namespace gw::game {

/// The one layer a mesh of a tree with eye mask `mask` is drawn on: in the near world 13 for
/// player 1's eyes only, 14 for player 2's, else 0; in the far world 15, 16, else 1.
engine::RenderLayers eyes_layer(std::uint8_t mask, bool far_world);

/// Whether a mesh is in the far world: its layers meet {1, 15, 16}. A mesh without a layer set
/// is in the near world.
bool eyes_far_world(const engine::RenderLayers* layers);

/// Post-update, before the visibility check: lays out again every tree whose root's `EyeMask`
/// was added or changed (roots that are themselves `FxSemi` parts start no walk).
void eyes_update(engine::World& world);

/// EyesPlugin: `eyes_update` before the engine's visibility check.
void eyes_plugin(engine::App& app);

}  // namespace gw::game
