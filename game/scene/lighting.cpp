// game/scene/lighting.cpp: the lighting plugin.
#include "scene/lighting.hpp"

namespace gw::game {

void lighting_plugin(engine::App&) {}

}  // namespace gw::game
