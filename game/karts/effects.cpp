// game/karts/effects.cpp: the effects plugin: particles, sparks, tyre marks and projectiles.
#include "karts/effects.hpp"

#include "karts/psxfx.hpp"

namespace gw::game {

void effects_plugin(engine::App& app) {
  // The effects' own set-up function and systems come first once they land; the pass follows.
  psxfx_plugin(app);
}

}  // namespace gw::game
