// game/karts/eyes.hpp: the eye masks: karts' eye variants on their own render layers.
#pragma once

#include "engine/app/app.hpp"

namespace gw::game {

/// EyesPlugin: the eyes system of the post-update stage; it comes with the kart rendering, until
/// then it adds nothing.
void eyes_plugin(engine::App& app);

}  // namespace gw::game
