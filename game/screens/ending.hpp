// game/screens/ending.hpp: the ending: the credit lines over the ending scene.
#pragma once

#include "engine/app/app.hpp"

namespace gw::game {

/// EndingPlugin: the ending's set-up function and system; they come with the front-end screens,
/// until then it adds nothing.
void ending_plugin(engine::App& app);

}  // namespace gw::game
