// game/screens/title.hpp: the title screen.
#pragma once

#include "engine/app/app.hpp"

namespace gw::game {

/// TitlePlugin: the title's state, set-up function and systems; they come with the front-end
/// screens, until then it adds nothing.
void title_plugin(engine::App& app);

}  // namespace gw::game
