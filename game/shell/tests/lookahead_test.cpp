// Tests of the look-ahead on races started from the generated disc: the session is left exactly
// as it was, one look-ahead per tick and pad, the pad it steps with, a failing step, and the runs
// that get none.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <utility>

#include "engine/ecs/world.hpp"
#include "karts/fxframe.hpp"
#include "karts/karts.hpp"
#include "screens/menus.hpp"
#include "services/courses.hpp"
#include "shell/pacing.hpp"
#include "shell/startup.hpp"
#include "sim/queries.hpp"
#include "sim/start.hpp"
#include "sim/step.hpp"
#include "sim/tests/game_disc.hpp"
#include "sim/tick.hpp"
#include "testkit/course_fixture.hpp"

namespace gw::game {
namespace {

sim::SimSession race_session(std::uint8_t logic_hz = 60) {
  auto world = sim::world_load(sim::game_test::game_disc(), testkit::RACE_COURSE_ID);
  EXPECT_TRUE(world.has_value());
  sim::SessionSetup setup = sim::course_setup_for_row(world->course);
  setup.opponents = 3;
  setup.logic_hz = logic_hz;
  auto s = sim::session_start(sim::game_test::game_disc(), setup);
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().text);
  return std::move(*s);
}

struct Race {
  engine::World world;

  explicit Race(bool low_latency = true) {
    auto live = std::make_unique<LiveRace>(LiveRace{race_session(), {}, {}, {}, 0, 0});
    EXPECT_TRUE(sim::session_step(live->session, 0).has_value());
    RaceRes res;
    res.source = std::move(live);
    world.insert_resource(std::move(res));
    world.insert_resource(KartRecords{});
    PadInput input;
    input.low_latency = low_latency;
    world.insert_resource(input);
    world.insert_resource(Lookahead{});
  }
  LiveRace& live() { return *std::get<std::unique_ptr<LiveRace>>(res().source); }
  sim::SimSession& session() { return live().session; }
  RaceRes& res() { return world.resource_mut<RaceRes>(); }
  PadInput& input() { return world.resource_mut<PadInput>(); }
  const Lookahead& ahead() { return world.resource<Lookahead>(); }
  void show() { lookahead_step(world, false); }
};

// The frame a real step with `pad` would give, worked out on a copy.
RenderPose stepped_pose(sim::SimSession& session, PadWord pad) {
  const sim::SessionSnapshot snapshot = sim::session_snapshot(session);
  EXPECT_TRUE(sim::session_step(session, pad).has_value());
  const RenderPose pose = pacing_render_pose(session);
  sim::session_restore(session, snapshot);
  return pose;
}

TEST(Lookahead, ShowsTheComingTickAndLeavesTheSessionAsItWas) {
  Race race;
  race.input().held[0] = PAD_CROSS;
  const sim::SessionSnapshot before = sim::session_snapshot(race.session());
  const RenderPose now = pacing_render_pose(race.session());
  const RenderPose next = stepped_pose(race.session(), PAD_CROSS);
  ASSERT_EQ(sim::session_snapshot(race.session()), before);

  race.show();
  EXPECT_EQ(sim::session_snapshot(race.session()), before);
  EXPECT_TRUE(race.ahead().valid);
  EXPECT_FALSE(race.ahead().failed);
  EXPECT_EQ(race.ahead().tick, race.session().ticks);
  EXPECT_EQ(race.ahead().pad, PAD_CROSS);
  EXPECT_EQ(race.res().pose_prev, now);
  EXPECT_EQ(race.res().pose, next);
  ASSERT_TRUE(race.res().record_prev && race.res().record);
  const auto player = std::span<const std::uint8_t>(race.session().player().bytes);
  EXPECT_TRUE(std::equal(player.begin(), player.end(), race.res().record_prev->begin(),
                         race.res().record_prev->end()));
  const KartRecords& karts = race.world.resource<KartRecords>();
  EXPECT_EQ(karts.previous.size(), sim::session_view(race.session()).size());
  EXPECT_EQ(karts.current.size(), karts.previous.size());
  EXPECT_EQ(karts.previous[0].slot, 0);
  // The effects and movers get the coming tick's snapshot.
  const auto& frame = race.world.resource<LookaheadFrame>().frame;
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->tick, race.session().ticks + 1);
  EXPECT_EQ(frame->karts[0].record, *race.res().record);
}

TEST(Lookahead, OncePerTickAndPad) {
  Race race;
  race.input().held[0] = PAD_UP;
  race.show();
  const std::uint64_t seq = race.input().sample_seq;
  // A mark in the newer pose shows whether the next call computed again.
  race.res().pose.kart_heading = 12345;
  race.input().sample_seq += 1;  // the same word sampled again changes nothing
  race.show();
  EXPECT_EQ(race.res().pose.kart_heading, 12345);
  EXPECT_EQ(race.ahead().sample_seq, seq);

  // A second key within the tick: a second look-ahead.
  race.input().pressed[0] = PAD_CROSS;
  race.show();
  EXPECT_NE(race.res().pose.kart_heading, 12345);
  EXPECT_EQ(race.ahead().pad, PAD_UP | PAD_CROSS);
  EXPECT_EQ(race.ahead().sample_seq, seq + 1);

  // A new tick: again.
  race.res().pose.kart_heading = 12345;
  ASSERT_TRUE(sim::session_step(race.session(), 0).has_value());
  race.show();
  EXPECT_NE(race.res().pose.kart_heading, 12345);
  EXPECT_EQ(race.ahead().tick, race.session().ticks);
}

