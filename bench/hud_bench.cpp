// The HUD's hot builders: laying out a 40-byte text, one rotated quad, and reading both HUD
// tables out of the generated executable (about 660 KB); and a display frame's HUD inputs in a
// live race: the tick's frame fill and the three view systems; a six-kart race's item group
// and minimap, and the whole one- and two-player HUD lists, built once per display frame; and the
// drawing system, on a frame whose list did not change and on one whose 200 primitives did.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>

#include "assets/hud.hpp"
#include "assets/hud_items.hpp"
#include "assets/hud_prim.hpp"
#include "assets/hud_text.hpp"
#include "bench/game_disc.hpp"
#include "bench/live_race.hpp"
#include "engine/ecs/world.hpp"
#include "fx/psxfx.hpp"
#include "fx/vramtex.hpp"
#include "hud/hud.hpp"
#include "scene/psxmesh.hpp"
#include "services/courses.hpp"
#include "services/settings.hpp"
#include "testkit/course_fixture.hpp"
#include "testkit/exe_hud.hpp"
#include "testkit/kart_record.hpp"
#include "testkit/tempdir.hpp"

// Allocations of the drawing benchmarks: in the release build each benchmark source is a program
// of its own, so this file's global operator new counts every allocation of the process. The
// sanitized build (all benchmarks in one unity-built program that is never run) leaves the
// allocator to the sanitizer and reports no count.
#if !defined(__SANITIZE_ADDRESS__)
namespace {
std::atomic<std::uint64_t> hud_bench_allocations{0};
}  // namespace

