// game/scene/scene.hpp: the course scene and its objects plugin.
#pragma once

#include "engine/app/app.hpp"

namespace gw::game {

/// ObjectsPlugin: the banner and kart shadow systems; they come with the course scene, until then
/// it adds nothing.
void objects_plugin(engine::App& app);

}  // namespace gw::game
