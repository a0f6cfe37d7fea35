// game/audio/jingle.cpp: the jingle flag.
#include "audio/jingle.hpp"

#include <atomic>

namespace gw::game {
namespace {

std::atomic<bool> jingle_playing{false};

}  // namespace

bool music_jingle_playing() { return jingle_playing.load(std::memory_order_relaxed); }

void music_jingle_store(bool playing) { jingle_playing.store(playing, std::memory_order_relaxed); }

}  // namespace gw::game
