// The per-tick driver's front-end scene step (step 7) on the generated race a second in: a tick
// of a menu page over the course (the camera alone moves; no karts, or character select's
// preview kart), a gallery tick, and beside them the session step a race tick takes.
#include <benchmark/benchmark.h>

#include <memory>

#include "hud/hud.hpp"
#include "karts/karts.hpp"
#include "live_race.hpp"
#include "screens/menus.hpp"
#include "shell/scenes.hpp"
#include "sim/gallery.hpp"
#include "testkit/course_fixture.hpp"

namespace scenes_bench {
namespace {

using namespace gw;

// A tool run, so that no scene reaches the save store or the save file.
const game::SceneEnv ENV{true, testkit::RACE_COURSE_ID, 0};

void menu_world(engine::World& world, game::MenuPageTag page) {
  game::MenuState menus;
  menus.page = game::menu_page(page);
  world.insert_resource(std::move(menus));
  world.insert_resource(game::KartRecords{});
  world.insert_resource(game::HudFrame{});
}

// Every step draws bytes from the executable's table: each run starts at the same place, so that
// millions of runs never read past the table's end.
void scene_ticks(benchmark::State& state, game::MenuPageTag page) {
  auto live = bench::live_race_a_second_in(state);
  engine::World world;
  menu_world(world, page);
  const std::uint32_t cursor = live->session.race.rand_cursor;
  for (auto _ : state) {
    live->session.race.rand_cursor = cursor;
    benchmark::DoNotOptimize(game::front_end_scenes_in(world, *live, 0, ENV));
  }
}

void BM_SceneStepCourseMenu(benchmark::State& state) {
  scene_ticks(state, game::MenuPageTag::CourseMenu);
}
BENCHMARK(BM_SceneStepCourseMenu)->Unit(benchmark::kMicrosecond);

void BM_SceneStepCharSelect(benchmark::State& state) {
  scene_ticks(state, game::MenuPageTag::CharSelect);
}
BENCHMARK(BM_SceneStepCharSelect)->Unit(benchmark::kMicrosecond);

// The gallery taking presses: its scene is kept in the menus' state and never idles out.
void BM_SceneStepGallery(benchmark::State& state) {
  auto live = bench::live_race_a_second_in(state);
  engine::World world;
  menu_world(world, game::MenuPageTag::Gallery);
  game::MenuState& menus = world.resource_mut<game::MenuState>();
  menus.sub_view.tag = 1;
  menus.sub_view.scene = sim::gallery_new(live->session.race, live->session, 2, 2);
  menus.gallery_count = 32;
  const std::uint32_t cursor = live->session.race.rand_cursor;
  for (auto _ : state) {
    world.resource_mut<game::MenuState>().sub_view.scene.idle = 0;
    live->session.race.rand_cursor = cursor;
    benchmark::DoNotOptimize(game::front_end_scenes_in(world, *live, 0, ENV));
  }
}
BENCHMARK(BM_SceneStepGallery)->Unit(benchmark::kMicrosecond);

// A race tick's session step, for scale.
void BM_SceneSessionStep(benchmark::State& state) {
  auto live = bench::live_race_a_second_in(state);
  const std::uint32_t cursor = live->session.race.rand_cursor;
  for (auto _ : state) {
    live->session.race.rand_cursor = cursor;
    benchmark::DoNotOptimize(sim::session_step(live->session, sim::PAD_CROSS).has_value());
  }
}
BENCHMARK(BM_SceneSessionStep)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace scenes_bench
