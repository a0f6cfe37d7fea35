// game/scene/scene.cpp: the course scene and its objects plugin.
#include "scene/scene.hpp"

namespace gw::game {

void objects_plugin(engine::App&) {}

}  // namespace gw::game
