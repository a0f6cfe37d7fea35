// game/screens/title.cpp: the title screen.
#include "screens/title.hpp"

namespace gw::game {

void title_plugin(engine::App&) {}

}  // namespace gw::game
