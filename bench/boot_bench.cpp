// Soft relaunches of the application as gw-game assembles it, on the generated disc's race course,
// each followed by one frame drawn offscreen (that frame frees what the old scene held). Until the
// course scene loader joins the Boot schedule, a stand-in Boot system builds a scene of course
// size: 400 drawn meshes of 100 triangles with their materials, 48 texture pages of 256 x 256 and
// a camera. Counters: private memory after 10 and after 200 relaunches (KiB).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/app/transform.hpp"
#include "engine/app/visibility.hpp"
#include "engine/platform/os.hpp"
#include "engine/render/plugin.hpp"
#include "services/boot.hpp"
#include "services/settings.hpp"
#include "shell/main.hpp"
#include "testkit/course_fixture.hpp"
#include "testkit/disc.hpp"
#include "testkit/game.hpp"
#include "testkit/tempdir.hpp"

namespace boot_bench {
namespace {

using namespace gw;
using engine::Assets;
using engine::World;
namespace render = engine::render;

constexpr int MESHES = 400;
constexpr int TRIANGLES = 100;
constexpr int PAGES = 48;

// A zigzag strip of n triangles over n + 2 vertices, two to each x: (0,0), (0,1), (1,0), (1,1) and
// so on. For n = 100 that is 102 vertices and 300 indices.
render::Mesh strip(int n) {
  render::Mesh m;
  for (int i = 0; i < n + 2; ++i)
    m.positions.push_back({static_cast<float>(i / 2), static_cast<float>(i % 2), 0.0f});
  // Odd triangles swap their last two indices, since neighbours in a zigzag would otherwise wind
  // opposite ways: i = 0 gives 0, 1, 2 and i = 1 gives 1, 3, 2.
  for (int i = 0; i < n; ++i)
    m.indices.insert(m.indices.end(),
                     {static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i + 1 + i % 2),
                      static_cast<std::uint32_t>(i + 2 - i % 2)});
  return m;
}

void stand_in_scene(World& world) {
  std::vector<render::ImageHandle> pages;
  for (int p = 0; p < PAGES; ++p) {
    render::Image page;
    page.width = page.height = 256;
    // Four bytes a pixel make 256 KiB a page, so the 48 pages put 12 MiB of image data into every
    // scene.
    page.mips.push_back(std::vector<std::uint8_t>(256 * 256 * 4, static_cast<std::uint8_t>(p)));
    pages.push_back(world.resource_mut<Assets<render::Image>>().add(std::move(page)));
  }
  for (int i = 0; i < MESHES; ++i) {
    render::Material material;
    material.unlit = true;
    // Pages are dealt out in turn: mesh 48 is back on page 0, and after 400 meshes the first 16
    // pages have nine users and the others eight.
    material.base_color_texture = pages[static_cast<std::size_t>(i % PAGES)];
    const render::MaterialHandle mat =
        world.resource_mut<Assets<render::Material>>().add(std::move(material));
    // Each entity gets a mesh and a material of its own, not a shared handle, so one scene adds
    // 400 of each to the asset stores.
    const render::MeshHandle mesh =
        world.resource_mut<Assets<render::Mesh>>().add(strip(TRIANGLES));
    // A grid of 20 columns by 20 rows going back along negative z; i = 45 stands at x = 5, z = -2.
    world.spawn(
        mesh, mat,
        engine::Transform::from_xyz(static_cast<float>(i % 20), 0.0f, -static_cast<float>(i / 20)),
        engine::Visibility::Inherited);
  }
  render::Camera camera;
  world.spawn(camera, engine::Transform::from_xyz(10.0f, 5.0f, 20.0f));
}

void BM_SoftRelaunch(benchmark::State& state) {
  testkit::TempDir folder;
  testkit::DiscBuilder disc;
  for (auto& file : testkit::test_game_files()) disc.add_file(file.path, std::move(file.bytes));
  const auto cue = testkit::write_disc(folder.path() / "disc", "test", disc.build());
  ::setenv("GWR_DISC", cue.c_str(), 1);
  const std::vector<std::string> args = {"gw-game",
                                         "--data-dir",
                                         (folder.path() / "data").string(),
                                         "--course",
                                         std::to_string(testkit::RACE_COURSE_ID),
                                         "--skip-title",
                                         "--set",
                                         "resolution=320x240"};
  game::args_set_process(args);

  engine::App app;
  game::app_build(app, game::settings_get(), 60, game::plugin_table());
  app.add_system(game::BOOT_SCHEDULE, "stand_in_scene", stand_in_scene);
  // The first start runs before the timed loop, so neither the time nor the relaunch count
  // includes it.
  app.update();

  std::uint32_t relaunches = 0;
  for (auto _ : state) {
    game::boot_relaunch(app.world(), args);
    app.update();
    // The count goes up after the frame is drawn, so this sample is taken with ten whole
    // relaunches done.
    if (++relaunches == 10)
      state.counters["kib_after_10"] = static_cast<double>(game::boot_private_kib());
  }
  // The counter is named after the number of relaunches made, kib_after_200 with the iteration
  // count fixed below. A different count would rename it.
  state.counters["kib_after_" + std::to_string(relaunches)] =
      static_cast<double>(game::boot_private_kib());
  state.counters["entities"] = static_cast<double>(app.world().entity_count());
  // Each scene brings 400 new meshes, so a total that climbs with the number of relaunches means
  // that old scenes are still held.
  state.counters["meshes"] =
      static_cast<double>(app.world().resource<Assets<render::Mesh>>().size());
}
BENCHMARK(BM_SoftRelaunch)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace boot_bench
