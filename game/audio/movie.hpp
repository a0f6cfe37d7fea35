// game/audio/movie.hpp: the movie player.
#pragma once

#include "engine/app/app.hpp"

namespace gw::game {

/// MoviePlugin: the movie queue's set-up function and the player's systems; they come with the
/// movies, until then it adds nothing.
void movie_plugin(engine::App& app);

}  // namespace gw::game
