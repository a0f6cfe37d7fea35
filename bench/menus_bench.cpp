// The menus' table builder over the generated executable (about 660 KB), run once per process
// in the game, and the text lookup every page makes many times a frame.
#include <benchmark/benchmark.h>

#include "screens/menus.hpp"
#include "testkit/exe_hud.hpp"

namespace {

void BM_MenuTablesFromExe(benchmark::State& state) {
  const auto& file = gw::testkit::standard_exe_file();
  for (auto _ : state) {
    auto t = gw::game::menu_tables_from_exe(file);
    benchmark::DoNotOptimize(t);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(file.size()));
}
BENCHMARK(BM_MenuTablesFromExe)->Unit(benchmark::kMillisecond);

void BM_MenuText(benchmark::State& state) {
  static const gw::game::MenuTables t =
      *gw::game::menu_tables_from_exe(gw::testkit::standard_exe_file());
  std::size_t i = 0;
  for (auto _ : state) {
    auto text = gw::game::menu_text(t, gw::game::MENU_TEXT_SLOTS[i]);
    benchmark::DoNotOptimize(text);
    i = (i + 1) % gw::game::MENU_TEXT_SLOTS.size();
  }
}
BENCHMARK(BM_MenuText);

}  // namespace
