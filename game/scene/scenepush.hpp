// game/scene/scenepush.hpp: the scenery material with its depth push and far cuts.
#pragma once

#include "engine/app/app.hpp"

namespace gw::game {

/// ScenePushPlugin: the material type and the far-cut switch; they come with the course scene,
/// until then it adds nothing.
void scenepush_plugin(engine::App& app);

}  // namespace gw::game
