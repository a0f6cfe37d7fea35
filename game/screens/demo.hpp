// game/screens/demo.hpp: the attract demo.
#pragma once

#include "engine/app/app.hpp"

namespace gw::game {

/// DemoPlugin: the demo's set-up function and systems; they come with the front-end screens, until
/// then it adds nothing.
void demo_plugin(engine::App& app);

}  // namespace gw::game
