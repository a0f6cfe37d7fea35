// game/audio/jingle.hpp: whether the music now playing is a jingle (a cue whose request word has
// bits 14 and 15 set), the one thing the HUD asks of the music.
#pragma once

namespace gw::game {

/// True while the music director plays a jingle cue. The director rewrites it every display
/// frame; until it plays cues, none is a jingle.
bool music_jingle_playing();

}  // namespace gw::game
