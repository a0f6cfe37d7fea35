// bench/objvis_bench.cpp: one tick's course object selection from the game's visibility data
// (`faithful_draw_distance` on) on the test kit's scene course, for one view and for two.
#include <benchmark/benchmark.h>

#include "assets/dat.hpp"
#include "engine/app/app.hpp"
#include "engine/app/visibility.hpp"
#include "scene/scene.hpp"
#include "scene/sceneobjs.hpp"
#include "shell/objvis.hpp"
#include "shell/startup.hpp"
#include "testkit/scene_fixture.hpp"

namespace {

using namespace gw;

// Makes an unrotated camera pose: the diagonal matrix gives all three axes the same scale and no
// turn. The pose holds the eye in 32nds of a DAT unit, so a DAT x of 10 is stored as 320.
game::CamPose camera_at(const assets::DatPoint& eye) {
  return {{eye.x * 32, eye.y * 32, eye.z * 32}, {4096, 0, 0, 0, 4096, 0, 0, 0, 4096}};
}

void BM_TrackObjectsVisibility(benchmark::State& state) {
  const bool two_views = state.range(0) == 2;
  // Everything down to the loop is set up once per run and stays outside the measured time.
  auto dat = assets::dat_parse(testkit::scene_course_dat().build().bytes);
  // The return is needed as well as the error, because the lines below dereference dat.
  if (!dat) {
    state.SkipWithError("the test course's DAT does not parse");
    return;
  }
  game::Settings settings = game::settings_default_map();
  settings.values["faithful_draw_distance"] = "true";
  engine::App app;
  engine::World& world = app.world();
  world.insert_resource(settings);
  // The count is taken before the next statement moves the DAT into the resource; it sizes the
  // list of 1.0 values there, one per object, and bounds the spawn loop.
  const std::size_t objects = dat->objects.size();
  world.insert_resource(game::scene_objects_make(std::move(*dat), std::vector<float>(objects, 1.0f),
                                                 game::scene_draw_limits(std::nullopt, 0, 1)));
  for (std::uint64_t i = 0; i < objects; ++i)
    world.spawn(game::TrackObject{i}, engine::Visibility::Inherited, game::EyeMask{3});
  // The eye in the middle of the first zone's box (the origin without zones).
  assets::DatPoint eye;
  const auto& zones = world.resource<game::SceneObjects>().dat.zones;
  if (!zones.empty())
    eye = {(zones[0].box_min.x + zones[0].box_max.x) / 2,
           (zones[0].box_min.y + zones[0].box_max.y) / 2,
           (zones[0].box_min.z + zones[0].box_max.z) / 2};
  game::RaceRes race;
  race.pose.cam_present = 1;
  race.pose.cam = camera_at(eye);
  // The second eye stands 100 DAT units further along z, which camera_at turns into 3200 in the
  // pose.
  if (two_views) {
    race.pose.cam2_present = 1;
    race.pose.cam2 = camera_at({eye.x, eye.y, eye.z + 100});
  }
  world.insert_resource(std::move(race));
  // The system is run by the app's update schedule, so the measured time is that of a whole
  // app.update().
  app.add_system(engine::schedules::UPDATE, "track_objects_visibility", [](engine::World& w) {
    game::track_objects_visibility_with(w, game::ObjVisContext{});
  });
  for (auto _ : state) {
    world.resource_mut<game::RaceRes>().app_tick += 1;  // a new tick
    app.update();
  }
  state.counters["objects"] =
      static_cast<double>(world.resource<game::SceneObjects>().dat.objects.size());
}
// The argument is the number of views and arrives as state.range(0).
BENCHMARK(BM_TrackObjectsVisibility)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
