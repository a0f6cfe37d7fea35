// game/screens/title.hpp: the title screen.
#pragma once

#include <optional>
#include <vector>

#include "assets/hud_prim.hpp"
#include "engine/app/app.hpp"

namespace gw::game {

/// The flat 2-D picture of the title, attract demo or ending over their scene; the menus copy it
/// into OverlayPrims while no page is open. Writers replace it only when the list differs.
struct TitlePrims {
  std::optional<std::vector<assets::HudPrim>> prims;
};

/// TitlePlugin: the title's state, set-up function and systems; they come with the front-end
/// screens, until then it adds nothing.
void title_plugin(engine::App& app);

}  // namespace gw::game
