// Soft relaunches as the boot soak makes them, through the loading module's relaunch system, with
// the fades and the picture skipped: the application as gw-game assembles it, on a disc where
// every course of the race list has the race course's files, alternating between the race list's
// courses (entries 0, 5, 10, ...) and the title. Counters: private memory after 20 and after 200
// relaunches (KiB).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "disc/lib.hpp"
#include "screens/loading.hpp"
#include "screens/menus.hpp"
#include "screens/save.hpp"
#include "services/boot.hpp"
#include "services/courses.hpp"
#include "services/loadphase.hpp"
#include "services/settings.hpp"
#include "shell/main.hpp"
#include "sim/course.hpp"
#include "sim/exe.hpp"
#include "testkit/disc.hpp"
#include "testkit/game.hpp"
#include "testkit/tempdir.hpp"

namespace loading_bench {
namespace {

using namespace gw;

// The test game with the race course's files at every race-list course still without them.
std::filesystem::path every_course_disc(const std::filesystem::path& folder) {
  std::vector<testkit::GameFile> files = testkit::test_game_files();
  std::set<std::string> paths;
  for (const auto& f : files) paths.insert(f.path);
  std::vector<std::uint8_t> exe;
  for (const auto& f : files)
    if (f.path == "ZQVX_518.26") exe = f.bytes;
  const auto text = sim::exe_text_from_psx(exe);
  if (!text) std::abort();
  for (const sim::CourseRow& row : sim::course_lists_collect(*text))
    for (auto& f : testkit::race_course_layout_files(row.id))
      if (paths.insert(f.path).second) files.push_back(std::move(f));
  testkit::DiscBuilder disc;
  for (auto& f : files) disc.add_file(f.path, std::move(f.bytes));
  return testkit::write_disc(folder, "every", disc.build());
}

void BM_SoakRelaunch(benchmark::State& state) {
  testkit::TempDir folder;
  const auto cue = every_course_disc(folder.path() / "disc");
  ::setenv("GWR_DISC", cue.c_str(), 1);
  game::args_set_process({"gw-game", "--data-dir", (folder.path() / "data").string(), "--set",
                          "resolution=320x240", "--set", "skip_intro_movies=true"});
  game::save_install();

  engine::App app;
  game::app_build(app, game::settings_get(), 60, game::plugin_table());
  app.update();

  const std::vector<sim::CourseRow>& courses = game::course_race_list();
  std::uint32_t relaunches = 0;
  for (auto _ : state) {
    const auto target = game::boot_soak_target(relaunches, courses.size());
    std::optional<std::string> course;
    if (target) course = courses[*target].name;
    // The sequence skipped: the arguments go straight to the relaunch system's phase.
    game::LoadingState& loading = app.world().resource_mut<game::LoadingState>();
    loading.pending = game::relaunch_args_rewrite(course, 0, 0, false);
    game::LoadPhase.store(4);
    app.update();
    game::LoadPhase.store(0);
    if (++relaunches == 20)
      state.counters["kib_after_20"] = static_cast<double>(game::boot_private_kib());
  }
  state.counters["kib_after_" + std::to_string(relaunches)] =
      static_cast<double>(game::boot_private_kib());
  state.counters["entities"] = static_cast<double>(app.world().entity_count());
}
BENCHMARK(BM_SoakRelaunch)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace loading_bench
