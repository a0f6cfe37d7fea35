// libs/sim/tests/tick_test.cpp: the session tick on sessions started from the generated disc:
// its bookkeeping (sound groups, the random cursor's loop, finishes by rule, rumble, the second
// camera), the 60-tick halves and what a failed tick leaves behind.
#include "sim/tick.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "sim/start.hpp"
#include "sim/tests/game_disc.hpp"
#include "sim/title.hpp"

namespace gw::sim {
namespace tick_test {
namespace {

constexpr std::uint8_t RACE_COURSE = 1;

SimSession started(std::uint8_t opponents = 5, std::uint8_t logic_hz = 30) {
  auto world = world_load(game_test::game_disc(), RACE_COURSE);
  EXPECT_TRUE(world.has_value());
  SessionSetup setup = course_setup_for_row(world->course);
  setup.opponents = opponents;
  setup.logic_hz = logic_hz;
  auto s = session_start(game_test::game_disc(), setup);
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().text);
  return std::move(*s);
}

void step_ok(SimSession& s, std::uint16_t pad = 0) {
  const StepOutcome r = session_step(s, pad);
  ASSERT_TRUE(r.has_value()) << r.error().text;
}

TEST(SessionTick, EachTickAddsOneSoundGroupAndDropsTheOldestPastTheLimit) {
  SimSession s = started();
  step_ok(s);
  ASSERT_FALSE(s.race.sound_queue.empty());
  EXPECT_EQ(s.race.sound_queue.back().vblanks, 2u);
  s.race.sound_queue.assign(SOUND_QUEUE_LIMIT, SoundTick{{SoundRequest{0, 99, 0, 0, 0, 0}}, 7});
  s.race.sound_queue.front().vblanks = 9;
  step_ok(s);
  EXPECT_EQ(s.race.sound_queue.size(), SOUND_QUEUE_LIMIT);
  EXPECT_EQ(s.race.sound_queue.front().vblanks, 7u);  // the group of 9 went first
  EXPECT_EQ(s.race.sound_queue.back().vblanks, 2u);
  EXPECT_EQ(s.ticks, 2u);
}

TEST(SessionTick, FirstTickSkipsTheRaceFlowOnceAtThirtyAndTwiceAtSixty) {
  for (const std::uint8_t hz : {std::uint8_t{30}, std::uint8_t{60}}) {
    SCOPED_TRACE(static_cast<int>(hz));
    SimSession s = started(5, hz);
    const std::int32_t countdown = s.race.countdown;
    step_ok(s);
    EXPECT_EQ(s.race.countdown, countdown);
    if (hz == 60) {
      EXPECT_EQ(s.first_tick, 1);  // kept through the first half
      step_ok(s);
      EXPECT_EQ(s.race.countdown, countdown);
    }
    EXPECT_EQ(s.first_tick, 0);
    step_ok(s);
    EXPECT_LT(s.race.countdown, countdown);  // the flow runs from here on
  }
}

TEST(SessionTick, SixtyHertzHalvesAdvanceTheRoundOnTheSecondAndReuseTheDriversPads) {
  SimSession s = started(5, 60);
  ASSERT_EQ(s.race.hz60, 1);
  const std::uint64_t round = s.kart_round;
  step_ok(s);  // first half
  EXPECT_EQ(s.kart_round, round);
  EXPECT_EQ(s.race.tick_phase, 1);
  const auto pads = s.race.ai_pad_cache;
  step_ok(s);  // second half: the pads are read back, not computed
  EXPECT_EQ(s.race.ai_pad_cache, pads);
  EXPECT_EQ(s.kart_round, (round + 1) % (1 + s.kart_entries.size()));
  EXPECT_EQ(s.race.tick_phase, 0);
}

TEST(SessionTick, TheRandomCursorStepLoopsItsRange) {
  struct Case {
    std::uint32_t before;
    std::uint32_t after;
  };
  for (const Case c :
       {Case{0x8001FF28, 0x8001F94D}, Case{0x8001F000, 0x8001F001}, Case{0x8001FF27, 0x8001FF28}}) {
    SCOPED_TRACE(c.before);
    std::uint32_t cursor = c.before;
    tick_cursor_step(cursor);
    EXPECT_EQ(cursor, c.after);
  }
}

TEST(SessionTick, KartsFinishedByRuleGetTheirTimeRoundedToThree) {
  struct Case {
    std::int32_t time;
    std::int32_t rounded;
  };
  for (const Case c : {Case{100, 99}, Case{101, 102}, Case{102, 102}}) {
    SCOPED_TRACE(c.time);
    SimSession s = started(1);
    s.race.race_kind = 2;
    s.race.time_limit_on = 0;
    s.race.next_place = 1;
    s.player().race_time = c.time;
    s.first_tick = 1;  // no race flow: nothing else moves the clock this tick
    step_ok(s);
    EXPECT_EQ(s.player().finished, 1);
    EXPECT_EQ(s.player().place, 1);
    EXPECT_EQ(s.player().mood & 1, 1);
    EXPECT_EQ(s.player().view_toggle & 0x80, 0x80);
    EXPECT_EQ(s.player().race_time, c.rounded);
    ASSERT_FALSE(s.race.announcements.empty());
    EXPECT_EQ(s.race.announcements.front().kind, 3);
  }
}

TEST(SessionTick, RumbleScalesWhatIsLeftAndCountsDown) {
  struct Case {
    std::uint8_t left, length, strength;
    std::uint32_t vblanks;
    std::uint8_t out, left_after;
  };
  for (const Case c : {Case{3, 6, 200, 2, 100, 1}, Case{1, 6, 200, 2, 32, 0},
                       Case{0, 6, 200, 2, 0, 0}, Case{3, 0, 200, 2, 0, 1}}) {
    SCOPED_TRACE(static_cast<int>(c.left));
    KartState w;
    w.rumble_left = c.left;
    w.rumble_length = c.length;
    w.rumble_strength = c.strength;
    EXPECT_EQ(tick_rumble(w, c.vblanks), c.out);
    EXPECT_EQ(w.rumble_left, c.left_after);
  }
}

// The camera's look-at word is its sub-state and its double-step flag its cut flag: the start
// camera idles (-1) and has not cut; its first step enters a new mode and so cuts.
TEST(SessionTick, TheCameraViewReadsItsLookAndDoubleStepFromTheCamera) {
  SimSession s = started(1);
  EXPECT_EQ(s.camera1.cam_follow(), -1);
  EXPECT_EQ(s.camera1.double_step(), 0);
  step_ok(s);
  EXPECT_EQ(s.camera1.double_step(), 1);
  EXPECT_EQ(s.camera1.double_step(), s.camera1.race_camera.cut);
  s.camera1.race_camera.sub_state = 0;  // the trackside sequence runs
  EXPECT_EQ(s.camera1.cam_follow(), 0);
}

// A finished kart looks at the camera (its look point the camera's position / 32) only while
// the camera's look-at word is not -1.
TEST(SessionTick, AFinishedKartLooksAtTheCameraOnlyWhileTheCameraAllowsIt) {
  for (const std::int16_t follow : {std::int16_t{-1}, std::int16_t{0}}) {
    SCOPED_TRACE(follow);
    SimSession s = started(1);
    step_ok(s);
    s.camera1.race_camera.sub_state = follow;
    s.camera1.cam_pos = {32 * 1000, 32 * -20, 32 * 3000};
    KartState& k = s.karts[1];
    k.finished = 1;
    k.special_state = 0;
    k.flags &= ~(3u << 16);
    step_ok(s);
    const bool looks = k.look_dist == 0 && k.look_point == Point3{1000, -20, 3000};
    EXPECT_EQ(looks, follow != -1);
  }
}

// The cue step runs a second pass on a tick whose camera cut: in the start-button window of a
// race each pass skips six or seven table bytes, so a cut moves the cursor on by one more skip.
TEST(SessionTick, ACameraCutRunsTheCueStepTwice) {
  SimSession s = started(1);
  ASSERT_EQ(s.race.race_kind, 1);
  while (s.race.countdown >= s.race.start_window) step_ok(s);
  ASSERT_GT(s.race.countdown, 0);
  step_ok(s);  // the chase camera is in place: no cut on the next tick
  SimSession cut = s;
  cut.camera1.race_camera.mode = 12;  // the director leaves this mode: a cut
  step_ok(s);
  step_ok(cut);
  EXPECT_EQ(s.camera1.double_step(), 0);
  EXPECT_EQ(cut.camera1.double_step(), 1);
  const std::uint32_t skip = cut.race.rand_cursor - s.race.rand_cursor;
  EXPECT_TRUE(skip == 6 || skip == 7) << skip;
}

TEST(SessionTick, WithOneKartTheSecondCameraIsDropped) {
  SimSession s = started(0);
  ASSERT_TRUE(s.kart_entries.empty());
  s.camera2 = s.camera1;
  step_ok(s);
  EXPECT_FALSE(s.camera2.has_value());
}

TEST(SessionTick, KartsStayInKartOrder) {
  SimSession s = started(5);
  const std::size_t entries = s.kart_entries.size();
  for (int i = 0; i < 20; ++i) step_ok(s, 0x4000);
  ASSERT_EQ(s.kart_entries.size(), entries);
  ASSERT_EQ(s.karts.size(), entries + 1);
  for (std::size_t i = 0; i < s.karts.size(); ++i)
    EXPECT_EQ(s.karts[i].index, static_cast<std::int8_t>(i));
  EXPECT_EQ(s.ticks, 20u);
}

TEST(SessionTick, TheTitleSceneRunsAndKeepsItsMarkers) {
  for (const std::uint8_t hz : {std::uint8_t{30}, std::uint8_t{60}}) {
    SCOPED_TRACE(static_cast<int>(hz));
    auto world = world_load(game_test::game_disc(), COURSE_TITLE);
    ASSERT_TRUE(world.has_value()) << world.error().text;
    SessionSetup setup = course_setup_for_row(world->course);
    setup.logic_hz = hz;
    auto started_title = session_start(game_test::game_disc(), setup);
    ASSERT_TRUE(started_title.has_value()) << started_title.error().text;
    SimSession s = std::move(*started_title);
    ASSERT_TRUE(s.world.scene_share);
    for (int i = 0; i < 120; ++i) step_ok(s);
    EXPECT_EQ(s.ticks, 120u);
    EXPECT_EQ(s.race.race_kind, 16);
  }
}

TEST(SessionTick, AFailedTickRollsBackAndReportsTheFault) {
  SimSession s = started(5);
  step_ok(s);
  const SessionSnapshot before = session_snapshot(s);
  s.race.rand_cursor = 0x7FFFFFF0;  // outside the executable's text
  const SessionSnapshot poisoned = session_snapshot(s);
  const StepOutcome r = session_step(s, 0);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, SessionErrorKind::OutOfScope);
  EXPECT_NE(r.error().text.find("7FFFFF"), std::string::npos) << r.error().text;
  EXPECT_EQ(session_snapshot(s), poisoned);
  EXPECT_NE(poisoned, before);
}

}  // namespace
}  // namespace tick_test
}  // namespace gw::sim
