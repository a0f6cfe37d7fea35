// game/karts/fxshots.cpp: the effects screenshot tool.
#include "karts/fxshots.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <variant>

#include "assets/img.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "engine/ecs/world.hpp"
#include "engine/render/plugin.hpp"
#include "services/capturerun.hpp"
#include "services/envswitch.hpp"
#include "services/racestate.hpp"
#include "services/settings.hpp"
#include "services/shot.hpp"

namespace gw::game {
namespace {

// The VBlank shown now: the capture's frame, the live race's frame counter, or two VBlanks a
// replayed tick.
std::uint64_t shown_vblank(const engine::World& world) {
  // A capture run takes precedence over any race. Its VBlank is clamped at 0 before the unsigned
  // cast, since a negative value would wrap to a huge number and make pending targets look due.
  if (const CaptureRun* run = world.get_resource<CaptureRun>())
    return static_cast<std::uint64_t>(std::max<std::int64_t>(run->shown_vb, 0));
  const RaceRes* race = world.get_resource<RaceRes>();
  if (race == nullptr) return 0;
  // The variant can hold a null live race. That case falls through to the tick count below, where
  // tick 150 counts as VBlank 300.
  if (const auto* live = std::get_if<std::unique_ptr<LiveRace>>(&race->source);
      live != nullptr && *live != nullptr)
    return (*live)->session.race.frame_counter;
  return race->app_tick * 2;
}

}  // namespace

// Expects the folder and then a comma-separated VBlank list after --fx-shots. Without a list the
// targets stay empty, which leaves the tool idle. A bad piece costs only itself and a warning.
FxShotPlan fxshots_plan_from_args(std::span<const std::string> args,
                                  std::vector<std::string>& warnings) {
  FxShotPlan plan;
  const auto shots = std::ranges::find(args, "--fx-shots");
  if (shots != args.end()) {
    const auto dir = std::next(shots);
    if (dir != args.end()) plan.dir = *dir;
    if (dir != args.end() && std::next(dir) != args.end()) {
      const std::string_view list = *std::next(dir);
      std::size_t from = 0;
      // The bound is inclusive, so a trailing comma yields one last empty piece. For "120, 60" the
      // pieces end at 3 and 7, then `from` becomes 8, past the size of 7, and the loop stops.
      while (from <= list.size()) {
        const std::size_t comma = std::min(list.find(',', from), list.size());
        const std::string_view piece = base::trim(list.substr(from, comma - from));
        if (const auto target = base::parse_int<std::uint64_t>(piece))
          plan.targets.push_back(*target);
        else
          warnings.push_back(
              fmt::format("\tWARNING: --fx-shots: \"{}\" is not a VBlank number: left out", piece));
        from = comma + 1;
      }
      // fxshots_step looks only at the front target, so the list must ascend. Duplicates stay and
      // are shot one after the other.
      std::ranges::sort(plan.targets);
    }
  }
  if (const auto speed = args_value_in(args, "--fx-speed")) {
    const auto value = base::parse_f32(*speed);
    if (value && std::isfinite(*value) && *value > 0.0f)
      plan.speed = *value;
    else if (value)
      warnings.push_back(fmt::format(
          "\tWARNING: --fx-speed {} is not a clock speed (it must be positive and finite): "
          "running at speed 1.0",
          *speed));
  }
  return plan;
}

std::string fxshots_shot_path(std::string_view dir, std::uint64_t target) {
  return fmt::format("{}/b_{}.png", dir, target);
}

std::string fxshots_page_path(std::string_view dir, std::uint16_t tpage, std::uint16_t clut,
                              std::string_view target) {
  return fmt::format("{}/page_{:04x}_{:04x}_{}.png", dir, tpage, clut, target);
}

// Runs once per frame as a small state machine: approach the front target, pause and ask for the
// shot, hold, then drop the target and resume. With a hold of 3, the third call after the shot
// drops the target.
FxShotStep fxshots_step(FxShotPlan& plan, std::uint64_t vblank, engine::VirtualTime& clock) {
  if (plan.targets.empty()) return {};
  const std::uint64_t target = plan.targets.front();
  // The first test keeps the unsigned subtraction from wrapping once the target is reached. Close
  // to the target the clock returns to speed 1, so that a fast run does not leap past it.
  const bool far = target > vblank && target - vblank >= FX_SHOT_SLOW_DOWN;
  const float speed = far ? plan.speed : 1.0f;
  if (static_cast<float>(clock.relative_speed) != speed) clock.relative_speed = speed;
  if (plan.countdown != 0) {
    plan.countdown -= 1;
    if (plan.countdown != 0) return {};
    // The target leaves the list only after the hold, so `finished` cannot be reported while the
    // last picture is still being waited for.
    plan.targets.erase(plan.targets.begin());
    clock.unpause();
    return {std::nullopt, plan.targets.empty()};
  }
  // A target that is already behind is shot at once, so the VBlank shown may be later than the one
  // in the file name.
  if (vblank < target) return {};
  clock.pause();
  plan.countdown = FX_SHOT_HOLD;
  return {target, false};
}

std::vector<std::string> effects_page_dump(const FxPages& pages, const ImageStore& images,
                                           std::string_view dir, std::string_view target) {
  // The store is a hash map: files are written in page order so that the warnings are too.
  const std::map<std::uint32_t, const ImageHandle*> ordered = [&] {
    // The page goes in the high 16 bits and the palette in the low 16, so 0x001a and 0x7c00 give
    // 0x001a7c00. The loop below splits the key the same way for the file name.
    std::map<std::uint32_t, const ImageHandle*> out;
    for (const auto& [key, handle] : pages.pages)
      out.emplace((std::uint32_t{key.tpage} << 16) | key.clut, &handle);
    return out;
  }();
  std::vector<std::string> warnings;
  for (const auto& [key, handle] : ordered) {
    const engine::render::Image* image = images.get(*handle);
    // A page whose image is absent or has no pixels yet is skipped without a warning, so it does
    // not fail the run.
    if (image == nullptr || image->mips.empty()) continue;
    const std::string path = fxshots_page_path(dir, static_cast<std::uint16_t>(key >> 16),
                                               static_cast<std::uint16_t>(key), target);
    const auto png = assets::png_encode_rgba(image->width, image->height, image->mips[0]);
    if (!png) {
      warnings.push_back(fmt::format("\tWARNING: page dump {}: {}", path, png.error().msg));
      continue;
    }
    if (const auto written = base::write_file_atomic(path, *png, "png.tmp"); !written)
      warnings.push_back(
          fmt::format("\tWARNING: page dump {}: {}", path, base::io_error_text(written.error())));
  }
  return warnings;
}

// An outcome still without an exit code counts as a failure, so this must run after the last hold.
engine::AppExit fxshots_exit(const FxShotState& state) {
  bool failed = state.page_failed;
  for (const auto& [path, outcome] : state.shots) {
    if (!outcome->exit_code) {
      fmt::print(stderr, "\tWARNING: fx-shot {}: no picture arrived\n", path);
      failed = true;
    } else if (*outcome->exit_code != 0) {
      failed = true;
    }
  }
  return failed ? engine::AppExit::error(1) : engine::AppExit::success();
}

void effects_dump_system(engine::World& world) {
  FxShotState& state = world.local<FxShotState>();
  if (!state.plan) {
    std::vector<std::string> warnings;
    state.plan = fxshots_plan_from_args(args_current(), warnings);
    for (const std::string& line : warnings) fmt::print(stderr, "{}\n", line);
  }
  // Also true after the last target is dropped, which keeps the exit from being sent again on
  // later frames.
  if (state.plan->targets.empty()) return;
  engine::VirtualTime* clock = world.get_resource_mut<engine::VirtualTime>();
  if (clock == nullptr) return;
  const std::uint64_t vblank = shown_vblank(world);
  const FxShotStep step = fxshots_step(*state.plan, vblank, *clock);
  if (step.finished) {
    world.send(fxshots_exit(state));
    return;
  }
  if (!step.shoot) return;
  const std::uint64_t target = *step.shoot;
  fmt::print(stderr, "fx-shot target {} vblank {}\n", target, vblank);
  if (env_text("GWR_FX_DUMP")) {
    const FxPages* pages = world.get_resource<FxPages>();
    const ImageStore* images = world.get_resource<ImageStore>();
    if (pages != nullptr && images != nullptr) {
      const auto warnings =
          effects_page_dump(*pages, *images, state.plan->dir, std::to_string(target));
      for (const std::string& line : warnings) fmt::print(stderr, "{}\n", line);
      // Sticky: one failed page dump makes the final exit code 1, even if later dumps succeed.
      state.page_failed = state.page_failed || !warnings.empty();
    }
  }
  std::string path = fxshots_shot_path(state.plan->dir, target);
  auto outcome = std::make_shared<ShotOutcome>();
  // The outcome is shared between this list and the request, so a result filled in later is
  // visible to fxshots_exit. The path is copied here because the next line moves it away.
  state.shots.emplace_back(path, outcome);
  world.send(shot_request_to(std::move(path), std::move(outcome), "\tWARNING: "));
}

}  // namespace gw::game
