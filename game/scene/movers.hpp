// game/scene/movers.hpp: the course's moving objects.
#pragma once

#include "engine/app/app.hpp"

namespace gw::game {

/// MoversPlugin: the movers' set-up function and systems; they come with the course scene, until
/// then it adds nothing.
void movers_plugin(engine::App& app);

}  // namespace gw::game
