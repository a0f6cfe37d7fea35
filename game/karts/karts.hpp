// game/karts/karts.hpp: the kart rendering.
#pragma once

#include "engine/app/app.hpp"

namespace gw::game {

/// KartsPlugin: the kart lists' set-up function, the kart tint material and the kart systems; they
/// come with the kart rendering, until then it adds nothing.
void karts_plugin(engine::App& app);

}  // namespace gw::game
