// The menus' table builder over the generated executable (about 660 KB), run once per process
// in the game, the text lookup every page makes many times a frame, and the menus' drive on an
// unchanged picture, every display frame while the menus or the title show.
#include <benchmark/benchmark.h>

#include <optional>
#include <vector>

#include "engine/ecs/world.hpp"
#include "hud/hud.hpp"
#include "screens/menus.hpp"
#include "screens/title.hpp"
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

namespace menus_drive_bench {

const gw::game::MenuTables& tables() {
  static const gw::game::MenuTables t =
      *gw::game::menu_tables_from_exe(gw::testkit::standard_exe_file());
  return t;
}

// One display frame of the menus' drive on an unchanged picture: the page built (or the title's
// picture copied) and compared with what the overlay holds, nothing written.
void drive_frames(benchmark::State& state, gw::game::MenuPage page,
                  std::optional<std::vector<gw::assets::HudPrim>> title) {
  gw::engine::World w;
  gw::game::MenuState s;
  s.page = page;
  w.insert_resource(std::move(s));
  w.insert_resource(gw::game::OverlayPrims{});
  w.insert_resource(gw::game::TitlePrims{std::move(title)});
  gw::game::menus_drive_at(w, 12, tables);
  for (auto _ : state) {
    gw::game::menus_drive_at(w, 12, tables);
    benchmark::ClobberMemory();
  }
}

void BM_MenusDriveOpenPage(benchmark::State& state) {
  drive_frames(state, gw::game::menu_page(gw::game::MenuPageTag::Main), std::nullopt);
}
BENCHMARK(BM_MenusDriveOpenPage)->Unit(benchmark::kMicrosecond);

// A picture of a page's size: a five-row list, a title and both hints, as Sprite primitives.
void BM_MenusDriveUnchangedPicture(benchmark::State& state) {
  const gw::game::MenuTables& t = tables();
  std::vector<gw::game::MenuRow> rows;
  for (const std::uint32_t key : {0x800B02D0u, 0x800B02DCu, 0x800B02E8u, 0x800B02ECu, 0x800B02F0u})
    gw::game::menu_row_push(rows, {gw::game::menu_text(t, key)});
  gw::game::MenuDraw draw;
  draw.texts = gw::game::menu_list_lines(t, rows, 1, 120, 0);
  for (const auto& part : {gw::game::menu_prompt_first(t, 256, 210, 0, false),
                           gw::game::menu_prompt_second(t, 256, 30, 0, false)})
    draw.texts.insert(draw.texts.end(), part.begin(), part.end());
  draw.shapes.push_back(gw::game::menu_arrow(t, 256, 60, 0, 0x0000FF, 4, 4));
  auto picture = gw::game::menu_draw_assemble(draw);
  state.counters["prims"] = static_cast<double>(picture.size());
  drive_frames(state, gw::game::menu_page(gw::game::MenuPageTag::None), std::move(picture));
}
BENCHMARK(BM_MenusDriveUnchangedPicture)->Unit(benchmark::kMicrosecond);

}  // namespace menus_drive_bench
