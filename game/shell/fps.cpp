// game/shell/fps.cpp: the frame counter plugin.
#include "shell/fps.hpp"

namespace gw::game {

void fps_plugin(engine::App&) {}

}  // namespace gw::game
