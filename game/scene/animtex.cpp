// game/scene/animtex.cpp: the course's texture animation.
#include "scene/animtex.hpp"

namespace gw::game {

void animtex_plugin(engine::App&) {}

}  // namespace gw::game
