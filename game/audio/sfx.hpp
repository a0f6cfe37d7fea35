// game/audio/sfx.hpp: the sound effects front end.
#pragma once

#include "engine/app/app.hpp"

namespace gw::game {

/// SfxPlugin: the effects bank, the sound driver's state and its systems; they come with the audio,
/// until then it adds nothing.
void sfx_plugin(engine::App& app);

}  // namespace gw::game
