// game/hud/hud.hpp: the HUD plugin.
#pragma once

#include "engine/app/app.hpp"

namespace gw::game {

/// HudPlugin: the HUD's resources and systems and its set-up function; they come with the HUD,
/// until then it adds nothing.
void hud_plugin(engine::App& app);

}  // namespace gw::game
