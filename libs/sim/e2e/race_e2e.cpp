// libs/sim/e2e/race_e2e.cpp: whole races on the generated disc, from the player's pad words to
// the finishing order, at both tick rates, repeated for determinism, and the front end's
// look-ahead (snapshot, step, restore) against an undisturbed session.
#include <execinfo.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "disc/lib.hpp"
#include "sim/ai.hpp"
#include "sim/particles.hpp"
#include "sim/queries.hpp"
#include "sim/start.hpp"
#include "sim/step.hpp"
#include "sim/tests/game_disc.hpp"
#include "sim/tests/whole_race.hpp"
#include "sim/tick.hpp"
#include "sim/world.hpp"
#include "testkit/course_fixture.hpp"
#include "testkit/short_course.hpp"

// Heap allocations are counted while `counting` is set (one race at a time, one thread).
namespace alloc_count {
std::atomic<bool> counting{false};
std::atomic<std::size_t> count{0};
}  // namespace alloc_count

[[gnu::noinline]] void* operator new(std::size_t n) {
  if (alloc_count::counting.load(std::memory_order_relaxed)) {
    ++alloc_count::count;
    if (std::getenv("GW_ALLOC_TRACE") != nullptr) {
      alloc_count::counting = false;
      void* frames[24];
      backtrace_symbols_fd(frames, backtrace(frames, 24), 2);
      alloc_count::counting = true;
    }
  }
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return operator new(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }

namespace gw::sim {
namespace {

// The default race on the fixture course: the player against five computer drivers, 3 laps.
SessionSetup race_setup(std::uint8_t hz) {
  auto world = world_load(game_test::game_disc(), testkit::RACE_COURSE_ID);
  EXPECT_TRUE(world.has_value()) << world.error().text;
  SessionSetup s = course_setup_for_row(world->course);
  s.logic_hz = hz;
  return s;
}

SimSession start(std::uint8_t hz) {
  auto s = session_start(game_test::game_disc(), race_setup(hz));
  EXPECT_TRUE(s.has_value()) << session_error_debug(s.error());
  return std::move(*s);
}

// The race is over once the human player has finished: the game stops counting laps then and
// the standings are final.
bool all_finished(const SimSession& s) {
  return s.player().finished != 0 && s.race.race_kind == 10;
}

// Two minutes of race, in ticks: several times what three laps take the computer drivers.
std::uint64_t tick_cap(std::uint8_t hz) { return std::uint64_t{hz} * 120; }

// The scripted player: throttle held, steering for the course path two nodes past the nearest
// node, with a dead zone so that it drives straight between turns.
std::uint16_t player_pad(const KartState& w) {
  const double x = w.pos[0] / 32.0, z = w.pos[2] / 32.0;
  std::size_t nearest = 0;
  double best = 0;
  for (std::size_t i = 0; i < testkit::RACE_COURSE_PATH; ++i) {
    const auto [nx, nz] = testkit::race_course_path_node(i);
    const double d = std::hypot(nx - x, nz - z);
    if (i == 0 || d < best) best = d, nearest = i;
  }
  const auto [tx, tz] = testkit::race_course_path_node(nearest + 2);
  const auto want = static_cast<std::int32_t>(
      std::lround(std::atan2(tx - x, tz - z) * 4096.0 / 6.283185307179586));
  std::int32_t turn = (want - static_cast<std::int32_t>(w.heading & 0xFFF)) % 4096;
  if (turn > 2048) turn -= 4096;
  if (turn < -2048) turn += 4096;
  // Off the throttle in a sharp turn.
  std::uint16_t pad = std::abs(turn) > 512 ? 0 : PAD_CROSS;
  if (turn > 32) pad |= PAD_RIGHT;
  if (turn < -32) pad |= PAD_LEFT;
  return pad;
}

struct RaceRun {
  std::vector<std::uint16_t> pads;               // the player's pad word of every tick
  std::array<std::set<std::uint16_t>, 6> nodes;  // the path nodes each kart was found at
  std::vector<StandingEntry> standings;
  SessionSnapshot end;
  std::uint64_t ticks = 0;
  bool finished = false;
};

// Runs a race until every kart has finished or the tick cap. With `replay` the player's pad
// words are those; without, the scripted player drives and its words are recorded.
RaceRun run_race(std::uint8_t hz, const std::vector<std::uint16_t>* replay = nullptr) {
  RaceRun run;
  SimSession s = start(hz);
  const std::uint64_t cap = replay ? replay->size() : tick_cap(hz);
  while (s.ticks < cap && !all_finished(s)) {
    const std::uint16_t pad =
        replay ? replay->at(static_cast<std::size_t>(s.ticks)) : player_pad(s.player());
    const StepOutcome out = session_step(s, pad);
    if (!out) {
      ADD_FAILURE() << "tick " << s.ticks << " at " << int{hz}
                    << " Hz: " << session_error_debug(out.error());
      break;
    }
    run.pads.push_back(pad);
    for (std::size_t k = 0; k < s.karts.size() && k < run.nodes.size(); ++k) {
      const KartState& w = s.karts[k];
      if (w.path_section == 0) run.nodes[k].insert(w.path_node);
    }
  }
  run.standings = session_standings(s);
  run.end = session_snapshot(s);
  run.ticks = s.ticks;
  run.finished = all_finished(s);
  return run;
}

class RaceE2e : public ::testing::TestWithParam<std::uint8_t> {};

INSTANTIATE_TEST_SUITE_P(TickRates, RaceE2e, ::testing::Values(30, 60),
                         [](const auto& p) { return std::to_string(p.param) + "Hz"; });

// The recorded pad words replayed twice give the same race to the last byte of every kart.
TEST_P(RaceE2e, RecordedRaceReplaysIdentically) {
  const std::uint8_t hz = GetParam();
  const RaceRun recorded = run_race(hz);
  ASSERT_FALSE(recorded.pads.empty());
  // Every kart, the scripted player too, drove round the course: by the time the player has
  // finished, each was found at most of the nodes the path search can find (all but the
  // section's first and last).
  for (std::size_t k = 0; k < recorded.nodes.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_GE(recorded.nodes[k].size(), testkit::RACE_COURSE_PATH / 2);
  }

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const RaceRun again = run_race(hz, &recorded.pads);
    EXPECT_EQ(again.ticks, recorded.ticks);
    EXPECT_EQ(again.pads, recorded.pads);
    EXPECT_EQ(again.standings, recorded.standings);
    EXPECT_TRUE(again.end == recorded.end);
    EXPECT_EQ(again.finished, recorded.finished);
  }
}

// The player runs its three laps and the race ends: the player's race time is the sum of its
// three lap times, the places are 1..6 once each in standings order, and a replay of the
// recorded pad words gives the same standings.
TEST_P(RaceE2e, ThePlayerFinishesThreeLapsAndTheStandingsHold) {
  const std::uint8_t hz = GetParam();
  const RaceRun run = run_race(hz);
  ASSERT_TRUE(run.finished) << "after " << run.ticks << " ticks";
  ASSERT_EQ(run.standings.size(), 6u);
  std::set<std::uint8_t> places;
  for (std::size_t i = 0; i < run.standings.size(); ++i) {
    const StandingEntry& e = run.standings[i];
    SCOPED_TRACE(e.slot);
    places.insert(e.place);
    if (i > 0) {
      EXPECT_LE(run.standings[i - 1].place, e.place);
    }
    if (e.slot != 0) continue;
    EXPECT_TRUE(e.finished);
    ASSERT_EQ(e.lap_times.size(), 3u);
    std::int32_t sum = 0;
    for (const std::int32_t t : e.lap_times) {
      EXPECT_GT(t, 0);
      sum += t;
    }
    // Each lap time is rounded to a multiple of 3 when it completes; the race time is not.
    EXPECT_LE(std::abs(e.race_time - sum), 2);
  }
  EXPECT_EQ(places, (std::set<std::uint8_t>{1, 2, 3, 4, 5, 6}));
  const RaceRun again = run_race(hz, &run.pads);
  EXPECT_EQ(again.standings, run.standings);
  EXPECT_EQ(again.ticks, run.ticks);
}

// The look-ahead: a snapshot, a step with another pad word, the restore. The restored session
// equals the snapshot, and stepping on gives what a session without look-ahead gives.
TEST_P(RaceE2e, LookAheadLeavesTheRaceAsItWas) {
  const std::uint8_t hz = GetParam();
  SimSession looked = start(hz);
  SimSession plain = start(hz);
  const std::uint64_t ticks = 12ull * hz + 300;  // the countdown and some racing
  for (std::uint64_t t = 0; t < ticks; ++t) {
    const std::uint16_t pad = player_pad(plain.player());
    const SessionSnapshot before = session_snapshot(looked);
    ASSERT_TRUE(session_step(looked, static_cast<std::uint16_t>(pad ^ PAD_LEFT ^ PAD_CROSS)));
    session_restore(looked, before);
    ASSERT_TRUE(session_snapshot(looked) == before) << "restore at tick " << t;
    ASSERT_TRUE(session_step(looked, pad));
    ASSERT_TRUE(session_step(plain, pad));
    ASSERT_TRUE(session_snapshot(looked) == session_snapshot(plain)) << "tick " << t;
    ASSERT_EQ(looked.world.lift_states, plain.world.lift_states) << "tick " << t;
    ASSERT_EQ(looked.world.breakable_states, plain.world.breakable_states) << "tick " << t;
  }
  EXPECT_EQ(session_standings(looked), session_standings(plain));
  EXPECT_NE(plain.player().pos, start(hz).player().pos);
}

// Record fields that the race must move (the renderers and the HUD read them from the record):
// each is watched in every kart's record after every tick. (The course has no stunt gates and
// no special charge fills up, so the gate and the gauge stay put.)
TEST(RaceRecord, TheFieldsTheTickComputesMoveInTheRecord) {
  struct Field {
    const char* name;
    std::uint32_t offset;
    std::uint32_t size;
  };
  const Field fields[] = {
      {"race_time", 856, 4},   {"lap_times", 860, 40},   {"best_lap", 900, 4},
      {"progress", 904, 4},    {"after_finish", 908, 4}, {"wheel 0 angle", 50, 2},
      {"springs", 928, 56},    {"bounce", 840, 12},      {"sway_show", 1104, 4},
      {"tilt_show", 1108, 10}, {"prev_vel_y", 1098, 2},  {"idle_timer", 1100, 2},
      {"velocity", 756, 12},   {"place", 1214, 1},       {"laps", 1215, 1},
      {"finished", 1223, 1},
  };
  SimSession s = start(60);
  std::vector<KartState> first = s.karts;
  std::vector<bool> moved(std::size(fields), false);
  while (s.ticks < tick_cap(60) && !all_finished(s)) {
    ASSERT_TRUE(session_step(s, player_pad(s.player())));
    for (std::size_t f = 0; f < std::size(fields); ++f)
      for (std::size_t k = 0; k < s.karts.size(); ++k)
        if (!std::equal(s.karts[k].bytes.begin() + fields[f].offset,
                        s.karts[k].bytes.begin() + fields[f].offset + fields[f].size,
                        first[k].bytes.begin() + fields[f].offset))
          moved[f] = true;
  }
  ASSERT_TRUE(all_finished(s));
  for (std::size_t f = 0; f < std::size(fields); ++f) {
    SCOPED_TRACE(fields[f].name);
    EXPECT_TRUE(moved[f]);
  }
}

// The effects read the kart's skid, smoke, slide and slip bytes: on the course with the
// rivals' hairpins the wheels mark (a wheel's mark intensity above 0) and throw wheel dust, both
// the dust of a hard start on the straight and that of a slide. (The quads themselves need a
// wheel to travel its width in a tick, faster than the test karts go.)
TEST(RaceRecord, WheelsMarkTheGroundAndThrowDust) {
  SimSession s = whole_race::race_start(whole_race::RACES[1]);
  ASSERT_EQ(s.race.course, testkit::ORACLE_GRID_COURSE_ID);
  ASSERT_TRUE(s.race.fx_state.has_value());
  bool intensity = false, straight_dust = false, slide_dust = false;
  for (std::uint64_t t = 0; t < 60 * 40 && !whole_race::race_over(s); ++t) {
    const StepOutcome out = session_step(s, 0);
    ASSERT_TRUE(out.has_value()) << session_error_debug(out.error());
    s.race.sound_queue.clear();
    const EffectsBlock& fx = *s.race.fx_state;
    for (const auto& kart : fx.tyres.intensity)
      intensity = intensity || std::ranges::any_of(kart, [](std::uint8_t i) { return i > 0; });
    for (const Particle& p : fx.particles) {
      if (p.look == 0 || p.kind != 2 || p.life_total != 32) continue;
      straight_dust = straight_dust || p.fall == 0;
      slide_dust = slide_dust || p.fall == -12;
    }
  }
  EXPECT_TRUE(intensity);
  EXPECT_TRUE(straight_dust);
  EXPECT_TRUE(slide_dust);
}

// The idle run reaches its race time with the real tick (the player's clock at record 856
// counts), at both rates.
TEST_P(RaceE2e, RunUntilReachesItsTargetWithTheRealTick) {
  SimSession s = start(GetParam());
  const StepOutcome r = session_run_until(s, 3000, session_tick);
  ASSERT_TRUE(r.has_value()) << session_error_debug(r.error());
  EXPECT_GE(session_player_race_time(s), 3000);
  EXPECT_GT(s.ticks, 0u);
  EXPECT_LT(s.ticks, tick_cap(GetParam()));
}

// The collision pass runs every tick: on the grid every kart's nearest rival (record 1244) is
// another kart, and the look distance (716) is measured.
TEST(RaceRecord, TheCollisionPassFindsEachKartsRival) {
  SimSession s = start(60);
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(session_step(s, 0));
  for (std::size_t k = 0; k < s.karts.size(); ++k) {
    SCOPED_TRACE(k);
    const KartState& st = s.karts[k];
    EXPECT_GE(st.rival, 0);
    EXPECT_LT(static_cast<std::size_t>(st.rival), s.karts.size());
    EXPECT_NE(static_cast<std::size_t>(st.rival), k);
  }
}

// A whole race, to the player's finish, goes to the heap no more after its first tick (the
// front end drains the sound queue each frame, as it does). The first tick makes the session's
// working memory, which a moved or copied session does not carry: the undo buffer, with room for
// every announcement and sound group a race can hold, and the tick's reusable lists.
class RaceTicks : public ::testing::TestWithParam<whole_race::Race> {};

INSTANTIATE_TEST_SUITE_P(Races, RaceTicks, ::testing::ValuesIn(whole_race::RACES),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_P(RaceTicks, AWholeRaceAllocatesNothing) {
  SimSession s = whole_race::race_start(GetParam());
  ASSERT_TRUE(session_step(s, 0));
  s.race.sound_queue.clear();
  alloc_count::count = 0;
  alloc_count::counting = true;
  const std::optional<std::string> fault = whole_race::race_run(s);
  alloc_count::counting = false;
  ASSERT_FALSE(fault) << *fault;
  EXPECT_TRUE(whole_race::race_over(s)) << "after " << s.ticks << " ticks";
  EXPECT_EQ(alloc_count::count.load(), 0u) << "GW_ALLOC_TRACE=1 shows where";
}

// The test game's short course: holding the accelerator alone wins it in about 35 s of race time
// (the start's wait included), from every grid slot the player may draw, with and without
// rivals, at both tick rates.
TEST(ShortCourse, HoldingCrossAloneWins) {
  for (const std::uint8_t hz : {std::uint8_t{30}, std::uint8_t{60}}) {
    for (const std::uint8_t opponents : {std::uint8_t{0}, std::uint8_t{5}}) {
      // The player's grid slot is drawn from the table cursor when rivals race.
      for (std::uint32_t draw = 0; draw < (opponents == 0 ? 1u : 6u); ++draw) {
        SCOPED_TRACE(fmt::format("{} Hz, {} rivals, draw {}", hz, opponents, draw));
        auto world = world_load(game_test::game_disc(), testkit::SHORT_COURSE_ID);
        ASSERT_TRUE(world.has_value()) << world.error().text;
        SessionSetup setup = course_setup_for_row(world->course);
        setup.logic_hz = hz;
        setup.opponents = opponents;
        setup.table_cursor += 97 * draw;
        auto s = session_start(game_test::game_disc(), setup);
        ASSERT_TRUE(s.has_value()) << session_error_debug(s.error());
        const std::uint64_t cap = 36ull * hz;
        while (s->ticks < cap && s->player().finished == 0) {
          const StepOutcome out = session_step(*s, 0x4000);
          ASSERT_TRUE(out.has_value()) << session_error_debug(out.error());
        }
        EXPECT_EQ(s->player().finished, 1);
        EXPECT_EQ(s->player().place, 1);
        EXPECT_GT(s->ticks, 30ull * hz);
      }
    }
  }
}

}  // namespace
}  // namespace gw::sim
