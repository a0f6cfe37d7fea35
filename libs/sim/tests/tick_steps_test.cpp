// libs/sim/tests/tick_steps_test.cpp: steps of the session tick whose work a whole race does not
// show on its own, each checked on a session of the proving course: what the prologue hands
// the kart updates, the timed finishes, the camera's bob angles, the pulse objects, the cursor
// reset, the look points and the warp records; and the steps whose work a race's result can
// hide: a weapon's flight, the 60-tick halves' pad words, the leader, the players' aim, the
// hooks, the particles, the camera's sight for the item actors, the second camera, a fired
// special, the tyre marks and (on the generated game's course with a lift) the lift's motion.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "assets/ter.hpp"
#include "sim/ai.hpp"
#include "sim/director.hpp"
#include "sim/fixed.hpp"
#include "sim/items/character_moves.hpp"
#include "sim/items/pickups.hpp"
#include "sim/items/weapons.hpp"
#include "sim/lifts.hpp"
#include "sim/particles.hpp"
#include "sim/step.hpp"
#include "sim/stunt.hpp"
#include "sim/tests/game_disc.hpp"
#include "sim/tests/proving_disc.hpp"
#include "sim/tick.hpp"
#include "sim/tick_helpers.hpp"
#include "sim/title.hpp"
#include "sim/watch.hpp"
#include "sim/weather.hpp"
#include "testkit/game.hpp"
#include "testkit/racers_fixture.hpp"

