// game/karts/effects.cpp: the effects plugin: particles, sparks, tyre marks and projectiles.
#include "karts/effects.hpp"

namespace gw::game {

void effects_plugin(engine::App&) {}

}  // namespace gw::game
