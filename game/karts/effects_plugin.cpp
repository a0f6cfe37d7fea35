// game/karts/effects_plugin.cpp: the effects' set-up and plugin.
#include "karts/effects_plugin.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "base/fault.hpp"
#include "fx/fxprims.hpp"
#include "fx/fxscene.hpp"
#include "fx/psxfx.hpp"
#include "karts/fxframe.hpp"
#include "karts/fxshots.hpp"
#include "karts/pickupshadow.hpp"
#include "scene/envmap.hpp"
#include "scene/scene.hpp"
#include "services/boot.hpp"
#include "services/courses.hpp"
#include "services/settings.hpp"

namespace gw::game {

// Either step can fail: a course that cannot be read hands on its own error text, while errors of
// the table build come back unchanged through the returned value.
std::expected<FxTables, std::string> fx_tables_read(const disc::DiscImage& disc,
                                                    std::uint8_t course_id) {
  const auto course = scene_course_pack_read(disc, course_id);
  if (!course) return std::unexpected(course.error());
  return fx_tables_build(course->exe, course->pack.slots);
}

// ---- set-up and plugin -----------------------------------------------------------------------

void effects_setup(engine::World& world) {
  const auto disc = disc::disc_open_default();
  if (!disc) base::fatal(fmt::format("open the disc: {}", disc::debug(disc.error())));
  auto tables = fx_tables_read(*disc, courses_current_row().id);
  if (!tables) base::fatal(tables.error());
  // Both scene builders look for this resource and do nothing until it exists.
  world.insert_resource(std::move(*tables));

  const std::vector<std::string> args = args_current();
  const auto flag = std::ranges::find(args, "--replay-capture");
  // A flag given as the last argument has no directory after it and counts as absent.
  if (flag == args.end() || std::next(flag) == args.end()) return;
  std::vector<std::string> warnings;
  auto capture = capture_frames_open(*std::next(flag), warnings);
  // Warnings are printed whether or not the capture opened; without a capture the resource is
  // simply not inserted.
  for (const std::string& line : warnings) fmt::print(stderr, "{}\n", line);
  if (capture) world.insert_resource(std::move(*capture));
}

void effects_frame_setup(engine::World& world) {
  // Inserting defaults replaces whatever the previous boot left in these three resources.
  world.insert_resource(FxScene{});
  world.insert_resource(FxViewMask{});
  world.insert_resource(LookaheadFrame{});
}

void effects_plugin(engine::App& app) {
  boot_register(app, effects_frame_setup);
  psxfx_plugin(app);
  envmap_plugin(app);
  app.add_system(BOOT_SCHEDULE, "effects_setup", effects_setup).after("scene_load");
  app.add_system(engine::schedules::UPDATE, "effects_capture_scene", effects_capture_scene);
  app.add_system(engine::schedules::UPDATE, "effects_build_frame", effects_build_frame);
  // The conversion waits for both builders, but they need no order between themselves:
  // `effects_build_frame` returns when a `CaptureRun` exists and `effects_capture_scene` returns
  // when none does, so at most one of them writes a scene in an update.
  app.add_system(engine::schedules::UPDATE, "effects_to_prims", effects_to_prims)
      .after("effects_capture_scene")
      .after("effects_build_frame");
  app.add_system(engine::schedules::UPDATE, "effects_dump_system", effects_dump_system)
      .after("effects_capture_scene");
  app.add_system(BOOT_SCHEDULE, "pickupshadow_setup", pickupshadow_setup);
  app.add_system(engine::schedules::UPDATE, "pickupshadow_update", pickupshadow_update)
      .after("kartshadow_update");
}

}  // namespace gw::game
