// game/screens/demo.cpp: the attract demo.
#include "screens/demo.hpp"

namespace gw::game {

void demo_plugin(engine::App&) {}

}  // namespace gw::game
