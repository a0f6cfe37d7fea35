// game/scene/parts.cpp: the course objects' parts.
#include "scene/parts.hpp"

namespace gw::game {

void parts_plugin(engine::App&) {}

}  // namespace gw::game
