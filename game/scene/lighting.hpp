// game/scene/lighting.hpp: the course's lighting and sky colours.
#pragma once

#include "engine/app/app.hpp"

namespace gw::game {

/// The lighting plugin: the course lighting comes with the course scene; until then it adds
/// nothing.
void lighting_plugin(engine::App& app);

}  // namespace gw::game
