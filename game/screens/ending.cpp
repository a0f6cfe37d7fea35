// game/screens/ending.cpp: the ending: the credit lines over the ending scene.
#include "screens/ending.hpp"

namespace gw::game {

void ending_plugin(engine::App&) {}

}  // namespace gw::game
