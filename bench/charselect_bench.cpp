// The character-select preview of two players, made every tick while the page is open: player
// 2's racer asked of the cache (made once, then copied) and both karts placed and shaded.
#include <benchmark/benchmark.h>

#include <optional>
#include <vector>

#include "screens/charselect.hpp"
#include "sim/kart.hpp"
#include "sim/tables.hpp"
#include "testkit/exe_hud.hpp"

namespace charselect_bench {

void BM_PreviewModelsTwoPlayers(benchmark::State& state) {
  gw::sim::SimSession session;
  session.camera_tables = *gw::sim::trig_tables_from_exe(gw::testkit::standard_exe_file());
  session.camera1.race_camera.matrix = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
  gw::game::MenuState s;
  s.select_players = 2;
  s.p2_character = 1;
  gw::game::PreviewCache cache;
  const gw::game::PreviewMaker make = [](const gw::sim::SimSession&, std::uint8_t,
                                         std::uint8_t) {
    return std::optional(std::vector<std::uint8_t>(gw::sim::RECORD_SIZE, 0));
  };
  for (auto _ : state) {
    const auto second = gw::game::menus_kart_preview_in(cache, make, session, s.p2_character,
                                                        s.p2_vehicle);
    auto karts = gw::game::menus_preview_models(s, session, second);
    benchmark::DoNotOptimize(karts);
    ++s.menu_clock;
  }
}
BENCHMARK(BM_PreviewModelsTwoPlayers)->Unit(benchmark::kMicrosecond);

}  // namespace charselect_bench
