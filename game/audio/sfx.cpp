// game/audio/sfx.cpp: the sound effects front end.
#include "audio/sfx.hpp"

namespace gw::game {

void sfx_plugin(engine::App&) {}

}  // namespace gw::game
