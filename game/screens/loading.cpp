// game/screens/loading.cpp: the loading screen and the relaunch it carries out.
#include "screens/loading.hpp"

namespace gw::game {

void loading_plugin(engine::App&) {}

}  // namespace gw::game
