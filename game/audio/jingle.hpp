// game/audio/jingle.hpp: whether the music now playing is a jingle (a request whose word has bits
// 14 and 15 set: a course's start track or a rotation track), the one thing the HUD asks of the
// music.
#pragma once

namespace gw::game {

/// True while the music director plays a start or rotation track. The director rewrites it after
/// every update it makes.
bool music_jingle_playing();
/// The director's publishing of the flag.
void music_jingle_store(bool playing);

}  // namespace gw::game
