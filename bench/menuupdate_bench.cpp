// One display frame of the menus on the course browser: the per-frame update (clocks, one step of
// the page with no button pressed) and the drive that builds the page's picture and publishes it
// when it changed, as every frame runs them while CourseSelect is open. The browser looks its
// courses up in the generated disc's course list.
#include <benchmark/benchmark.h>

#include <string>

#include "audio/audio.hpp"
#include "audio/sfx.hpp"
#include "bench/game_disc.hpp"
#include "engine/app/time.hpp"
#include "engine/ecs/world.hpp"
#include "hud/hud.hpp"
#include "screens/menus.hpp"
#include "screens/menuupdate.hpp"
#include "screens/title.hpp"
#include "services/courses.hpp"
#include "services/pad.hpp"
#include "services/settings.hpp"
#include "testkit/exe_hud.hpp"
#include "testkit/tempdir.hpp"

namespace menuupdate_bench {

const gw::game::MenuTables& tables() {
  static const gw::game::MenuTables t =
      *gw::game::menu_tables_from_exe(gw::testkit::standard_exe_file());
  return t;
}

void use_title_disc() {
  static gw::testkit::TempDir folder;
  static const bool ready = [] {
    gw::bench::use_bench_game_disc(folder.path());
    gw::game::args_set_process({"gw-game", "--data-dir", folder.path().string()});
    return true;
  }();
  (void)ready;
}

void BM_MenusUpdateAndDriveOnCourseSelect(benchmark::State& state) {
  use_title_disc();
  namespace game = gw::game;
  gw::engine::World w;
  game::MenuState s;
  s.page = game::menu_page(game::MenuPageTag::CourseSelect);
  s.save_copy.bytes[6 + 8] = 0x81;  // world 0 slot 1: open, its movie seen
  s.cursor_col = 1;
  w.insert_resource(std::move(s));
  w.insert_resource(game::PadInput{});
  gw::engine::RealTime real;
  real.delta = gw::engine::duration_from_secs(1.0 / 60.0);
  w.insert_resource(real);
  w.insert_resource(game::OverlayPrims{});
  w.insert_resource(game::TitlePrims{});
  w.insert_resource(game::SfxState{});
  w.insert_resource(game::MusicDirector{});

  game::MenuUpdateEnv env;
  env.course_id = game::COURSE_TITLE;
  env.tables = tables;
  env.step = [](game::MenuState& m, const game::MenuTables& t, std::uint16_t held) {
    return game::menus_input(m, t, held, false, 0);
  };
  for (auto _ : state) {
    game::menus_update_at(w, env);
    game::menus_drive_at(w, game::COURSE_TITLE, tables);
    benchmark::ClobberMemory();
  }
  const auto& prims = w.resource<game::OverlayPrims>().prims;
  state.counters["prims"] = prims ? static_cast<double>(prims->size()) : 0.0;
}
BENCHMARK(BM_MenusUpdateAndDriveOnCourseSelect)->Unit(benchmark::kMicrosecond);

}  // namespace menuupdate_bench
