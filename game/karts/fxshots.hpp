// game/karts/fxshots.hpp: the effects screenshot tool: `--fx-shots DIR LIST` runs the game clock
// (fast with `--fx-speed X`) to each listed VBlank, freezes the picture there, saves "b_{T}.png"
// (and with GWR_FX_DUMP every converted effects page) and ends the run after the last one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/app/app.hpp"
#include "engine/app/time.hpp"
#include "fx/psxfx.hpp"
#include "fx/vramtex.hpp"

namespace gw::game {

struct ShotOutcome;

/// Display frames a shot holds the picture still while the screenshot is taken.
inline constexpr std::uint32_t FX_SHOT_HOLD = 20;
/// Below this many VBlanks to the next target the clock runs at normal speed.
inline constexpr std::uint64_t FX_SHOT_SLOW_DOWN = 25;

/// The tool's plan: the folder, the targets still to shoot (ascending: the smallest is next), the
/// fast-forward speed and the frames the current shot still holds.
struct FxShotPlan {
  std::string dir;
  std::vector<std::uint64_t> targets;
  float speed = 1.0f;
  std::uint32_t countdown = 0;
  bool operator==(const FxShotPlan&) const = default;
};

/// The plan of an argument list: "--fx-shots" DIR LIST (comma-separated VBlank numbers; without
/// LIST no targets) and "--fx-speed" X (1.0 when absent or unreadable). A piece of LIST that is no
/// whole number, and a speed that is not positive and finite, are left out with a warning line
/// appended to `warnings`.
FxShotPlan fxshots_plan_from_args(std::span<const std::string> args,
                                  std::vector<std::string>& warnings);

/// "{dir}/b_{target}.png".
std::string fxshots_shot_path(std::string_view dir, std::uint64_t target);
/// "{dir}/page_{tpage:04x}_{clut:04x}_{target}.png".
std::string fxshots_page_path(std::string_view dir, std::uint16_t tpage, std::uint16_t clut,
                              std::string_view target);

/// What one frame of the tool asks for.
struct FxShotStep {
  std::optional<std::uint64_t> shoot;  ///< the target to shoot now
  bool finished = false;               ///< the last shot's hold ended: the run ends
};

/// One display frame at VBlank `vblank`: sets the clock's speed (fast while at least 25 VBlanks
/// remain to the next target), pauses it when a target is reached and counts the hold down,
/// unpausing it and dropping the target when the hold ends.
FxShotStep fxshots_step(FxShotPlan& plan, std::uint64_t vblank, engine::VirtualTime& clock);

/// Writes every converted effects page whose image is in the store as a PNG file
/// "{dir}/page_{tpage:04x}_{clut:04x}_{target}.png", in page order; returns a "\tWARNING: ..."
/// line for each file that could not be written.
std::vector<std::string> effects_page_dump(const FxPages& pages, const ImageStore& images,
                                           std::string_view dir, std::string_view target);

/// The tool's state between frames: the plan once the options are read, the outcome of every
/// requested shot and whether a page failed.
struct FxShotState {
  std::optional<FxShotPlan> plan;
  std::vector<std::pair<std::string, std::shared_ptr<ShotOutcome>>> shots;
  bool page_failed = false;
};

/// The exit the run ends with: success when every shot was written and no page failed. A shot
/// whose picture never arrived prints a warning line.
engine::AppExit fxshots_exit(const FxShotState& state);

/// Per frame, after the capture scene: the tool on the shown VBlank (the capture's shown frame in
/// a capture run, else the race's VBlank count).
void effects_dump_system(engine::World& world);

}  // namespace gw::game
