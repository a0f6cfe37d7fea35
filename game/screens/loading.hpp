// game/screens/loading.hpp: the loading screen and the relaunch it carries out.
#pragma once

#include "engine/app/app.hpp"

namespace gw::game {

/// LoadingPlugin: the loading state, its pictures and the relaunch system; they come with the
/// front-end screens, until then it adds nothing.
void loading_plugin(engine::App& app);

}  // namespace gw::game
