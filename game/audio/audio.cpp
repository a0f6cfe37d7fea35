// game/audio/audio.cpp: the audio output: the one mixer and its device stream.
#include "audio/audio.hpp"

namespace gw::game {

void audio_out_plugin(engine::App&) {}

}  // namespace gw::game
