// game/shell/rumble.cpp: the rumble plugin.
#include "shell/rumble.hpp"

namespace gw::game {

void rumble_plugin(engine::App& app) { app.init_resource<RumbleState>(); }

}  // namespace gw::game
