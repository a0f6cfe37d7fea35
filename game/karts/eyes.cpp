// game/karts/eyes.cpp: the eye masks: karts' eye variants on their own render layers.
#include "karts/eyes.hpp"

namespace gw::game {

void eyes_plugin(engine::App&) {}

}  // namespace gw::game
