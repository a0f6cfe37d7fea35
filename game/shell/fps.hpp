// game/shell/fps.hpp: the frame counter and the frame-rate log.
#pragma once

#include "engine/app/app.hpp"

namespace gw::game {

/// The frame counter plugin: the frame counter and the frame-rate log come with the tool modes;
/// until then it adds nothing.
void fps_plugin(engine::App& app);

}  // namespace gw::game
