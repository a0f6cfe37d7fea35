// game/karts/karts.cpp: the kart rendering.
#include "karts/karts.hpp"

namespace gw::game {

void karts_plugin(engine::App&) {}

}  // namespace gw::game
