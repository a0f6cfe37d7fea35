// game/scene/parts.hpp: the course objects' parts.
#pragma once

#include "engine/app/app.hpp"

namespace gw::game {

/// PartsPlugin: the parts system; it comes with the course scene, until then it adds nothing.
void parts_plugin(engine::App& app);

}  // namespace gw::game