namespace gw::sim {
namespace tick_steps_test {
namespace {

using proving_test::proving_race;

void step_ok(SimSession& s, std::uint16_t pad = 0) {
  const StepOutcome r = session_step(s, pad);
  ASSERT_TRUE(r.has_value()) << session_error_debug(r.error());
}

// A race whose countdown is over and whose clock runs.
SimSession racing(std::uint8_t opponents = 5) {
  SimSession s = proving_race(30, opponents);
  while (s.race.countdown != 0 || s.race.race_clock == 0) {
    EXPECT_TRUE(session_step(s, 0).has_value());
    if (s.ticks > 2000) break;
  }
  return s;
}

// The title course's session, its scene shared with the front end.
SimSession title_session() {
  auto world = world_load(proving_test::proving_disc(), COURSE_TITLE);
  EXPECT_TRUE(world.has_value()) << world.error().text;
  auto started = session_start(proving_test::proving_disc(), course_setup_for_row(world->course));
  EXPECT_TRUE(started.has_value());
  return std::move(*started);
}

TEST(TickSteps, ItemEventsAreTheTicksOwn) {
  SimSession s = proving_race();
  s.race.item_block.item_events.push_back({1, 0, 0, 3});
  step_ok(s);  // on the grid nobody fires or picks anything up
  EXPECT_TRUE(s.race.item_block.item_events.empty());
}

TEST(TickSteps, TheListenersAreTheCamerasAsTheTickStarts) {
  SimSession s = proving_race();
  s.camera1.cam_pos = {1000, -2000, 3000};
  CameraView second = s.camera1;
  second.cam_pos = {-7, 8, -9};
  s.camera2 = second;
  step_ok(s);
  EXPECT_EQ(s.race.listeners[0], (Point3{1000, -2000, 3000}));
  EXPECT_EQ(s.race.listeners[1], (Point3{-7, 8, -9}));
}

// With two players each computer kart listens through the nearer player's camera: the tick
// hands the kart updates both cameras' points.
TEST(TickSteps, ComputerKartsListenThroughTheNearerCamera) {
  SimSession s = proving_race();
  s.race.players = 2;
  const Point3 at = s.karts[3].pos;
  struct Case {
    Point3 first, second;
    std::uint8_t listener;
  };
  const Case cases[] = {
      {at, {at[0] + 3000, at[1], at[2]}, 0},  // the first camera on the kart
      {{at[0] + 3000, at[1], at[2]}, at, 1},  // the second
      {{0, 0, 0}, at, 1},
  };
  for (const Case& c : cases) {
    SimSession t = s;
    t.camera1.cam_pos = c.first;
    CameraView second = t.camera1;
    second.cam_pos = c.second;
    t.camera2 = second;
    step_ok(t);
    EXPECT_EQ(t.karts[3].listener, c.listener);
  }
}

TEST(TickSteps, TheFinishCuesAreTheTicksOwn) {
  SimSession s = proving_race();
  for (KartState& k : s.karts) k.finish_fx = 0xC0;
  step_ok(s);
  for (const KartState& k : s.karts) EXPECT_EQ(k.finish_fx & 0xC0, 0);
}

TEST(TickSteps, TheTickSetsTheVblanksItRuns) {
  SimSession s = proving_race();
  s.race.vblanks = 7;
  step_ok(s);
  EXPECT_EQ(s.race.vblanks, 2u);
}

TEST(TickSteps, RacersAreTheKartsLessTheExtras) {
  SimSession s = proving_race();
  s.race.racers = 99;
  step_ok(s);
  EXPECT_EQ(s.race.racers, s.karts.size());
}

// The timed kinds: a challenge whose marks are all taken finishes the player, and the record
// slot goes to the wins (stunt course) or marks the course.
TEST(TickSteps, TimedKindsFinishThePlayerAndKeepTheRecordSlot) {
  struct Case {
    std::uint8_t marks;
    std::uint8_t record_slot;
    std::uint16_t game_type;
    std::uint8_t finished;
    std::uint32_t wins_bit;
    std::uint16_t course_flags;
  };
  const Case cases[] = {
      {1, NO_RECORD_SLOT, 0, 1, 0, 0},
      {0, NO_RECORD_SLOT, 0, 0, 0, 0},
      {1, 3, 3, 1, 1u << 3, 0},
      {1, 3, 0, 1, 0, 0x10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << int{c.marks} << " " << int{c.record_slot} << " " << c.game_type);
    SimSession s = proving_race();
    s.first_tick = 1;  // no race flow this tick
    s.race.time_limit_on = 1;
    s.race.finish_marks = c.marks;
    s.race.record_slot = c.record_slot;
    s.race.game_type = c.game_type;
    s.race.record_wins = 0;
    s.race.course_flags = 0;
    step_ok(s);
    EXPECT_EQ(s.player().finished, c.finished);
    EXPECT_EQ(s.player().mood & 1, c.finished);
    EXPECT_EQ(s.player().view_toggle & 0x80, c.finished != 0 ? 0x80 : 0);
    EXPECT_EQ(s.race.record_wins, c.wins_bit);
    EXPECT_EQ(s.race.course_flags & 0x10, c.course_flags);
  }
}

TEST(TickSteps, TheBobAnglesFollowTheCameraYaw) {
  SimSession s = proving_race();
  s.first_tick = 1;  // the frame counter stays as it is until the tick's end
  s.camera1.cam_yaw = 1000;
  s.race.bob_angles = {};
  const std::uint32_t frame = s.race.frame_counter;
  step_ok(s);
  for (std::uint32_t k = 0; k < 4; ++k) {
    const std::int32_t sine = s.world.tables.sin.at((frame * 64 + k * 1024) & 0xFC0);
    EXPECT_EQ(s.race.bob_angles[k], (1000 + sine / 64) & 0xFFF);
  }
}

TEST(TickSteps, PulseObjectsSwitchOnAndSound) {
  SimSession s = proving_race();
  ASSERT_FALSE(s.race.objects.span_list.empty());
  for (SpanRecord& r : s.race.objects.span_list) r = SpanRecord{0, 0, 0, 0, 0};
  step_ok(s);
  for (const SpanRecord& r : s.race.objects.span_list) EXPECT_EQ(r.on, 1);
}

TEST(TickSteps, ACursorResetTakesEffectOnce) {
  SimSession s = proving_race();
  step_ok(s);
  SimSession reset = s;
  reset.cursor_reset = 0x8001F000;
  step_ok(s);
  step_ok(reset);
  EXPECT_FALSE(reset.cursor_reset.has_value());
  EXPECT_NE(reset.race.rand_cursor, s.race.rand_cursor);
  EXPECT_LT(reset.race.rand_cursor - 0x8001F000, 64u);
}

// A human kart posing idle looks at the nearest watch point.
TEST(TickSteps, AnIdlePlayerLooksAtTheNearestWatchPoint) {
  SimSession s = racing();
  ASSERT_FALSE(s.world.paths.kind7_points.empty());
  s.player().idle_pose = 1;
  s.player().special_state = 0;
  s.player().flags &= ~(1u << 17);
  step_ok(s);
  EXPECT_LT(s.player().look_dist, 0x7FFFFFFF);
  bool at_watch = false;
  for (const Point3& p : s.world.paths.kind7_points) at_watch |= s.player().look_point == p;
  EXPECT_TRUE(at_watch);
}

// Before the start the karts look at the camera that follows them.
TEST(TickSteps, BeforeTheStartTheKartsLookAtTheirCamera) {
  SimSession s = proving_race();
  ASSERT_GE(s.race.countdown, s.race.start_window);
  s.camera1.race_camera.sub_state = 0;  // the camera's look-at word: not idle
  s.camera1.cam_pos = {3200, -640, 6400};
  step_ok(s);
  for (const KartState& k : s.karts) {
    EXPECT_EQ(k.look_dist, 0);
    EXPECT_EQ(k.look_point, (Point3{100, -20, 200}));
  }
}

// A kart driven onto the course's warp pad is taken by it.
TEST(TickSteps, TheWarpPadTakesAKart) {
  SimSession s = racing();
  ASSERT_FALSE(s.world.paths.kind21_triples.empty());
  const Point3& pad = s.world.paths.kind21_triples[0][0];
  KartState& k = s.player();
  for (std::size_t i = 0; i < 3; ++i) k.pos[i] = k.prev_pos[i] = pad[i] * 32;
  ASSERT_EQ(k.warp, 255);
  step_ok(s);
  EXPECT_NE(s.player().warp, 255);
}

TEST(TickSteps, AForcedPlaceHoldsThePlayersPlace) {
  SimSession s = racing();
  s.forced_place.flag = 1;
  s.forced_place.place = 4;
  s.player().place_flash = 9;
  step_ok(s);
  EXPECT_EQ(s.player().place, 4);
  EXPECT_EQ(s.player().shown_place, 4);
  EXPECT_EQ(s.player().place_flash, 0);
}

TEST(TickSteps, SpinnersTurnByTheirSpeedEachVblank) {
  SimSession s = proving_race();
  s.race.objects.spinner_angles = {0, 4090};
  s.race.objects.spinner_speeds = {5, 7};
  step_ok(s);
  EXPECT_EQ(s.race.objects.spinner_angles[0], 10);
  EXPECT_EQ(s.race.objects.spinner_angles[1], (4090 + 14) & 0xFFF);
}

// A kart on the scripted path (mood bit 6) is pulled to the point the race's cycle names.
TEST(TickSteps, TheCycleCursorPullsAScriptedKart) {
  SimSession s = racing();
  ASSERT_TRUE(s.world.special_paths[2].has_value());
  KartState& k = s.karts[2];
  k.mood = static_cast<std::uint16_t>(k.mood | 0x40);
  k.script_path = 0;
  SimSession still = s;
  s.race.cycle_index = 1;
  s.race.item_block.token_count = 1;
  still.race.cycle_index = 0;
  still.race.item_block.token_count = 1;
  step_ok(s);
  step_ok(still);
  EXPECT_NE(s.karts[2].pos, still.karts[2].pos);
  EXPECT_EQ(s.karts[2].vel, (Point3{0, 0, 0}));
}

// The terrain's groups follow the lifts and the breakables, one entry per group.
TEST(TickSteps, TheTerrainFollowersKeepAnEntryPerGroup) {
  SimSession s = proving_race();
  ASSERT_FALSE(s.race.objects.lifts.empty());
  const std::size_t groups = s.world.terrain.groups.size();
  ASSERT_GT(groups, 0u);
  ASSERT_EQ(s.race.objects.breakables.size(), groups);
  s.world.lift_states.clear();
  s.world.breakable_states.clear();
  step_ok(s);
  EXPECT_EQ(s.world.lift_states.size(), groups);
  EXPECT_EQ(s.world.breakable_states.size(), groups);
}

TEST(TickSteps, VoiceTimersCountDown) {
  SimSession s = proving_race();
  s.race.voice_timers[0] = 10;
  step_ok(s);
  EXPECT_EQ(s.race.voice_timers[0], 8);
}

TEST(TickSteps, ThePlayersRumbleIsScaledAndCountedDown) {
  SimSession s = proving_race(30, 0);  // alone on the grid: nothing else shakes the kart
  s.player().rumble_left = 3;
  s.player().rumble_length = 6;
  s.player().rumble_strength = 200;
  step_ok(s);
  EXPECT_EQ(s.rumble_out[0], 100);
  EXPECT_EQ(s.player().rumble_left, 1);
}

// The meter's gauge empties while the special meter is full and fills back otherwise, four a
// VBlank: the generated races do not always fill a meter, so the gauge is driven here.
TEST(TickSteps, TheMeterGaugeFollowsAFullSpecialMeter) {
  struct Case {
    std::int32_t meter;
    std::int16_t gauge_before;
    std::int16_t gauge_after;
  };
  const Case cases[] = {{420, 96, 88}, {419, 0, 8}, {0, 96, 96}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.meter);
    SimSession s = proving_race(30, 0);
    s.player().special_meter = static_cast<decltype(s.player().special_meter)>(c.meter);
    s.player().meter_gauge = c.gauge_before;
    step_ok(s);
    EXPECT_EQ(s.player().meter_gauge, c.gauge_after);
  }
}

TEST(TickSteps, TheFirstCameraFollowsThePlayer) {
  SimSession s = racing();
  const Point3 before = s.camera1.cam_pos;
  s.camera_context = CameraContext{};
  for (int i = 0; i < 30; ++i) step_ok(s, PAD_CROSS);
  EXPECT_NE(s.camera1.cam_pos, before);
  EXPECT_EQ(s.camera_context.laps, s.race.laps);
}

// The alternate and overhead views are set in the stored camera context by whoever chooses them;
// the race's ticks keep them and the director takes them from there.
TEST(TickSteps, TheTickKeepsTheStoredViews) {
  struct Case {
    const char* name;
    std::uint8_t alt_view;
    std::int8_t overhead;
    std::uint16_t mode;
  };
  const Case cases[] = {
      {"alternate view", 1, 0, CAM_TRACK_SECTION},
      {"overhead view", 0, 7, CAM_OVERHEAD},
      {"neither", 0, 0, CAM_CHASE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimSession s = racing();
    s.camera_context.alt_view = c.alt_view;
    s.camera_context.overhead = c.overhead;
    for (int i = 0; i < 3; ++i) step_ok(s);
    EXPECT_EQ(s.camera1.race_camera.mode, c.mode);
    EXPECT_EQ(s.camera_context.alt_view, c.alt_view);
    EXPECT_EQ(s.camera_context.overhead, c.overhead);
    EXPECT_EQ(s.camera_context.laps, s.race.laps);
  }
}

// On a stunt course the track-section view tells a player's kart where it stands in its gate:
// how far along the gate (in 1/128) and how far across from the left rail. The stunt standings
// rank by gate and that fraction, so a player halfway through the gate stands ahead of another
// kart an eighth of the way in (a computer kart, which has no fraction, or the other player),
// where without the fraction the player would be behind. In a split race the second camera
// measures the second player.
TEST(TickSteps, TheTrackSectionViewPlacesEachPlayerWithinItsStuntGate) {
  for (const std::size_t measured : {std::size_t{0}, std::size_t{1}}) {
    SCOPED_TRACE(measured);
    SimSession s = racing(1);
    if (measured == 1) {
      s.karts[1].mood = static_cast<std::uint16_t>(s.karts[1].mood & ~1u);
      s.race.players = 2;
      s.camera2 = s.camera1;
    }
    KartState& kart = s.karts[measured];
    KartState& other = s.karts[1 - measured];
    const std::int32_t px = kart.pos[0] >> 5;
    const std::int32_t pz = kart.pos[2] >> 5;
    // Gates run toward -z: rows 2000 course units before and after the kart, the left rail 3000
    // units to the kart's left and the right rail 1000 to the right; long enough that the karts
    // stay in the first gate while the test runs.
    const std::int32_t left = px - 3000, right = px + 1000;
    const std::int32_t row0 = pz + 2000, row1 = pz - 2000, row2 = pz - 6000;
    s.world.stunt.ribbon =
        std::pair{std::vector<Point3>{{left, 0, row0}, {left, 0, row1}, {left, 0, row2}},
                  std::vector<Point3>{{right, 0, row0}, {right, 0, row1}, {right, 0, row2}}};
    s.race.game_type = 3;
    other.pos = {kart.pos[0], kart.pos[1], (row0 - 500) * 32};
    other.prev_pos = other.pos;
    for (KartState& k : s.karts) k.stunt_gate = 0;
    s.camera_context.alt_view = 1;

    step_ok(s);
    const CameraView& camera = measured == 0 ? s.camera1 : *s.camera2;
    ASSERT_EQ(camera.race_camera.mode, CAM_TRACK_SECTION);
    const KartState& k = s.karts[measured];
    const std::int32_t z = k.pos[2] >> 5;
    const std::int32_t x = k.pos[0] >> 5;
    EXPECT_EQ(k.camera_pair[0], 128 * (row0 - z) / (row0 - row1));
    EXPECT_NEAR(k.camera_pair[1], 128 * (x - left) / (right - left), 1);
    if (measured == 1) {
      EXPECT_NEAR(s.karts[0].camera_pair[0], 16, 1);
    }

    for (int i = 0; i < 3; ++i) step_ok(s);
    EXPECT_EQ(s.karts[0].stunt_gate, 0);
    EXPECT_EQ(s.karts[1].stunt_gate, 0);
    EXPECT_GT(s.karts[measured].progress, s.karts[1 - measured].progress);
    EXPECT_EQ(s.karts[measured].place, 1);
    EXPECT_EQ(s.karts[1 - measured].place, 2);
  }
}

// A splash of the player's kart marks the next slot of the ring at the kart's water line.
TEST(TickSteps, ASplashMarksTheRing) {
  SimSession s = proving_race(30, 0);
  ASSERT_TRUE(s.race.fx_state.has_value());
  s.player().splash_flag = 1;
  s.player().splash_size = 100;
  const std::uint8_t at = s.race.fx_state->tyres.index;
  step_ok(s);
  const TyreMarkRing& ring = s.race.fx_state->tyres;
  EXPECT_EQ(ring.index, (at + 1) % TYRE_MARK_SLOTS);
  const KartState& k = s.player();
  EXPECT_EQ(ring.marks[at].kart_pos[0], k.pos[0]);
  EXPECT_EQ(ring.marks[at].kart_pos[2], k.pos[2]);
  // The particles' step of the same tick has aged the new mark by the tick's 2 VBlanks: life
  // 32 - 2, brightness 64 + 2 x 2.
  std::array<std::uint8_t, 12> aged = SPLASH_MARK_BYTES;
  aged[6] = 30;
  aged[10] = 68;
  EXPECT_EQ(ring.marks[at].fixed, aged);
}

// A spark of life 5 after a 2-VBlank tick has life 3 and shows its colour at 3/8.
TEST(TickSteps, SparksFadeOut) {
  SimSession s = proving_race(30, 0);
  ASSERT_TRUE(s.race.fx_state.has_value());
  auto& spark = s.race.fx_state->sparks[31];
  spark[SPARK_LIFE_BYTE] = 5;
  spark[26] = 200;
  spark[12] = 10;  // x speed
  step_ok(s);
  const auto& after = s.race.fx_state->sparks[31];
  EXPECT_EQ(after[SPARK_LIFE_BYTE], 3);
  EXPECT_EQ(after[29], 200 * 3 / 8);
  EXPECT_EQ(after[0], 20);
}

TEST(TickSteps, AWeatherRequestIsTakenOnce) {
  SimSession s = proving_race(30, 0);
  weather_set_mode(s.race.weather, WEATHER_RAIN, 0);
  step_ok(s);
  EXPECT_EQ(weather_mode(s.race.weather), WEATHER_NONE);
}

TEST(TickSteps, TheCueStepClearsTheAnnouncerRequest) {
  SimSession s = racing();
  s.race.announcer_request.flag = 1;
  step_ok(s);
  EXPECT_EQ(s.race.announcer_request.flag, 0);
}

// The start's stage: the flow runs once more at the tick's end while the start is not done.
TEST(TickSteps, TheEndOfTheStartRunsTheFlowOnce) {
  SimSession s = proving_race();
  s.first_tick = 1;
  s.start_stage = 0;
  s.start_flow = 1;
  const std::uint32_t frames = s.race.frame_counter;
  SimSession longer = s;
  step_ok(s);
  EXPECT_EQ(s.start_stage, 2);
  EXPECT_EQ(s.race.frame_counter, frames + 2);
  // A one-shot length for that flow is used and dropped.
  longer.vblank_override = 5;
  step_ok(longer);
  EXPECT_EQ(longer.race.frame_counter, frames + 5);
  EXPECT_FALSE(longer.vblank_override.has_value());
  // The next tick runs the flow at its start only: the start is done.
  step_ok(s);
  EXPECT_EQ(s.race.frame_counter, frames + 4);
}

TEST(TickSteps, EachKartUpdateSeesTheOthersDoneAndLaps) {
  SimSession s = proving_race();
  for (auto& d : s.race.racer_done) d = {9, 9};
  s.karts[2].finished = 1;
  s.karts[2].laps = 2;
  step_ok(s);
  EXPECT_EQ(s.race.racer_done[2], (std::array<std::uint8_t, 2>{1, 2}));
  for (std::size_t k = 0; k < s.race.racer_done.size(); ++k) {
    const std::array<std::uint8_t, 2> want =
        k < s.karts.size() ? std::array<std::uint8_t, 2>{s.karts[k].finished, s.karts[k].laps}
                           : std::array<std::uint8_t, 2>{0, 0};
    EXPECT_EQ(s.race.racer_done[k], want);
  }
}

// A second human kart drives on player 2's pad word.
TEST(TickSteps, TheSecondKartDrivesOnTheSecondPad) {
  SimSession s = racing();
  s.karts[1].mood = static_cast<std::uint16_t>(s.karts[1].mood & ~1u);
  SimSession idle = s;
  s.pad2 = PAD_CROSS;
  for (int i = 0; i < 20; ++i) {
    step_ok(s);
    step_ok(idle);
  }
  EXPECT_NE(s.karts[1].pos, idle.karts[1].pos);
  EXPECT_EQ(s.karts[1].pad & PAD_CROSS, PAD_CROSS);
}

// On a course with the chicken its actor runs and the race's aim point follows it.
TEST(TickSteps, TheChickenRunsWhereTheCourseHasIt) {
  SimSession s = racing();
  s.race.course_flags = static_cast<std::uint16_t>(s.race.course_flags | 0x40);
  s.race.chicken_actor.x = 1234;
  s.race.chicken_actor.y = -5;
  s.race.chicken_actor.z = 5678;
  s.race.chicken.aim_point = {};
  step_ok(s);
  EXPECT_EQ(s.race.chicken.aim_point,
            (Point3{s.race.chicken_actor.x, s.race.chicken_actor.y, s.race.chicken_actor.z}));
  EXPECT_NE(s.race.chicken.aim_point, (Point3{0, 0, 0}));
}

TEST(TickSteps, TheTitleSceneHandsOverItsRespawnedKart) {
  SimSession s = title_session();
  ASSERT_TRUE(s.world.scene_share);
  const TitleMarkers markers =
      s.world.scene_share->title_markers.with([](TitleMarkers& m) { return m; });
  s.world.scene_share->kart_handoff.with([](std::optional<KartEntry>& h) { h = KartEntry{}; });
  step_ok(s);
  EXPECT_FALSE(s.world.scene_share->kart_handoff.with(
      [](std::optional<KartEntry>& h) { return h.has_value(); }));
  for (int i = 0; i < 120; ++i) step_ok(s);
  EXPECT_NE(s.world.scene_share->title_markers.with([](TitleMarkers& m) { return m; }), markers);
}

TEST(TickSteps, TheCameraTakesTheHoldOnce) {
  SimSession s = proving_race();
  s.rand_hold = 1;
  step_ok(s);
  EXPECT_EQ(s.rand_hold, 0);
}

// In the start's window each cue pass moves the cursor on; a camera that cuts runs two.
TEST(TickSteps, ADoubleSteppingCameraRunsTheCueStepTwice) {
  SimSession s = proving_race();
  while (!(s.race.countdown > 0 && s.race.countdown < s.race.start_window)) {
    step_ok(s);
    ASSERT_LT(s.ticks, 2000u);
  }
  SimSession twice = s;
  twice.camera1.race_camera.mode = 12;  // the director leaves this mode: a cut
  step_ok(s);
  step_ok(twice);
  const std::uint32_t extra = twice.race.rand_cursor - s.race.rand_cursor;
  EXPECT_TRUE(extra == 6 || extra == 7) << extra;
}

// On the title course a kart knocked out is born again in its slot at once.
TEST(TickSteps, TheTitleCourseRespawnsAKnockedOutKart) {
  SimSession s = title_session();
  while (s.race.countdown != 0) {
    step_ok(s);
    ASSERT_LT(s.ticks, 2000u);
  }
  ASSERT_GT(s.karts.size(), 2u);
  s.karts[2].damage = 200;
  const std::uint8_t before = s.kart_entries[1].character;
  step_ok(s);
  EXPECT_EQ(s.karts[2].finished, 0);
  EXPECT_LT(s.karts[2].damage, 125);
  // The kart list takes the new kart's entry: it is drawn from its new character's models.
  EXPECT_NE(s.karts[2].character, before);
  EXPECT_EQ(s.kart_entries[1].character, s.karts[2].character);
}

// A human kart in water draws a byte for its splash each 30 Hz tick, unless it splashes anyway.
TEST(TickSteps, AKartInTheWaterDrawsForItsSplash) {
  SimSession wet = racing(0);
  const auto [x, z] = testkit::proving_loop_point(testkit::PROVING_WATER_TURN);
  KartState& k = wet.player();
  k.pos = k.prev_pos = {x * 32, 0, z * 32};
  k.vel = {0, 0, 0};
  SimSession splashing = wet;
  splashing.player().splash_flag = 1;
  step_ok(wet);
  step_ok(splashing);
  ASSERT_NE(wet.player().water_depth, 0);
  EXPECT_EQ(wet.race.rand_cursor - splashing.race.rand_cursor, 1u);
}

// The angle between two 12-bit headings, 0..2048.
int heading_gap(std::uint16_t a, std::uint16_t b) {
  const int d = (int{a} - int{b}) & 0xFFF;
  return d > 2048 ? 4096 - d : d;
}

// A weapon fired at the kart ahead flies to it, and the kart it hits is knocked into a spin.
TEST(TickSteps, AFiredWeaponReachesTheKartAheadAndSpinsIt) {
  SimSession s = racing();
  s.session_options.items_on = 1;
  std::vector<KartState*> karts;
  for (KartState& k : s.karts) karts.push_back(&k);
  const std::uint8_t slot = items::weapons_aim(karts, 0, s.race.item_block, s.race, s.world, 1,
                                               ai_random_from(s.rand_seed));
  const items::ItemSlot& shot = s.race.item_block.slots[slot];
  KartState& target = s.karts[1];
  // Where the weapon will be after the next tick's two VBlanks.
  for (std::size_t c = 0; c < 3; ++c) target.pos[c] = shot.position[c] + 2 * shot.velocity[c];
  target.prev_pos = target.pos;
  ASSERT_EQ(kart_u16(target, 1156), 0);
  bool hit = false;
  for (int i = 0; i < 12 && !hit; ++i) {
    step_ok(s);
    for (const auto& e : s.race.item_block.item_events)
      hit = hit || (e[0] == items::EVENT_HIT && e[1] == 1 && e[2] == 0);
  }
  EXPECT_TRUE(hit);
  EXPECT_NE(kart_u16(target, 1156), 0);  // spinning
}

// At 60 ticks a second the computer drivers' pad words are worked out on the first half of a
// game tick; on the second half each computer kart drives with the word the first half gave,
// even when driving afresh would give another.
TEST(TickSteps, TheSecondSixtyHertzHalfDrivesOnTheFirstHalfsPads) {
  SimSession s = proving_race(60);
  // The countdown ends within 20 seconds of half-ticks, and the halves alternate after it.
  constexpr int BUDGET = 20 * 60;
  for (int i = 0; i < BUDGET && (s.race.countdown != 0 || s.race.tick_phase != 0); ++i) step_ok(s);
  ASSERT_EQ(s.race.countdown, 0) << "the countdown did not end within " << BUDGET << " ticks";
  ASSERT_EQ(s.race.tick_phase, 0) << "no first half began within " << BUDGET << " ticks";
  step_ok(s);  // the first half
  ASSERT_EQ(s.race.tick_phase, 1);
  // Words no driver would give, standing for what the first half worked out.
  for (std::size_t j = 1; j < s.karts.size(); ++j)
    s.race.ai_pad_cache[j] = static_cast<std::uint16_t>(PAD_CROSS | PAD_LEFT | PAD_RIGHT | j);
  const auto given = s.race.ai_pad_cache;
  step_ok(s);  // the second half
  for (std::size_t k = 1; k < s.karts.size(); ++k) {
    SCOPED_TRACE(k);
    ASSERT_NE(s.karts[k].mood & 1, 0);
    EXPECT_EQ(s.karts[k].pad, given[k]);
  }
}

// The leader the karts behind catch up on is the kart in first place, whichever kart that is:
// with another kart ahead of the player, the player is behind and starts catching up.
TEST(TickSteps, TheKartsBehindCatchUpOnTheKartInFirstPlace) {
  SimSession s = racing();
  ASSERT_EQ(s.race.race_kind, 1);
  KartState& leader = s.karts[3];
  for (KartState& k : s.karts) {
    k.catchup = 0;
    k.place = static_cast<std::uint8_t>(k.index + 2);
  }
  leader.place = 1;
  s.player().place = 2;
  leader.progress = wrap_add(s.player().progress, 3000);
  step_ok(s);
  EXPECT_GT(s.player().catchup, 0);
}

// A player's aim turns toward the path ahead of the kart, tick by tick.
TEST(TickSteps, ThePlayersAimTurnsToTheWayAhead) {
  SimSession s = racing();
  const std::uint16_t ahead = s.player().heading;
  s.player().aim_heading = static_cast<std::uint16_t>((ahead + 2048) & 0xFFF);
  const int gap = heading_gap(s.player().aim_heading, ahead);
  for (int i = 0; i < 10; ++i) step_ok(s);
  EXPECT_LT(heading_gap(s.player().aim_heading, s.player().heading), gap);
}

// The hooks travel their key paths while the race runs.
TEST(TickSteps, TheHooksRunAlongTheirPaths) {
  SimSession s = racing();
  ASSERT_FALSE(s.race.objects.hooks.empty());
  const auto before = s.race.objects.hooks;
  for (int i = 0; i < 10; ++i) step_ok(s);
  for (std::size_t h = 0; h < before.size(); ++h) {
    SCOPED_TRACE(h);
    EXPECT_FALSE(std::equal(before[h].begin() + HOOK_PATH_POS,
                            before[h].begin() + HOOK_PATH_POS + 12,
                            s.race.objects.hooks[h].begin() + HOOK_PATH_POS));
  }
}

// A particle lives out its VBlanks: two 2-VBlank ticks age one of life 4 to nothing, moving it
// on the way, and its slot is free again.
TEST(TickSteps, ParticlesAgeAndDie) {
  SimSession s = proving_race(30, 0);
  ASSERT_TRUE(s.race.fx_state.has_value());
  ParticleSpawn p;
  p.pos = {1000, 2000, 3000};
  p.vel = {5, -40, -3};
  p.colour = {200, 200, 200};
  p.width = 100;
  p.height = 50;
  p.life = 4;
  particles_spawn(&*s.race.fx_state, p);
  const auto slot = static_cast<std::size_t>(s.race.fx_state->ring_index);
  ASSERT_NE(s.race.fx_state->particles[slot].look, 0);
  step_ok(s);
  const Particle& aged = s.race.fx_state->particles[slot];
  EXPECT_EQ(aged.life, 2);
  EXPECT_NE(aged.pos, p.pos);
  step_ok(s);
  EXPECT_EQ(s.race.fx_state->particles[slot].life, 0);
  EXPECT_EQ(s.race.fx_state->particles[slot].look, 0);
}

// A box a player takes in sight of that player's camera throws sparkles, and one taken out of
// sight does not; the sight is the point the camera aims at. In a split race the second
// player's camera is the second player's sight.
TEST(TickSteps, ABoxTakenInSightOfThePlayersCameraSparkles) {
  const Point3 far{1 << 28, 0, 1 << 28};
  // The particles thrown on the tick the player takes the first box, the player's camera aiming
  // at `aim` (the kart's point when empty).
  const auto thrown = [&far](std::size_t player, std::optional<Point3> aim) -> int {
    SimSession s = racing(player == 0 ? 0 : 1);
    s.session_options.items_on = 1;
    if (player == 1) {
      s.karts[1].mood = static_cast<std::uint16_t>(s.karts[1].mood & ~1u);
      s.race.players = 2;
      s.camera2 = s.camera1;
      s.camera1.cam_aim = far;
    }
    std::size_t box = s.race.item_block.pickups.size();
    for (std::size_t i = items::BOX_FIRST; i < s.race.item_block.pickups.size(); ++i)
      if (s.race.item_block.pickups[i].state == items::PICKUP_SHOWN) {
        box = i;
        break;
      }
    EXPECT_LT(box, s.race.item_block.pickups.size());
    if (box == s.race.item_block.pickups.size() || !s.race.fx_state) return -1;
    const items::Pickup p = s.race.item_block.pickups[box];
    KartState& k = s.karts[player];
    k.pos = {p.x * 32, p.y, p.z * 32};
    k.prev_pos = k.pos;
    CameraView& camera = player == 0 ? s.camera1 : *s.camera2;
    camera.cam_aim = aim.value_or(k.pos);
    const std::int32_t ring = s.race.fx_state->ring_index;
    step_ok(s);
    bool taken = false;
    for (const auto& e : s.race.item_block.item_events)
      taken = taken || (e[0] == 0 && e[1] == player);
    EXPECT_TRUE(taken);
    return static_cast<int>((s.race.fx_state->ring_index - ring + 64) % 64);
  };
  for (const std::size_t player : {std::size_t{0}, std::size_t{1}}) {
    SCOPED_TRACE(player);
    const int in_sight = thrown(player, std::nullopt);
    const int out_of_sight = thrown(player, far);
    EXPECT_GT(in_sight, out_of_sight);
  }
}

// In a split race the second camera follows the second player's kart.
TEST(TickSteps, TheSecondCameraFollowsTheSecondPlayer) {
  SimSession s = racing();
  s.karts[1].mood = static_cast<std::uint16_t>(s.karts[1].mood & ~1u);
  s.camera2 = s.camera1;
  s.pad2 = PAD_CROSS;
  for (int i = 0; i < 90; ++i) step_ok(s);
  ASSERT_TRUE(s.camera2.has_value());
  const auto dist = [](const Point3& a, const Point3& b) {
    double d = 0;
    for (std::size_t c = 0; c < 3; ++c) {
      const double e = static_cast<double>(a[c]) - static_cast<double>(b[c]);
      d += e * e;
    }
    return d;
  };
  const Point3 cam = s.camera2->cam_pos;
  EXPECT_LT(dist(cam, s.karts[1].pos), dist(cam, s.player().pos));
  EXPECT_NE(cam, s.camera1.cam_pos);
}

// A player whose special meter is full fires the character's special with R2. This special puts
// a marker somewhere around each kart it reaches, on the course's floor there: the marker stands
// on the floor face under it, at that face's height.
TEST(TickSteps, AFiredSpecialMarksTheFloorAroundEachKartItReaches) {
  SimSession s = racing();
  KartState& player = s.player();
  player.character = testkit::GAME_SPECIAL_CHARACTER;
  player.special_meter = 420;
  ASSERT_EQ(s.race.item_block.special_kind, items::SPECIAL_NONE);
  step_ok(s, PAD_R2);
  EXPECT_EQ(s.race.item_block.special_kind, testkit::GAME_SPECIAL_KIND);
  EXPECT_EQ(s.player().special_meter, 0);
  bool announced = false;
  for (const auto& e : s.race.item_block.item_events)
    announced = announced || (e[0] == 4 && e[1] == 0 && e[2] == testkit::GAME_SPECIAL_KIND);
  EXPECT_TRUE(announced);
  int reached = 0;
  for (std::size_t i = 1; i < s.karts.size(); ++i) {
    SCOPED_TRACE(i);
    const KartState& k = s.karts[i];
    if (kart_u8(k, items::K_EFFECT_KIND) != testkit::GAME_SPECIAL_KIND) continue;
    ++reached;
    const std::int32_t x = kart_i32(k, items::K_WORK_768);
    const std::int32_t y = kart_i32(k, items::K_WORK_772);
    const std::int32_t z = kart_i32(k, items::K_WORK_776);
    const std::uint32_t face = kart_u32(k, items::K_WORK_792);
    const assets::GroundProbe under = assets::ter_ground_probe(s.world.terrain, x, y, z);
    ASSERT_TRUE(under.nearest.has_value());
    EXPECT_EQ(y, under.nearest->second);
    EXPECT_EQ(face, s.world.model_base + 16u * under.nearest->first);
  }
  EXPECT_EQ(reached, 5);
  // The special lasts its length, then lets the karts go and the next special may be fired.
  int ticks = 1;
  while (s.race.item_block.special_kind != items::SPECIAL_NONE) {
    step_ok(s);
    ASSERT_LT(++ticks, 400);
  }
  EXPECT_EQ(ticks, items::SPECIAL_LENGTH / 2 + 1);
  for (const KartState& k : s.karts)
    EXPECT_EQ(kart_u8(k, items::K_EFFECT_KIND), items::SPECIAL_NONE);
}

// On the course whose object link names a lift, the lift waits at its start, then carries its
// platform down, and a kart standing on the platform goes down with it.
TEST(TickSteps, TheLiftCarriesTheKartOnItsPlatform) {
  auto world = world_load(game_test::game_disc(), testkit::ORACLE_GRID_COURSE_ID);
  ASSERT_TRUE(world.has_value()) << world.error().text;
  SessionSetup setup = course_setup_for_row(world->course);
  setup.opponents = 0;
  auto started = session_start(game_test::game_disc(), setup);
  ASSERT_TRUE(started.has_value()) << session_error_debug(started.error());
  SimSession s = std::move(*started);
  while (s.race.countdown != 0) {
    step_ok(s);
    ASSERT_LT(s.ticks, 2000u);
  }
  ASSERT_FALSE(s.race.objects.lifts.empty());
  const auto lift = [&s] { return s.race.objects.lifts[0]; };
  // The lift has just come back to its start.
  while (!(lift().offset == testkit::GRID_LIFT_START && lift().timer == lift().wait_a)) {
    step_ok(s);
    ASSERT_LT(s.ticks, 3000u);
  }
  const auto [x, z] = testkit::GRID_LIFT_PLATFORM;
  constexpr std::int32_t deck = testkit::GRID_LIFT_PLATFORM_Y * 32;
  constexpr std::int32_t travel = (testkit::GRID_LIFT_END - testkit::GRID_LIFT_START) * 32;
  s.player().pos = s.player().prev_pos = {x * 32, deck, z * 32};
  s.player().vel = {0, 0, 0};
  int ticks = 0;
  while (lift().offset == testkit::GRID_LIFT_START) {
    EXPECT_EQ(s.player().pos[1], deck);
    step_ok(s);
    ASSERT_LT(++ticks, 100);
  }
  EXPECT_EQ(ticks, lift().wait_a / 2);  // two VBlanks a tick
  // On its way down the lift goes a step a tick and the kart goes down after it.
  std::int32_t y = s.player().pos[1];
  while (lift().offset != testkit::GRID_LIFT_END) {
    const std::int32_t before = lift().offset;
    step_ok(s);
    ASSERT_LT(++ticks, 200);
    EXPECT_TRUE(lift().offset == before + LIFT_STEP || lift().offset == testkit::GRID_LIFT_END);
    EXPECT_GE(s.player().pos[1], y);
    y = s.player().pos[1];
  }
  EXPECT_GT(y, deck);
  for (int i = 0; i < 4; ++i) step_ok(s);
  EXPECT_EQ(lift().offset, testkit::GRID_LIFT_END);
  EXPECT_EQ(s.player().pos[1], deck + travel);
}

// A kart turning at full lock at speed slips, and its front wheels lay tyre marks: the skid
// grows by 5 a VBlank, and each slipping wheel's mark lies at the kart, grey by three times the
// skid.
TEST(TickSteps, ASlippingKartLaysTyreMarks) {
  SimSession s = racing(0);
  ASSERT_TRUE(s.race.fx_state.has_value());
  int ticks = 0;
  while (s.player().slipping == 0) {
    ASSERT_EQ(s.race.fx_state->tyres.index, 0) << ticks;  // no marks before the slip
    step_ok(s, PAD_CROSS | PAD_LEFT);
    ASSERT_LT(++ticks, 90);
  }
  const TyreMarkRing& ring = s.race.fx_state->tyres;
  const KartState& k = s.player();
  EXPECT_EQ(ring.intensity[0][0], 10);
  EXPECT_EQ(ring.intensity[0][1], 10);
  EXPECT_EQ(ring.intensity[0][2], 0);
  ASSERT_EQ(ring.index, 2);
  for (std::size_t m = 0; m < 2; ++m) {
    SCOPED_TRACE(m);
    EXPECT_EQ(ring.marks[m].kart_pos, k.pos);
    EXPECT_EQ(ring.marks[m].grey, (std::array<std::uint8_t, 3>{30, 30, 30}));
    EXPECT_EQ(ring.marks[m].zero, 0);
  }
  for (int i = 0; i < 2; ++i) step_ok(s, PAD_CROSS | PAD_LEFT);
  EXPECT_EQ(ring.intensity[0][0], 30);
  EXPECT_EQ(ring.index, 6);
}

// A player holding triangle once the race is under way watches what the course offers: in a
// challenge the challenge point still to take, else the look point nearest the kart (here the
// first: the kit's two look points lie too close together to tell apart at the watch's scale).
TEST(TickSteps, APlayerLookingBackWatchesTheNearestPoint) {
  SimSession start = racing(0);  // alone: no rival near to watch instead
  while (start.race.race_clock < 301) {
    step_ok(start);
    ASSERT_LT(start.ticks, 2000u);
  }
  ASSERT_FALSE(start.world.paths.kind7_points.empty());
  ASSERT_TRUE(start.world.special_paths[2].has_value());
  ASSERT_GT(start.race.item_block.pickups.size(), WATCH_CHALLENGE_SLOT);
  const Point3 near = start.world.paths.kind7_points[0];
  struct Case {
    bool challenge;
    std::uint8_t watched;
  };
  const Case cases[] = {
      {false, WATCH_LOOK_FIRST},
      {true, WATCH_CHALLENGE_FIRST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.challenge);
    SimSession s = start;
    KartState& k = s.player();
    k.pos = k.prev_pos = {near[0] * 32, k.pos[1], near[2] * 32};
    if (c.challenge) {
      s.race.time_limit_on = 1;
      s.race.item_block.token_count = 1;
      s.race.item_block.special_count = 0;
      s.race.item_block.pickups[WATCH_CHALLENGE_SLOT].state = 1;  // the token still lies there
    }
    k.vel = {0, 0, 0};
    step_ok(s);  // the kart's seat point follows it at the tick's end
    step_ok(s, PAD_TRIANGLE);
    EXPECT_EQ(s.player().look_mode, c.watched);
  }
}

// The chicken turns towards the nearest player: with the kart to one side of it, it turns one
// way, with the kart to the other side, the other way.
TEST(TickSteps, TheChickenTurnsTowardsThePlayer) {
  SimSession start = racing();
  start.race.course_flags = static_cast<std::uint16_t>(start.race.course_flags | 0x40);
  const auto turned = [&](std::int32_t side) {
    SimSession s = start;
    const KartState& k = s.player();
    s.race.chicken_actor.x = k.pos[0] - side * (64 << 10);
    s.race.chicken_actor.y = k.pos[1];
    s.race.chicken_actor.z = k.pos[2];
    s.race.chicken_actor.heading = 0;
    step_ok(s);
    const int h = s.race.chicken_actor.heading;
    return h > 2048 ? h - 4096 : h;
  };
  const int right = turned(1);
  const int left = turned(-1);
  EXPECT_GT(right, 0);
  EXPECT_LT(left, 0);
}

}  // namespace
}  // namespace tick_steps_test
}  // namespace gw::sim
