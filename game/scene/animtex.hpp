// game/scene/animtex.hpp: the course's texture animation.
#pragma once

#include "engine/app/app.hpp"

namespace gw::game {

/// AnimTexPlugin: the animation tables' set-up function and systems; they come with the course
/// scene, until then it adds nothing.
void animtex_plugin(engine::App& app);

}  // namespace gw::game
