// game/scene/movers.cpp: the course's moving objects.
#include "scene/movers.hpp"

namespace gw::game {

void movers_plugin(engine::App&) {}

}  // namespace gw::game
