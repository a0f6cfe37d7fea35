// game/hud/hud.cpp: the HUD plugin.
#include "hud/hud.hpp"

namespace gw::game {

void hud_plugin(engine::App&) {}

}  // namespace gw::game
