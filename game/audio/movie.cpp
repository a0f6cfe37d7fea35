// game/audio/movie.cpp: the movie player.
#include "audio/movie.hpp"

namespace gw::game {

void movie_plugin(engine::App&) {}

}  // namespace gw::game
