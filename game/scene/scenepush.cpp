// game/scene/scenepush.cpp: the scenery material with its depth push and far cuts.
#include "scene/scenepush.hpp"

namespace gw::game {

void scenepush_plugin(engine::App&) {}

}  // namespace gw::game