TEST(Lookahead, ThePadOfTheComingTick) {
  Race race;
  race.input().held[0] = PAD_UP;
  race.input().pressed[0] = PAD_CROSS;
  EXPECT_EQ(lookahead_pad(race.live(), race.input()), PAD_UP | PAD_CROSS);

  // During the start's pad hold the coming tick takes 0, whatever is held.
  race.live().pad_hold_until = race.session().ticks + 1;
  EXPECT_EQ(lookahead_pad(race.live(), race.input()), 0);
  race.show();
  EXPECT_EQ(race.ahead().pad, 0);
  race.live().pad_hold_until = 0;

  // A route: the last step in list order that has begun, at 60 ticks a second one VBlank a tick.
  race.live().route_steps = std::vector<RouteStep>{{0, PAD_LEFT}, {3, PAD_RIGHT}, {2, PAD_L1}};
  const struct {
    std::size_t logged;
    PadWord pad;
  } cases[] = {{0, PAD_LEFT}, {2, PAD_L1}, {3, PAD_L1}, {10, PAD_L1}};
  for (const auto& c : cases) {
    race.live().pad_log.assign(c.logged, 0);
    EXPECT_EQ(lookahead_pad(race.live(), race.input()), c.pad) << c.logged;
  }
  race.live().route_steps = std::vector<RouteStep>{{5, PAD_LEFT}};
  race.live().pad_log.assign(2, 0);
  EXPECT_EQ(lookahead_pad(race.live(), race.input()), 0);
}

TEST(Lookahead, AFailingStepShowsThePresentStateAtBothEnds) {
  Race race;
  race.session().race.rand_cursor = 0x7FFFFFF0;  // outside the executable: the tick faults
  const sim::SessionSnapshot before = sim::session_snapshot(race.session());
  race.show();
  EXPECT_EQ(sim::session_snapshot(race.session()), before);
  EXPECT_TRUE(race.ahead().failed);
  EXPECT_TRUE(race.ahead().valid);
  EXPECT_FALSE(race.world.resource<LookaheadFrame>().frame.has_value());
  EXPECT_EQ(race.res().pose, pacing_render_pose(race.session()));
  EXPECT_EQ(race.res().pose_prev, race.res().pose);
  EXPECT_EQ(race.res().record, race.res().record_prev);
  const KartRecords& karts = race.world.resource<KartRecords>();
  ASSERT_EQ(karts.current.size(), karts.previous.size());
  EXPECT_EQ(karts.current[1].bytes.bytes, karts.previous[1].bytes.bytes);
}

TEST(Lookahead, NothingWithoutLowLatencyAndNoneInAReplayOrWhenSkipped) {
  {
    Race race(false);
    race.input().held[0] = PAD_UP;
    race.res().pose.kart_heading = 777;
    lookahead_show(race.world);  // returns before asking which course runs
    EXPECT_EQ(race.res().pose.kart_heading, 777);
    EXPECT_FALSE(race.ahead().valid);
  }
  {
    Race race;
    race.show();
    ASSERT_TRUE(race.ahead().valid);
    race.res().pose.kart_heading = 777;
    ASSERT_TRUE(race.world.resource<LookaheadFrame>().frame.has_value());
    lookahead_step(race.world, true);
    EXPECT_FALSE(race.ahead().valid);
    EXPECT_FALSE(race.world.resource<LookaheadFrame>().frame.has_value());
    EXPECT_FALSE(race.ahead().failed);
    EXPECT_EQ(race.res().pose.kart_heading, 777);
  }
  {
    Race race;
    race.res().source = ReplaySource{};
    race.res().pose.kart_heading = 777;
    race.show();
    EXPECT_FALSE(race.ahead().valid);
    EXPECT_EQ(race.res().pose.kart_heading, 777);
  }
  EXPECT_TRUE(lookahead_skipped(COURSE_ENDING, nullptr));
  EXPECT_FALSE(lookahead_skipped(testkit::RACE_COURSE_ID, nullptr));
  EXPECT_FALSE(lookahead_skipped(COURSE_TITLE, nullptr));
}

// The menu pages over a course scene, and the gallery, drive that scene themselves; the pause
// pages and the title's pages leave the race to run ahead.
TEST(Lookahead, SkippedOnTheMenuPagesOverTheCourse) {
  const std::set<int> skipped = {7, 8, 9, 10, 11, 15, 16, 17, 18, 19, 21, 25};
  for (int tag = 0; tag < static_cast<int>(MenuPageTag::Count); ++tag) {
    for (const std::uint8_t payload : {0, 1}) {
      MenuState menus;
      menus.page = menu_page(static_cast<MenuPageTag>(tag), payload);
      SCOPED_TRACE(menu_page_text(menus.page));
      const bool want =
          skipped.contains(tag) || (menus.page.tag == MenuPageTag::GameStatus && payload == 1);
      EXPECT_EQ(lookahead_skipped(testkit::RACE_COURSE_ID, &menus), want);
      EXPECT_TRUE(lookahead_skipped(COURSE_ENDING, &menus));
    }
  }
}

}  // namespace
}  // namespace gw::game
