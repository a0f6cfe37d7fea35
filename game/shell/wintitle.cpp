// game/shell/wintitle.cpp: the window title with the ghost's drift and the disc warning.
#include "shell/wintitle.hpp"

#include <fmt/format.h>

#include <cmath>
#include <memory>
#include <variant>

#include "disc/check.hpp"
#include "engine/app/runner.hpp"
#include "shell/main.hpp"
#include "shell/startup.hpp"
#include "sim/fixed.hpp"

namespace gw::game {

// Builds the window title on each update and sends it to the window only when the text has
// changed. window_title_update fetches the window, race and ghost resources, picks the player pose
// that belongs to the ghost's tick, and has the text composed from the two poses. The drift is the
// length of the vector of wrapped coordinate differences, so differences of 3, 4 and 0 give 5.
double ghost_drift(const RenderPose& ghost, const RenderPose& player) {
  double sum = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const double d = sim::wrap_sub(ghost.kart_position[i], player.kart_position[i]);
    sum += d * d;
  }
  return std::sqrt(sum);
}

std::string window_title_text(const RenderPose* ghost, const RenderPose& player, bool disc_warned) {
  std::string text(WINDOW_TITLE);
  if (ghost != nullptr)
    text += fmt::format(fmt::runtime(TITLE_DRIFT_FORMAT), ghost_drift(*ghost, player));
  if (disc_warned) text += disc::DISC_CHECK_TITLE_MARK;
  return text;
}

const RenderPose& ghost_drift_player_pose(const engine::World& world, const RaceRes& race) {
  const PadInput* input = world.get_resource<PadInput>();
  const Lookahead* ahead = world.get_resource<Lookahead>();
  // All four conditions must hold: low latency switched on, a look-ahead present, that look-ahead
  // valid, and a live race as the source. Otherwise race.pose is used.
  const bool ahead_shown = input != nullptr && input->low_latency && ahead != nullptr &&
                           ahead->valid &&
                           std::holds_alternative<std::unique_ptr<LiveRace>>(race.source);
  return ahead_shown ? race.pose_prev : race.pose;
}

void window_title_update(engine::World& world) {
  const auto* window = world.get_resource<engine::PrimaryWindow>();
  const auto* race = world.get_resource<RaceRes>();
  if (window == nullptr || race == nullptr) return;
  const auto* ghost = world.get_resource<GhostTrace>();
  // A trace that holds no pose counts as no ghost, and the title then leaves the drift out.
  const RenderPose* ghost_pose =
      ghost != nullptr && ghost->ghost_pose.has_value() ? &*ghost->ghost_pose : nullptr;
  const std::string text = window_title_text(ghost_pose, ghost_drift_player_pose(world, *race),
                                             disc::disc_check_warning().has_value());
  // Setting a title makes the window system announce and repaint it: only real changes go out.
  if (window->window.title() == text) return;
  world.resource_mut<engine::PrimaryWindow>().window.set_title(text);
}

}  // namespace gw::game
