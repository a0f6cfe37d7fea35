// game/shell/wintitle.hpp: the window's title: the edition's name, how far the ghost kart is from
// the player's while a ghost recording runs, and the standing warning of the background disc
// check.
#pragma once

#include <string>

#include "engine/ecs/world.hpp"
#include "shell/pacing.hpp"
#include "shell/startup.hpp"

namespace gw::game {

/// What the title appends while the ghost runs: the drift with no fractional digits.
inline constexpr std::string_view TITLE_DRIFT_FORMAT = " | ghost drift {:.0f} units";

/// The straight-line distance between the two poses' kart positions (words 26-28), in the
/// simulation's position units, from the 32-bit differences of the coordinates.
double ghost_drift(const RenderPose& ghost, const RenderPose& player);

/// The title for this frame: "Gearwhirl Racing", the drift part when `ghost` is given, then the
/// disc warning's fixed text when `disc_warned`.
std::string window_title_text(const RenderPose* ghost, const RenderPose& player, bool disc_warned);

/// The player's pose of the tick the ghost shows: with a look-ahead in place `pose` is the coming
/// tick, and the present one (the ghost's) is `pose_prev`; otherwise `pose`.
const RenderPose& ghost_drift_player_pose(const engine::World& world, const RaceRes& race);

/// Update stage: builds the title from RaceRes, GhostTrace and the disc check's warning and hands
/// it to the window only when it differs from the one in place. Nothing without a window.
void window_title_update(engine::World& world);

}  // namespace gw::game
