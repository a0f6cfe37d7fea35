// game/hud/tests/hud_test.cpp: the HUD's resources, the snapshots over hand-built sessions, the
// per-frame views (live, replay, captured RAM) and the tick driver filling HudFrame on the test
// game's disc.
#include "hud/hud.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "fx/effects.hpp"
#include "services/boot.hpp"
#include "services/capturerun.hpp"
#include "services/courses.hpp"
#include "services/racestate.hpp"
#include "shell/driver.hpp"
#include "shell/tests/race_fixture.hpp"
#include "sim/mem.hpp"
#include "testkit/course_fixture.hpp"
#include "testkit/fx_capture.hpp"
#include "testkit/kart_record.hpp"
#include "testkit/tempdir.hpp"

namespace gw::game {
namespace hud_test {
namespace {

using engine::World;

// A session with the player's kart and `list` kart-list entries, all zero, three laps.
sim::SimSession session_with(std::size_t list) {
  sim::SimSession s;
  // Kart 0 is the player's and the list entries follow from 1, so a test that speaks of list entry
  // k means karts[1 + k].
  s.karts.resize(1 + list);
  s.race.laps = 3;
  return s;
}

void put_i32(sim::KartState& k, std::uint32_t at, std::int32_t v) {
  sim::kart_put(k, at, v);
}

// A world with a replay showing `record` (none: no record this tick) and the HUD's resources.
void replay_world(World& w, std::optional<std::vector<std::uint8_t>> record) {
  // The source is a replay with nothing behind it: the view systems take what they show from the
  // record. hud_setup leaves both views empty, so a view seen later was written by the systems
  // under test.
  RaceRes race;
  race.source = ReplaySource{};
  race.record = std::move(record);
  w.insert_resource(std::move(race));
  hud_setup(w);
}

// The views' systems in their plugin order, and a probe of HudView's change after them. The
// replay's item view names the current course, which only a run on a disc has: `items` false
// leaves it out.
struct Views {
  engine::Schedule schedule{"update"};
  // Rewritten by the probe on each run, so it tells about the latest run and not about any run so
  // far.
  bool view_changed = false;
  explicit Views(bool items = true) {
    schedule.add_system("hud_view_update", hud_view_update);
    schedule.add_system("hud_item_view_update", items ? hud_item_view_update : [](World&) {});
    schedule.add_system("hud_split_update", hud_split_update)
        .after("hud_view_update")
        .after("hud_item_view_update");
    // The probe runs last, when every view system has had its chance to write. It keeps a pointer
    // to this object, so a Views must stay where it was built for as long as its schedule runs.
    schedule
        .add_system("probe",
                    [this](World& w) { view_changed = w.resource_changed<HudView>(); })
        .after("hud_split_update");
  }
};

// ---- resources -----------------------------------------------------------------------------

TEST(HudSetup, StartStateAndEveryRelaunchStartsAgain) {
  // The second pass starts from the dirty state left at the end of the first, so the same
  // expectations prove both the start values and that hud_setup clears what it finds.
  World w;
  for (int boot = 0; boot < 2; ++boot) {
    SCOPED_TRACE(boot);
    hud_setup(w);
    const HudFrame& f = w.resource<HudFrame>();
    EXPECT_EQ(f.valid, 0u);
    EXPECT_EQ(f.msg_length, 300u);
    EXPECT_EQ(f.laps, 3);
    EXPECT_EQ(f.race_mode, 1);
    EXPECT_EQ(f.stunt_score.valid, 0u);
    EXPECT_EQ(f.race.valid, 0u);
    // 2 means that there is no stunt panel at all; 0 is a panel without an extra marker and 1 a
    // panel with one. The snapshot tests below depend on the difference.
    EXPECT_EQ(f.stunt.extra_on, 2u);
    EXPECT_EQ(f.summary.state, SUMMARY_ABSENT);
    EXPECT_FALSE(w.resource<HudView>().hud);
    EXPECT_FALSE(w.resource<ItemHudView>().input);
    EXPECT_FALSE(w.has_resource<SplitHud>());
    EXPECT_FALSE(w.resource<OverlayPrims>().prims);
    EXPECT_EQ(w.resource<OverlayPrims>().with_items, 0);
    EXPECT_EQ(w.resource<OverlayPrims>().no_spread, 0);
    // What a run leaves behind, for the relaunch to clear.
    w.resource_mut<HudFrame>().valid = 1;
    // Each resource gets a value that the checks above would reject, including a SplitHud, which
    // setup has to remove and not merely empty.
    w.resource_mut<HudView>().hud = PlayerHud{};
    w.resource_mut<ItemHudView>().input = ItemHudInput{};
    w.resource_mut<OverlayPrims>().prims.emplace();
    w.insert_resource(SplitHud{});
  }
}

TEST(HudPlugin, RegistersSetupAndOrdersTheViewSystems) {
  engine::App app;
  boot_plugin_build(app);
  app.add_plugin(hud_plugin);
  // The plugin appends its setup to the list of resets, so it is the last entry right after the
  // plugin has been added.
  EXPECT_EQ(app.world().resource<Resets>().functions.back(), &hud_setup);
  EXPECT_EQ(app.world().resource<HudFrame>(), HudFrame{});
  const std::vector<std::string> order =
      app.world().schedule(engine::schedules::UPDATE).run_order();
  // A name that is missing gives the size of the list, which compares as later than every real
  // system. That is why the last name of each chain is first asserted to be inside the list; a
  // missing earlier name fails its own comparison.
  const auto at = [&order](const std::string& name) {
    return std::find(order.begin(), order.end(), name) - order.begin();
  };
  ASSERT_LT(at("hud_split_update"), static_cast<std::ptrdiff_t>(order.size()));
  EXPECT_LT(at("hud_view_update"), at("hud_split_update"));
  EXPECT_LT(at("hud_item_view_update"), at("hud_split_update"));
  // The drawing comes last, after the projection has followed the window.
  ASSERT_LT(at("hud_update"), static_cast<std::ptrdiff_t>(order.size()));
  EXPECT_LT(at("hud_split_update"), at("hud_projection_update"));
  EXPECT_LT(at("hud_projection_update"), at("hud_update"));
  // The tables and camera come with every boot, after the course scene (added by the program).
  app.add_system(BOOT_SCHEDULE, "scene_load", [](World&) {});
  // The order is taken only after scene_load has been added, since the plugin names a system that
  // the program supplies.
  const std::vector<std::string> boot = app.world().schedule(BOOT_SCHEDULE).run_order();
  const auto in_boot = [&boot](const std::string& name) {
    return std::find(boot.begin(), boot.end(), name) - boot.begin();
  };
  ASSERT_LT(in_boot("hud_load_tables"), static_cast<std::ptrdiff_t>(boot.size()));
  EXPECT_LT(in_boot("scene_load"), in_boot("hud_load_tables"));
}

// Change detection is what later systems rely on, so writing an equal view would count as a
// change. Each step runs the whole schedule once and looks at the probe.
TEST(HudView, WrittenOnlyWhenTheShownContentChanges) {
  std::vector<std::uint8_t> record = testkit::random_kart_record(3);
  World w;
  replay_world(w, record);
  // No disc is set up here, so the item view is left out.
  Views v(false);
  v.schedule.run(w);
  EXPECT_TRUE(v.view_changed) << "the first view";
  v.schedule.run(w);
  EXPECT_FALSE(v.view_changed) << "an equal PlayerHud";
  // The contents of an absent panel do not count.
  w.resource_mut<HudFrame>().race.time = 1234;
  w.resource_mut<HudFrame>().stunt.count_a = 7;
  v.schedule.run(w);
  EXPECT_FALSE(v.view_changed) << "absent panels";
  testkit::put_hud_kart_bytes(record, {.lap = 2, .place = 4});
  // The resource holds its own copy of the record, so the edited local one has to be assigned
  // again before the next run can see it.
  w.resource_mut<RaceRes>().record = record;
  v.schedule.run(w);
  EXPECT_TRUE(v.view_changed) << "a new lap and place";
  EXPECT_EQ(w.resource<HudView>().hud->lap, 2);
  EXPECT_EQ(w.resource<HudView>().hud->place, 4);
}

// ---- snapshots -------------------------------------------------------------------------------

TEST(HudSnapshots, GateCourseShowsTheScorePanelAndTheSummaryOnlyInTheResultMode) {
  // Game type 3 gives the score panel, which keeps the summary away even for a finished kart
  // unless the race kind is 10.
  sim::SimSession s = session_with(1);
  s.race.game_type = 3;
  s.race.race_kind = 1;
  s.race.vblank_total = 777;
  sim::kart_set_u8(s.player(), 1223, 1);  // finished: the summary would show
  s.player().place = 1;
  HudFrame f;
  // The same frame is filled three times without being reset, so the later checks also show that a
  // fill clears panels left by the one before.
  hud_frame_fill(s, f, testkit::RACE_COURSE_ID);
  EXPECT_EQ(f.valid, 1u);
  EXPECT_EQ(f.stunt_score.valid, 1u);
  EXPECT_EQ(f.summary.state, SUMMARY_ABSENT);
  s.race.race_kind = 10;
  hud_frame_fill(s, f, testkit::RACE_COURSE_ID);
  // In kind 10 the summary carries only the timer, from vblank_total, and its state. Comparing the
  // whole struct proves that no standings were filled in, although the kart has finished.
  EXPECT_EQ(f.summary, (assets::LapSummary{.notice_timer = 777, .state = SUMMARY_PRESENT}));
  EXPECT_EQ(f.race_mode, 10);
  // Without another panel the finished kart's summary stands.
  s.race.game_type = 1;
  s.race.race_kind = 1;
  hud_frame_fill(s, f, testkit::RACE_COURSE_ID);
  EXPECT_EQ(f.stunt_score.valid, 0u);
  EXPECT_EQ(f.race.valid, 0u);
  EXPECT_EQ(f.stunt.extra_on, 2u);
  EXPECT_EQ(f.summary.state, SUMMARY_PRESENT);
  EXPECT_EQ(f.summary, hud_snapshot_standings(s, 0));
}

// The panel takes entries from the end of the list, at most three and no more than the list holds,
// and packs them from the front with zeros after them. With four karts losing 10, 20, 30 and 40, a
// count of 2 gives 30, 40, 0.
TEST(HudSnapshots, RivalsAreTheLastKartsOfTheList) {
  struct Case {
    const char* name;
    std::size_t list;
    std::int16_t rival_count;
    // The expected losses in list order; slots past `shown` stay zero.
    std::array<std::int16_t, 3> rivals;
    std::uint8_t shown;
  };
  // Kart-list entry k loses 10 (k + 1).
  const Case cases[] = {
      {"5 of four karts: the last three", 4, 5, {20, 30, 40}, 3},
      {"2 of four karts: the last two and a zero", 4, 2, {30, 40, 0}, 2},
      {"3 of two karts: no more than the list", 2, 3, {10, 20, 0}, 2},
      {"none", 4, 0, {0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimSession s = session_with(c.list);
    // Game type 2 is what makes the race panel valid; without it there would be nothing to
    // compare.
    s.race.game_type = 2;
    s.race.extra_karts = c.rival_count;
    for (std::size_t k = 0; k < c.list; ++k)
      sim::kart_put(s.karts[1 + k], 1172, static_cast<std::int16_t>(10 * (k + 1)));
    const RacePanel p = hud_snapshot_race(s, 0, testkit::RACE_COURSE_ID);
    ASSERT_EQ(p.valid, 1u);
    EXPECT_EQ(p.rivals, c.rivals);
    EXPECT_EQ(p.rival_count, c.shown);
  }
}

// The extra marker's place comes from pickup 48 plus the cycle index. An index of -3 is taken as 0
// and reads entry 48, where using it directly would read entry 45.
TEST(HudSnapshots, StuntPanelTakesANegativeSpecialIndexAsZero) {
  sim::SimSession s = session_with(0);
  s.race.time_limit_on = 1;
  s.race.cycle_index = -3;
  s.race.item_block.token_count = 2;
  s.race.item_block.box_count = 5;
  sim::kart_set_u8(s.player(), 1197, 2);  // boxes done
  // State 1 marks the pickup as placed. The other entries stay zero, so entry 49 counts as not
  // placed.
  sim::items::Pickup& first = s.race.item_block.pickups.at(48);
  first.state = 1;
  first.x = 100;
  first.z = 200;
  StuntPanel p = hud_snapshot_stunt(s, testkit::RACE_COURSE_ID);
  EXPECT_EQ(p.extra_on, 1u);
  EXPECT_EQ(p.extra_x, 100u);
  EXPECT_EQ(p.extra_z, 200u);
  EXPECT_EQ(p.special_position, 0xFFFFFFFFu) << "no gate ribbon";
  // Five boxes less the two already done leaves 3.
  EXPECT_EQ(p.count_a, 3);
  EXPECT_EQ(p.count_c, 2);
  EXPECT_EQ(p.score_on, 0u);
  // Entry 49 is not placed: no extra marker; bit 2 of the counter flags forbids it too.
  s.race.cycle_index = 1;
  // Index 1 reads entry 48 + 1 = 49, whose state is 0: the panel stays but has no marker.
  EXPECT_EQ(hud_snapshot_stunt(s, testkit::RACE_COURSE_ID).extra_on, 0u);
  // Back to the placed entry, so that the counter flag alone is what takes the marker away.
  s.race.cycle_index = 0;
  s.race.challenge.bits = 0x04;
  EXPECT_EQ(hud_snapshot_stunt(s, testkit::RACE_COURSE_ID).extra_on, 0u);
  // With the limit off the whole panel goes, which is 2 and not 0, whatever the flags and pickups
  // say.
  s.race.time_limit_on = 0;
  EXPECT_EQ(hud_snapshot_stunt(s, testkit::RACE_COURSE_ID).extra_on, 2u) << "race running";
}

// The two points yield a single marker, so the second value is left at 0. That differs from
// 0xFFFFFFFF, which the first value gets for a marker that exists but lies in no gate.
TEST(HudSnapshots, OneMarkerGivesTheFirstValueOnly) {
  sim::SimSession s = session_with(0);
  s.race.game_type = 3;
  s.world.stunt.markers = std::vector<sim::Point3>{{0, 0, 0}, {0, 0, 64}};
  s.world.stunt.marker_count = 2;
  sim::kart_put(s.player(), 1168, std::int16_t{3});
  sim::kart_set_u8(s.player(), 1192, 5);
  const StuntScorePanel p = hud_snapshot_stunt_score(s, 0);
  ASSERT_EQ(p.valid, 1u);
  EXPECT_EQ(p.score.marker_a, 0xFFFFFFFFu) << "a marker outside every gate";
  EXPECT_EQ(p.score.marker_b, 0u);
  EXPECT_EQ(p.score.marker_count, 1);
  // Gate 3 at 128 positions a gate, plus 5 within it, gives 389. The gate is the 16-bit value at
  // 1168 and the remainder is the byte at 1192.
  EXPECT_EQ(p.score.position, 3 * 128 + 5);
  // Bit 6 of the course flags overrides the game type, which still asks for the panel.
  s.race.course_flags = 0x40;
  EXPECT_EQ(hud_snapshot_stunt_score(s, 0).valid, 0u) << "the special hides the panels";
}

// The same session is asked twice with only the course changed, so the course id alone decides.
// The stunt panel on the race course reads 0 because no pickup is placed, which is still a panel.
TEST(HudSnapshots, TheTitleCourseShowsNeitherRaceNorStuntPanel) {
  sim::SimSession s = session_with(1);
  s.race.game_type = 2;
  EXPECT_EQ(hud_snapshot_race(s, 0, testkit::RACE_COURSE_ID).valid, 1u);
  EXPECT_EQ(hud_snapshot_race(s, 0, COURSE_TITLE).valid, 0u);
  s.race.time_limit_on = 1;
  EXPECT_EQ(hud_snapshot_stunt(s, testkit::RACE_COURSE_ID).extra_on, 0u);
  EXPECT_EQ(hud_snapshot_stunt(s, COURSE_TITLE).extra_on, 2u);
}

// The leader is the kart whose place is 1. While neither kart has it, the own total is used for
// both sides, so the comparison shows no gap instead of one against an empty row.
TEST(HudSnapshots, WithoutALeaderTheSummaryComparesTheKartWithItself) {
  sim::SimSession s = session_with(1);
  sim::KartState& own = s.player();
  sim::KartState& other = s.karts[1];
  sim::kart_set_u8(own, 1223, 1);
  // The lap times are 32-bit values from offset 860, one for each of the session's three laps: 3 *
  // 1000 = 3000 for the own kart and 3 * 900 = 2700 for the other.
  for (std::uint32_t i = 0; i < 3; ++i) {
    put_i32(own, 860 + 4 * i, 1000);
    put_i32(other, 860 + 4 * i, 900);
  }
  own.place = 2;
  other.place = 3;
  assets::LapSummary sum = hud_snapshot_standings(s, 0);
  EXPECT_EQ(sum.state, SUMMARY_PRESENT);
  EXPECT_EQ(sum.total, 3000);
  EXPECT_EQ(sum.leader_total, 3000) << "no place-1 row";
  other.place = 1;
  EXPECT_EQ(hud_snapshot_standings(s, 0).leader_total, 2700);
  // Clearing the finished byte removes the summary although times and places are still there.
  sim::kart_set_u8(own, 1223, 0);
  EXPECT_EQ(hud_snapshot_standings(s, 0).state, SUMMARY_ABSENT);
}

// The highlight needs the own best lap to be beaten by no other kart, with course flag bit 1
// clear. A name for the banner needs bit 4 and a record slot.
TEST(HudSnapshots, BestLapHighlightAndIntroName) {
  sim::SimSession s = session_with(1);
  sim::kart_set_u8(s.player(), 1223, 1);
  s.player().best_lap = 500;
  s.karts[1].best_lap = 400;
  EXPECT_EQ(hud_snapshot_standings(s, 0).highlight, 0) << "another kart was faster";
  // Zero stands for no lap time yet. Read as a time it would beat 500 and take the highlight away.
  s.karts[1].best_lap = 0;
  EXPECT_EQ(hud_snapshot_standings(s, 0).highlight, 1);
  s.race.course_flags = 0x02;
  EXPECT_EQ(hud_snapshot_standings(s, 0).highlight, 0) << "flag bit 1";
  // This replaces the flags, so bit 1 from the step before is gone.
  s.race.course_flags = 0x10;
  s.race.record_slot = 7;
  s.race.vblank_total = 90;
  const assets::LapSummary named = hud_snapshot_standings(s, 0);
  EXPECT_EQ(named.banner_name, std::optional<std::uint8_t>{7});
  EXPECT_EQ(named.banner_timer, 90);
  EXPECT_FALSE(named.extra) << "the music lock holds";
  // Bit 4 is still set here, so it is the missing slot alone that removes the name.
  s.race.record_slot = sim::NO_RECORD_SLOT;  // -1: no name
  EXPECT_FALSE(hud_snapshot_standings(s, 0).banner_name);
}

// Kart indices count from 0 and the player's kart is the only one, so index 1 is already past the
// end. EXPECT_DEATH looks for its pattern within the output, so the shorter text of the second
// check is enough.
TEST(HudSnapshotsDeathTest, TheSecondKartOfAnEmptyListStops) {
  const sim::SimSession s = session_with(0);
  EXPECT_DEATH(hud_snapshot_race(s, 1, testkit::RACE_COURSE_ID),
               "HUD snapshot of kart 1 with 1 karts in the session");
  EXPECT_DEATH(hud_snapshot_standings(s, 1), "HUD snapshot of kart 1");
}

// ---- views -----------------------------------------------------------------------------------

TEST(HudViews, AReplayTickWithoutARecordKeepsTheViewAndDropsTheItems) {
  // The two views treat a gap in the replay differently: the player view keeps the last values,
  // while the item input is emptied because it carries the record itself.
  World w;
  replay_world(w, std::nullopt);
  PlayerHud shown;
  shown.place = 3;
  w.resource_mut<HudView>().hud = shown;
  w.resource_mut<ItemHudView>().input = ItemHudInput{};
  // The real item system can run without a disc here, since a tick without a record needs no
  // course.
  Views v;
  v.schedule.run(w);
  ASSERT_TRUE(w.resource<HudView>().hud);
  EXPECT_EQ(w.resource<HudView>().hud->place, 3);
  EXPECT_FALSE(w.resource<ItemHudView>().input);
  EXPECT_FALSE(w.has_resource<SplitHud>());
}

TEST(HudViewsDeathTest, AReplayRecordGivesTheReplaysItemInput) {
  // The body sets the arguments of the whole process, so it runs in a child and leaves the other
  // tests alone.
  testing::in_child([] {
    testing::use_test_game_disc();
    args_set_process(testing::run_args(
        {"--skip-title", "--course", std::to_string(testkit::RACE_COURSE_ID)}));
    const std::vector<std::uint8_t> record = testkit::random_kart_record(9);
    World w;
    replay_world(w, record);
    RaceRes& race = w.resource_mut<RaceRes>();
    race.app_tick = 35;
    race.pose.cam_present = 1;
    // The camera matrix is cut to 16 bits an entry: 0x12345 becomes 0x2345 and 0x10009 becomes 9,
    // while -2 stays -2.
    race.pose.cam.matrix = {0x12345, -2, 3, 4, 5, 6, 7, 8, 0x10009};
    Views v;
    v.schedule.run(w);
    const ItemHudInput& in = *w.resource<ItemHudView>().input;
    EXPECT_EQ(in.record, record);
    // One marker, made from the replayed record: a replay knows no other karts.
    EXPECT_EQ(in.markers, std::vector<assets::MapMarker>{assets::map_marker(record)});
    EXPECT_EQ(in.race_clock, static_cast<std::uint32_t>(assets::kart_race_clock(record)));
    EXPECT_EQ(in.course, testkit::RACE_COURSE_ID);
    EXPECT_EQ(in.camera_matrix, (std::array<std::int16_t, 9>{0x2345, -2, 3, 4, 5, 6, 7, 8, 9}));
    // Tick 35 is VBlank 70: one step of 2 toward the second half's sizes.
    EXPECT_EQ(in.frame_counter, 70u);
    EXPECT_EQ(in.icon_counter, 70u);
    // Starting from 16 and 28, a single step of 2 gives 18 and 26.
    EXPECT_EQ(in.slot_sizes, (std::array<std::int16_t, 2>{18, 26}));
    EXPECT_EQ(in.view, 4);
    EXPECT_EQ(in.banner_slide, -1);
    EXPECT_EQ(in.player_count, 1u);
    EXPECT_EQ(in.race_mode, 1);
    EXPECT_EQ(in.special_present, 0u);
    EXPECT_EQ(in.msg_timer, 0u);
    // Without a camera the matrix must go back to zeros and not keep the one from the previous
    // tick.
    w.resource_mut<RaceRes>().pose.cam_present = 0;
    v.schedule.run(w);
    EXPECT_EQ(w.resource<ItemHudView>().input->camera_matrix, (std::array<std::int16_t, 9>{}));
  });
}

// The target sizes change every 60 ticks and each call moves both sizes by the step until they
// arrive. With step 1 the move begins at tick 60, so tick 65 is the sixth call and gives 22 and
// 22, and tick 71 is the twelfth and gives 28 and 16.
TEST(HudViews, SlotSizesSwapEmphasisEverySecond) {
  struct Case {
    const char* name;
    std::int32_t step;
    std::int32_t t;
    std::array<std::int16_t, 2> sizes;
  };
  // Ticks walked from 0 in steps of `step`; the sizes after tick t.
  const Case cases[] = {
      {"step 1, first half", 1, 59, {16, 28}},  {"step 1, moving", 1, 65, {22, 22}},
      {"step 1, there", 1, 71, {28, 16}},       {"step 1, stays", 1, 119, {28, 16}},
      {"step 1, back", 1, 131, {16, 28}},       {"step 2, moving", 2, 60, {18, 26}},
      {"step 2, there", 2, 72, {28, 16}},       {"step 2, back", 2, 132, {16, 28}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HudViewAnim anim;
    // The sizes depend on the calls made and not on the tick alone, so every tick up to the wanted
    // one has to be walked. At step 2 tick 72 is the seventh move, and 14 is held at the distance
    // of 12.
    for (std::int32_t t = c.step; t <= c.t; t += c.step) hud_slot_animate(anim, t, c.step);
    EXPECT_EQ(anim.slot_size, c.sizes);
    EXPECT_EQ(anim.last_tick, c.t);
  }
  HudViewAnim anim;
  for (std::int32_t t = 1; t <= 80; ++t) hud_slot_animate(anim, t, 1);
  hud_slot_animate(anim, 80, 1);
  EXPECT_EQ(anim.slot_size, (std::array<std::int16_t, 2>{28, 16})) << "the same tick again";
  // A tick lower than the last one restarts the animation. A plain step of 1 back from the end
  // sizes would have given 27 and 17.
  hud_slot_animate(anim, 3, 1);
  EXPECT_EQ(anim.slot_size, (std::array<std::int16_t, 2>{16, 28})) << "a new race";
  EXPECT_EQ(anim.last_tick, 3);
}

// The number of karts is the sum of two 16-bit values in RAM, held between one and six, so a
// capture taken with no karts still gives one marker and a large sum does not read past the six
// records.
TEST(HudViews, RamKartCountIsClampedToOneToSix) {
  // The sizes are those of the console's memories, 2 MiB of main RAM and 1 KiB of scratchpad.
  sim::PsMem ram = sim::mem_new(std::vector<std::uint8_t>(0x200000), std::vector<std::uint8_t>(0x400));
  // All six records are filled with different seeds, so each marker can be traced to the kart it
  // came from.
  for (std::uint32_t k = 0; k < 6; ++k)
    ASSERT_TRUE(sim::mem_copy_in(ram, CAPTURE_KARTS + 1284 * k, testkit::random_kart_record(k)));
  struct Case {
    std::uint16_t a, b;
    std::size_t markers;
  };
  // The sums are 0, 9 and 3, which give one, six and three markers.
  for (const Case c : {Case{0, 0, 1}, Case{5, 4, 6}, Case{2, 1, 3}}) {
    SCOPED_TRACE(c.markers);
    ASSERT_TRUE(sim::mem_copy_in(ram, 0x800B0DFE, testkit::le16(c.a)));
    ASSERT_TRUE(sim::mem_copy_in(ram, 0x800B0C98, testkit::le16(c.b)));
    const ItemHudInput in = hud_item_input_from_ram(ram);
    ASSERT_EQ(in.markers.size(), c.markers);
    // The last marker comes from kart count - 1, which shows that the karts are read in order from
    // 0.
    EXPECT_EQ(in.markers.back(), assets::map_marker(testkit::random_kart_record(
                                     static_cast<std::uint32_t>(c.markers - 1))));
    EXPECT_EQ(in.record, testkit::random_kart_record(0));
  }
  // The lower limit belongs to the caller: asked for no karts, the marker reader itself returns
  // none.
  EXPECT_EQ(ram_kart_markers(ram, 0).size(), 0u);
}

// The capture holds record 1 and the replay shows record 2, so each value in the views can be
// traced to its source.
TEST(HudViews, CaptureFramesGiveTheRamsItemInputAndFramesWithoutRamKeepIt) {
  const testkit::TempDir dir;
  testkit::CaptureBuilder b;
  testkit::fx_capture_regions(b);
  testkit::hud_capture_regions(b);
  b.frame(10);
  b.kart(0, testkit::random_kart_record(1));
  b.camera({1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 0, 0});
  testkit::put_capture_hud(b, {.msg_timer = 40,
                               .msg_length = -2,
                               .race_mode = 3,
                               .laps = 0x0105,
                               .race_clock = 900,
                               .course = 7,
                               .banner_slide = -5,
                               .player_count = 0,
                               .hud_flags = 0x40,
                               .special = {11, 22, 33}});
  b.write(dir.path());
  // Opening needs a list for its warnings; the test goes on as long as frames come back.
  std::vector<std::string> warnings;
  std::optional<CaptureFrames> frames = capture_frames_open(dir.path().string(), warnings);
  ASSERT_TRUE(frames);

  World w;
  replay_world(w, testkit::random_kart_record(2));
  w.insert_resource(std::move(*frames));
  CaptureRun run;
  // The capture run names the VBlank on show, and only a frame recorded under that number supplies
  // values. Frame 10 was written above.
  run.shown_vb = 10;
  w.insert_resource(std::move(run));
  Views v;
  v.schedule.run(w);
  const ItemHudInput& in = *w.resource<ItemHudView>().input;
  EXPECT_EQ(in.record, testkit::random_kart_record(1));
  EXPECT_EQ(in.camera_matrix, (std::array<std::int16_t, 9>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // The clock comes from the captured RAM here, not from the kart record as in a plain replay.
  EXPECT_EQ(in.race_clock, 900u);
  EXPECT_EQ(in.course, 7);
  EXPECT_EQ(in.banner_slide, -5);
  // A captured count of 0 is raised to 1, so the HUD has a player to draw for.
  EXPECT_EQ(in.player_count, 1u);
  EXPECT_EQ(in.special_present, 1u);
  EXPECT_EQ(in.special_progress, 33u);
  EXPECT_FALSE(in.gauge_tint);
  // The player view takes the RAM's values but the replayed record's bytes.
  const PlayerHud& h = *w.resource<HudView>().hud;
  EXPECT_EQ(h.msg_timer, 40u);
  // The signed length -2 keeps its 32 bits when stored unsigned.
  EXPECT_EQ(h.msg_length, 0xFFFFFFFEu);
  // Only the low byte of 0x0105 counts as the number of laps.
  EXPECT_EQ(h.laps, 5);
  EXPECT_EQ(h.race_mode, 3);
  EXPECT_EQ(h.cross_on, 0) << "HudFrame has no message";
  // A frame the capture did not record: the item input stays, the view falls back.
  const ItemHudInput kept = in;
  w.resource_mut<CaptureRun>().shown_vb = 11;
  v.schedule.run(w);
  EXPECT_EQ(*w.resource<ItemHudView>().input, kept);
  // 300 is the start value of HudFrame, so the message length no longer comes from the capture.
  EXPECT_EQ(w.resource<HudView>().hud->msg_length, 300u);
}

// Each pass lacks exactly one of the two things the split view needs: the first has an item view
// but no second kart, the second has the kart but no item view. The player count and second camera
// are present in both.
TEST(HudViews, TwoPlayersWithoutItemsOrKartsGiveNoSplitHud) {
  for (const bool with_karts : {false, true}) {
    SCOPED_TRACE(with_karts);
    World w;
    RaceRes race;
    auto live = std::make_unique<LiveRace>();
    live->session = session_with(with_karts ? 1 : 0);
    live->session.race.players = 2;
    live->session.camera2.emplace();
    race.source = std::move(live);
    w.insert_resource(std::move(race));
    // Setup comes before the next two steps, since it clears the item view and removes any
    // SplitHud.
    hud_setup(w);
    // A SplitHud left from before makes the test stricter: the update has to remove it, not just
    // refrain from making one.
    w.insert_resource(SplitHud{});
    // An item view is always there in a live race; the split view needs one.
    if (!with_karts) w.resource_mut<ItemHudView>().input = ItemHudInput{};
    hud_split_update(w);
    EXPECT_FALSE(w.has_resource<SplitHud>());
  }
}

// ---- the tick driver on the test game's disc -------------------------------------------------

const std::string RACE_COURSE = std::to_string(testkit::RACE_COURSE_ID);

// Sets up the part of the HUD that reads the race, without projection and drawing. Both views wait
// for the tick driver, which fills HudFrame, and the split view waits for both; in another order a
// view would show the tick before. The world must be booted before this is called.
void add_hud_after_driver(engine::App& app) {
  hud_setup(app.world());
  app.add_system(engine::schedules::UPDATE, "race_tick_driver", race_tick_driver);
  app.add_system(engine::schedules::UPDATE, "hud_view_update", hud_view_update)
      .after("race_tick_driver");
  app.add_system(engine::schedules::UPDATE, "hud_item_view_update", hud_item_view_update)
      .after("race_tick_driver");
  app.add_system(engine::schedules::UPDATE, "hud_split_update", hud_split_update)
      .after("hud_view_update")
      .after("hud_item_view_update");
}

// Works only for a live race: std::get throws when the source is a replay. The reference points
// into the world's own race, so it shows the session as it is now and not a copy.
const sim::SimSession& live_session(const World& w) {
  return std::get<std::unique_ptr<LiveRace>>(w.resource<RaceRes>().source)->session;
}

// The frame is compared with the session after the last update, so equal clocks show that HudFrame
// is filled once the tick has run and that the views then take their values from it.
TEST(HudDriverDeathTest, ALiveTickFillsTheFrame) {
  testing::in_child([] {
    engine::App app;
    testing::boot_for_driver(app.world(), {"--skip-title", "--course", RACE_COURSE});
    add_hud_after_driver(app);
    for (int i = 0; i < 5; ++i) app.update();
    const World& w = app.world();
    const HudFrame& f = w.resource<HudFrame>();
    const sim::SimSession& s = live_session(w);
    EXPECT_EQ(f.valid, 1u);
    EXPECT_EQ(f.race_clock, static_cast<std::uint32_t>(s.race.race_clock));
    EXPECT_EQ(f.msg_timer, static_cast<std::uint32_t>(s.race.countdown));
    EXPECT_EQ(f.laps, 3);
    EXPECT_EQ(f.race_mode, 1);
    ASSERT_TRUE(w.resource<HudView>().hud);
    EXPECT_EQ(w.resource<HudView>().hud->race_clock, f.race_clock);
    const ItemHudInput& in = *w.resource<ItemHudView>().input;
    // One marker for each kart in the session, in contrast to a replay, which has one in all.
    EXPECT_EQ(in.markers.size(), s.karts.size());
    EXPECT_EQ(in.frame_counter, s.race.frame_counter);
    EXPECT_EQ(in.course, testkit::RACE_COURSE_ID);
    EXPECT_FALSE(w.has_resource<SplitHud>()) << "one player";
  });
}

// Index 0 of each pair belongs to player one and index 1 to player two, whose kart is karts[1] and
// whose camera is the session's second one.
TEST(HudDriverDeathTest, TwoPlayersGiveTheSplitHudPlayerTwosRecord) {
  testing::in_child([] {
    engine::App app;
    testing::boot_for_driver(app.world(),
                             {"--skip-title", "--course", RACE_COURSE, "--players", "2"});
    add_hud_after_driver(app);
    for (int i = 0; i < 3; ++i) app.update();
    const World& w = app.world();
    ASSERT_TRUE(w.has_resource<SplitHud>());
    const SplitHud& split = w.resource<SplitHud>();
    const sim::SimSession& s = live_session(w);
    // Copied into a vector because the item input keeps its record as one, and the two can then be
    // compared directly.
    const std::vector<std::uint8_t> second(s.karts[1].bytes.begin(), s.karts[1].bytes.end());
    EXPECT_EQ(split.items[1].record, second);
    EXPECT_EQ(split.items[1].camera_matrix, s.camera2->race_camera.matrix);
    // Player one's half uses the same record as the ordinary item view, so the split view builds
    // on that view and has to run after it.
    EXPECT_EQ(split.items[0].record, w.resource<ItemHudView>().input->record);
    // Byte 1226 of a kart record holds the place. Reading it from both karts shows that the second
    // half does not repeat the first player's values.
    EXPECT_EQ(split.players[1].place, sim::kart_u8(s.karts[1], 1226));
    EXPECT_EQ(split.players[0].place, sim::kart_u8(s.player(), 1226));
    EXPECT_EQ(split.players[1].stunt.extra_on, 2u);
  });
}

}  // namespace
}  // namespace hud_test
}  // namespace gw::game
