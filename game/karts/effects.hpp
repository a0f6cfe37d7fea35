// game/karts/effects.hpp: the effects plugin: particles, sparks, tyre marks and projectiles.
#pragma once

#include "engine/app/app.hpp"

namespace gw::game {

/// EffectsPlugin: the effects' set-up function and systems, then the effects pass; they come with
/// the effects rendering, until then it adds nothing.
void effects_plugin(engine::App& app);

}  // namespace gw::game
