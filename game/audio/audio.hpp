// game/audio/audio.hpp: the audio output: the one mixer and its device stream.
#pragma once

#include "engine/app/app.hpp"

namespace gw::game {

/// AudioOutPlugin: the mixer, the output device and its set-up function; they come with the audio,
/// until then it adds nothing.
void audio_out_plugin(engine::App& app);

}  // namespace gw::game