void* operator new(std::size_t n) {
  hud_bench_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n != 0 ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#define GW_HUD_BENCH_ALLOCATIONS 1
#endif

namespace {

// The allocations made so far in this process (0 when they are not counted).
std::uint64_t hud_bench_allocated() {
#ifdef GW_HUD_BENCH_ALLOCATIONS
  return hud_bench_allocations.load(std::memory_order_relaxed);
#else
  return 0;
#endif
}

const gw::assets::HudTables& hud_tables() {
  static const gw::assets::HudTables t =
      *gw::assets::hud_tables_from_exe(gw::testkit::standard_exe_file());
  return t;
}

const gw::assets::HudItemTables& item_tables() {
  static const gw::assets::HudItemTables t =
      *gw::assets::hud_item_tables_from_exe(gw::testkit::standard_exe_file());
  return t;
}

void BM_HudTextLayout(benchmark::State& state) {
  // 40 bytes: letters, digits, a palette escape and a pad button.
  constexpr std::string_view TEXT = "#2LAP 3/5  BEST 1:05.42  PRESS x TO GO!!";
  static_assert(TEXT.size() == 40);
  const auto& t = hud_tables();
  for (auto _ : state) {
    auto layout = gw::assets::hud_text_layout(t, TEXT, 256, 120, 0, 0, 4, 0x60, 0x808080);
    benchmark::DoNotOptimize(layout);
  }
}
BENCHMARK(BM_HudTextLayout)->Unit(benchmark::kNanosecond);

void BM_HudPrimRotated(benchmark::State& state) {
  const auto& t = item_tables();
  std::uint32_t angle = 1;
  for (auto _ : state) {
    auto q =
        gw::assets::hud_prim(t, 256, 120, 20, 12, 0, angle, 64, 86, 41, 41, 0x808080, 21, 5, 0x60);
    benchmark::DoNotOptimize(q);
    angle = (angle + 37) & 0xFFF;
    if (angle == 0) angle = 1;
  }
}
BENCHMARK(BM_HudPrimRotated)->Unit(benchmark::kNanosecond);

void BM_HudTablesFromExe(benchmark::State& state) {
  const auto& file = gw::testkit::standard_exe_file();
  for (auto _ : state) {
    auto hud = gw::assets::hud_tables_from_exe(file);
    auto items = gw::assets::hud_item_tables_from_exe(file);
    if (!hud || !items) state.SkipWithError("tables absent");
    benchmark::DoNotOptimize(hud);
    benchmark::DoNotOptimize(items);
  }
  state.counters["exe_bytes"] = static_cast<double>(file.size());
}
BENCHMARK(BM_HudTablesFromExe)->Unit(benchmark::kMicrosecond);

// Player 1 of a six-kart race on the mapped course: both slots hold items, a count message and
// the moving banner show, the gauge ring turns flat; the karts are spread over the map, one of
// them wobbling.
gw::game::ItemHudInput six_kart_input() {
  gw::game::ItemHudInput in;
  in.record.assign(gw::testkit::KART_RECORD_SIZE, 0);
  gw::testkit::put_hud_kart_bytes(in.record, {.slot_icons = {{{1, 0}, {2, 255}}},
                                              .slot_states = {2, 100},
                                              .message = 15,
                                              .message_value = 3,
                                              .banner = 4});
  in.record[1128] = 150;  // the banner in the middle of its run
  in.record[1162] = 120;  // the level bar
  in.race_mode = 1;
  in.course = gw::testkit::RACE_COURSE_ID;
  in.view = 7;
  in.banner_slide = 0;
  in.banner_owner = 9;
  in.slot_sizes = {16, 28};
  in.player_count = 1;
  for (std::int32_t k = 0; k < 6; ++k) {
    in.markers.push_back({.x = (k * 600 - 1500) * 32,
                          .z = (k * 400 - 1000) * 32,
                          .heading = static_cast<std::uint16_t>(k * 700),
                          .flags = static_cast<std::uint8_t>(k == 4 ? 0x20 : 0),
                          .character = static_cast<std::uint8_t>(k)});
  }
  return in;
}

void BM_HudItemGroupAndMinimap(benchmark::State& state) {
  const auto& ht = hud_tables();
  const auto& t = item_tables();
  gw::game::ItemHudInput in = six_kart_input();
  std::size_t prims = 0;
  for (auto _ : state) {
    auto group = gw::game::player_item_group(ht, t, in);
    auto map = gw::game::minimap(t, in, std::nullopt, false);
    prims = map.size();
    for (const auto& list : group) prims += list.size();
    benchmark::DoNotOptimize(group);
    benchmark::DoNotOptimize(map);
    ++in.frame_counter;
    in.race_clock += 5;
  }
  state.counters["prims"] = static_cast<double>(prims);
}
BENCHMARK(BM_HudItemGroupAndMinimap)->Unit(benchmark::kMicrosecond);

// The views name the current course: the generated disc's race course.
void use_race_course_disc() {
  static gw::testkit::TempDir folder;
  static const bool ready = [] {
    gw::bench::use_bench_game_disc(folder.path());
    gw::game::args_set_process({"gw-game", "--data-dir", folder.path().string(), "--course",
                                std::to_string(gw::testkit::RACE_COURSE_ID), "--skip-title"});
    return true;
  }();
  (void)ready;
}

void BM_HudFrameFillAndViews(benchmark::State& state) {
  use_race_course_disc();
  auto live = gw::bench::live_race_a_second_in(state);
  const gw::sim::SimSession& session = live->session;
  gw::engine::World world;
  gw::game::hud_setup(world);
  gw::game::RaceRes race;
  race.record.emplace(session.player().bytes.begin(), session.player().bytes.end());
  race.source = std::move(live);
  world.insert_resource(std::move(race));
  gw::engine::Schedule views{"update"};
  views.add_system("hud_view_update", gw::game::hud_view_update);
  views.add_system("hud_item_view_update", gw::game::hud_item_view_update);
  views.add_system("hud_split_update", gw::game::hud_split_update)
      .after("hud_view_update")
      .after("hud_item_view_update");
  const std::uint8_t course = gw::game::courses_current_row().id;
  for (auto _ : state) {
    gw::game::hud_frame_fill(session, world.resource_mut<gw::game::HudFrame>(), course);
    views.run(world);
  }
  state.counters["markers"] = static_cast<double>(
      world.resource<gw::game::ItemHudView>().input->markers.size());
}
BENCHMARK(BM_HudFrameFillAndViews)->Unit(benchmark::kMicrosecond);

// ---- the assembled HUD of one display frame ----

// Every panel present, racing on lap 2 of 3 in second place.
gw::game::PlayerHud busy_player_hud() {
  gw::game::PlayerHud h;
  const gw::game::GateScore score{.marker_a = 100, .marker_b = 300, .position = 250,
                                  .time = 19521, .record_time = 19000, .split_base = 18000,
                                  .gates = 4, .marker_count = 2, .place = 2, .badge_place = 2};
  h.stunt_score = {.valid = 1, .score = score};
  h.race = {.valid = 1, .time = 20000, .clock = 1000, .rivals = {100, 500, 900}, .place = 2,
            .msg_key = 5, .rival_count = 3};
  h.stunt = {.extra_on = 1, .extra_x = 7000, .extra_z = 5000, .special_position = 200,
             .score_on = 1, .score = score, .count_a = 3, .count_b = 12, .count_c = 7,
             .end_time = 30000, .icon_c = 1, .icon_b = 2};
  h.summary = {.best_lap = 5000, .place = 2, .state = 1};
  h.msg_length = 300;
  h.race_clock = 4321;
  h.race_mode = 1;
  h.lap = 1;
  h.laps = 3;
  h.place = 2;
  return h;
}

void BM_OnePlayerHud(benchmark::State& state) {
  const auto& ht = hud_tables();
  const auto& t = item_tables();
  const gw::game::PlayerHud hud = busy_player_hud();
  gw::game::ItemHudInput input = six_kart_input();
  input.hud_flags = 0x08;  // the bar gauge too
  std::size_t prims = 0;
  for (auto _ : state) {
    auto list = gw::game::one_player_hud(ht, t, hud, input);
    prims = list.size();
    benchmark::DoNotOptimize(list);
  }
  state.counters["prims"] = static_cast<double>(prims);
}
BENCHMARK(BM_OnePlayerHud)->Unit(benchmark::kMicrosecond);

void BM_TwoPlayerHud(benchmark::State& state) {
  const auto& ht = hud_tables();
  const auto& t = item_tables();
  gw::game::SplitHud split;
  split.items = {six_kart_input(), six_kart_input()};
  split.players = {busy_player_hud(), busy_player_hud()};
  // The two-player HUD never shows the stunt panel; the gate panel would replace the map.
  for (auto& p : split.players) {
    p.stunt.extra_on = 2;
    p.stunt_score.valid = 0;
  }
  split.result_on = 1;
  split.result_time = 30;
  std::size_t prims = 0;
  for (auto _ : state) {
    auto list = gw::game::two_player_hud(ht, t, split);
    prims = list.size();
    benchmark::DoNotOptimize(list);
  }
  state.counters["prims"] = static_cast<double>(prims);
}
BENCHMARK(BM_TwoPlayerHud)->Unit(benchmark::kMicrosecond);

// A world with what the drawing system reads; the frame's list is an overlay of 200 primitives.
struct DrawBenchWorld {
  gw::engine::World w;
  DrawBenchWorld() {
    w.insert_resource(gw::game::ImageStore{});
    w.insert_resource(gw::game::MeshStore{});
    w.insert_resource(gw::game::MaterialStore{});
    w.insert_resource(gw::game::VramTextures{});
    w.insert_resource(gw::game::FxPrims{});
    gw::game::hud_setup(w);
    w.insert_resource(gw::game::HudRender{});
  }
  void list(std::int32_t shift) {
    std::vector<gw::assets::HudPrim> prims;
    for (std::int32_t i = 0; i < 200; ++i) {
      gw::assets::HudSprite s;
      s.x = (i * 13 + shift) % 500, s.y = (i * 7) % 230, s.w = s.h = s.uw = s.vh = 8;
      s.r = s.g = s.b = 128;
      s.semi = i % 10 == 0 ? 1 : 0;
      s.abr = 1;
      prims.emplace_back(s);
    }
    w.resource_mut<gw::game::OverlayPrims>().prims = std::move(prims);
  }
  void frame() {
    w.resource_mut<gw::game::FxPrims>().prims.clear();
    gw::game::hud_update(w);
  }
};

void BM_HudUpdateUnchanged(benchmark::State& state) {
  DrawBenchWorld d;
  d.list(0);
  d.frame();
  d.frame();
  const std::uint64_t before = hud_bench_allocated();
  for (auto _ : state) d.frame();
  state.counters["fx"] = static_cast<double>(d.w.resource<gw::game::FxPrims>().prims.size());
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(hud_bench_allocated() - before),
                                                benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_HudUpdateUnchanged)->Unit(benchmark::kNanosecond);

void BM_HudUpdateChanged200(benchmark::State& state) {
  DrawBenchWorld d;
  d.list(0);
  d.frame();
  std::int32_t shift = 0;
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    d.list(++shift % 2);
    const std::uint64_t before = hud_bench_allocated();
    state.ResumeTiming();
    d.frame();
    allocations += hud_bench_allocated() - before;
  }
  state.counters["pool"] = static_cast<double>(d.w.resource<gw::game::HudRender>().pool.size());
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_HudUpdateChanged200)->Unit(benchmark::kMicrosecond);

}  // namespace
