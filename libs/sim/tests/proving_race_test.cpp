// libs/sim/tests/proving_race_test.cpp: a whole race on the proving course, where the karts
// touch on the grid, scrape the deflector walls, fly off the ramp, wade the pool, ride the
// conveyor and drive through the rows of boxes and charges. Every field the tick says moves is
// watched in each kart's record, so a step that stops acting, or a field that stops reaching
// the record, shows here.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sim/queries.hpp"
#include "sim/step.hpp"
#include "sim/tests/proving_disc.hpp"
#include "sim/tick.hpp"

namespace gw::sim {
namespace {

// Three laps at 30 Hz take the player under 1700 ticks; the cap leaves room.
constexpr std::uint64_t TICK_CAP = 30 * 150;

bool race_over(const SimSession& s) { return s.player().finished != 0 && s.race.race_kind == 10; }

struct Window {
  const char* name;
  std::uint32_t offset;
  std::uint32_t size;
};

// Record bytes that change while the karts drive.
constexpr Window MOVING[] = {
    {"wheel 0 angle", 50, 2},    {"springs", 928, 56},       {"bounce", 840, 12},
    {"sway_show", 1104, 4},      {"tilt_show", 1108, 10},    {"prev_vel_y", 1098, 2},
    {"idle_timer", 1100, 2},     {"velocity", 756, 12},      {"race_time", 856, 4},
    {"lap_times", 860, 40},      {"best_lap", 900, 4},       {"progress", 904, 4},
    {"after_finish", 908, 4},    {"place", 1214, 1},         {"laps", 1215, 1},
    {"finished", 1223, 1},       {"special_meter", 1162, 2}, {"roulettes", 1232, 6},
    {"conveyor_angle", 1142, 2}, {"slide_yaw", 1140, 2},     {"ground_speed", 1024, 4},
    {"look_point", 704, 12},     {"shown_place", 1226, 1},   {"message id", 1276, 1},
    {"slipping", 1249, 1},
};

// What one race showed, kart by kart and tick by tick.
struct Seen {
  std::uint64_t ticks = 0;
  bool over = false;
  std::string fault;
  std::array<bool, std::size(MOVING)> moved{};
  // Per kart: the tick (1-based) of the first time each thing happened, 0 for never.
  struct Kart {
    std::uint64_t touched = 0;   // another kart's bit in the touching word
    std::uint64_t wall = 0;      // a wall stopped the move
    std::uint64_t airborne = 0;  // off the ground once racing
    std::uint64_t landed = 0;    // back on the ground after that
    std::uint64_t on_ramp = 0;   // driving up the ramp
    std::uint64_t off_ramp = 0;  // over the drop at its end
    std::uint64_t in_water = 0;
    std::uint64_t on_conveyor = 0;
    std::uint64_t box = 0;             // took a box
    std::uint64_t roll_after_box = 0;  // a roulette rolling on the tick of a box
    std::uint64_t roll_stopped = 0;    // a roulette stopped at its item (timer 64)
    std::uint64_t charge = 0;          // took a charge
    std::uint64_t idle_flip = 0;       // the idle pose flipped
    std::uint64_t trail_moved = 0;
    std::uint64_t finished = 0;
    std::int32_t race_time_at_finish = 0;
    std::int32_t after_finish_last = 0;
    std::uint64_t after_finish_ticks = 0;
    std::uint64_t message = 0;        // a message (a bump, a lap) shown: byte 1276 not 255
    std::uint64_t message_gone = 0;   // and cleared again after it
    std::uint64_t message_ticks = 0;  // the ticks it showed
  };
  std::vector<Kart> karts;
  std::vector<KartState> first;
  std::vector<KartState> last;
  std::vector<StandingEntry> standings;
};

Seen run_proving_race() {
  Seen seen;
  SimSession s = proving_test::proving_race(30);
  s.autopilot = 1;  // the player's kart drives itself: the race is the same on every run
  seen.first = s.karts;
  seen.karts.resize(s.karts.size());
  std::vector<KartState> before = s.karts;
  while (s.ticks < TICK_CAP && !race_over(s)) {
    const StepOutcome r = session_step(s, 0);
    if (!r) {
      seen.fault = session_error_debug(r.error());
      break;
    }
    const std::uint64_t t = s.ticks;
    for (std::size_t k = 0; k < s.karts.size(); ++k) {
      const KartState& w = s.karts[k];
      const KartState& was = before[k];
      Seen::Kart& o = seen.karts[k];
      const auto first = [&](std::uint64_t& at, bool now) {
        if (now && at == 0) at = t;
      };
      first(o.touched, (kart_u16(w, 1040) & ~kart_u16(w, 1042)) != 0);
      first(o.wall, kart_u8(w, 1241) != 0);
      first(o.airborne, s.race.countdown == 0 && w.ground_contact == 0);
      first(o.landed, o.airborne != 0 && o.airborne < t && w.ground_contact != 0);
      first(o.on_ramp, w.ground_contact != 0 && kart_i32(w, 796) < 0);
      first(o.off_ramp, kart_i32(was, 796) < 0 && kart_i32(w, 796) == 0 && w.ground_contact == 0);
      first(o.in_water, w.water_depth != 0);
      first(o.on_conveyor, w.on_conveyor != 0);
      first(o.idle_flip, w.idle_pose != was.idle_pose);
      first(o.trail_moved, w.trail[0] != was.trail[0]);
      first(o.roll_stopped, w.roulette_timer[0] == 64 || w.roulette_timer[1] == 64);
      if (o.message != 0 && o.message_gone == 0 && w.lap_banner == 255) {
        o.message_gone = t;
        o.message_ticks = t - o.message;
      }
      first(o.message, kart_u8(w, 1276) != 255);
      for (const auto& e : s.race.item_block.item_events) {
        if (e[0] != 0 || e[1] != k) continue;
        if (e[2] == 0) {
          first(o.box, true);
          first(o.roll_after_box, w.roulette_timer[0] != 255 || w.roulette_timer[1] != 255);
        }
        if (e[2] == 2) first(o.charge, true);
      }
      if (w.finished != 0 && o.finished == 0) {
        o.finished = t;
        o.race_time_at_finish = w.race_time;
      }
      if (o.finished != 0 && o.finished < t && w.after_finish > o.after_finish_last)
        ++o.after_finish_ticks;
      o.after_finish_last = w.after_finish;
      for (std::size_t f = 0; f < std::size(MOVING); ++f)
        if (std::memcmp(w.bytes.data() + MOVING[f].offset, was.bytes.data() + MOVING[f].offset,
                        MOVING[f].size) != 0)
          seen.moved[f] = true;
    }
    before = s.karts;
  }
  seen.ticks = s.ticks;
  seen.over = race_over(s);
  seen.last = s.karts;
  seen.standings = session_standings(s);
  return seen;
}

const Seen& proving() {
  static const Seen seen = run_proving_race();
  return seen;
}

// The first tick (1-based) at which any kart showed a thing, 0 for never.
std::uint64_t any(std::uint64_t Seen::Kart::*what) {
  std::uint64_t at = 0;
  for (const Seen::Kart& k : proving().karts)
    if (k.*what != 0 && (at == 0 || k.*what < at)) at = k.*what;
  return at;
}

TEST(ProvingRace, RunsToTheEndWithoutAFault) {
  const Seen& s = proving();
  EXPECT_EQ(s.fault, "");
  EXPECT_TRUE(s.over) << "after " << s.ticks << " ticks";
  ASSERT_EQ(s.last.size(), 6u);
}

TEST(ProvingRace, TheCourseMeetsEveryPartOfTheKartsTick) {
  struct Case {
    const char* what;
    std::uint64_t Seen::Kart::*field;
  };
  const Case cases[] = {
      {"karts touch", &Seen::Kart::touched},
      {"a wall stops a kart", &Seen::Kart::wall},
      {"a kart flies", &Seen::Kart::airborne},
      {"and lands", &Seen::Kart::landed},
      {"a kart climbs the ramp", &Seen::Kart::on_ramp},
      {"and flies off its end", &Seen::Kart::off_ramp},
      {"a kart wades", &Seen::Kart::in_water},
      {"a kart rides", &Seen::Kart::on_conveyor},
      {"a kart takes a box", &Seen::Kart::box},
      {"and a charge", &Seen::Kart::charge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(any(c.field), 0u);
  }
  // The grid is two abreast: the karts touch on the first ticks, before the start.
  EXPECT_LE(any(&Seen::Kart::touched), 2u);
}

TEST(ProvingRace, TheRecordFieldsTheTickComputesMove) {
  for (std::size_t f = 0; f < std::size(MOVING); ++f) {
    SCOPED_TRACE(MOVING[f].name);
    EXPECT_TRUE(proving().moved[f]);
  }
}

// A box starts a roll on the tick it is taken, and the roll stops at an item later.
TEST(ProvingRace, ABoxStartsTheRoulette) {
  for (std::size_t k = 0; k < proving().karts.size(); ++k) {
    const Seen::Kart& o = proving().karts[k];
    if (o.box == 0) continue;
    SCOPED_TRACE(k);
    EXPECT_EQ(o.roll_after_box, o.box);
  }
  EXPECT_NE(any(&Seen::Kart::roll_after_box), 0u);
  EXPECT_NE(any(&Seen::Kart::roll_stopped), 0u);
  EXPECT_GT(any(&Seen::Kart::roll_stopped), any(&Seen::Kart::box));
}

// Each racing kart keeps a trail once the race is on, and poses when idle: the pose flips
// within its longest wait (420 VBlanks) of the start.
TEST(ProvingRace, TrailAndIdlePoseMove) {
  for (std::size_t k = 0; k < proving().karts.size(); ++k) {
    SCOPED_TRACE(k);
    const Seen::Kart& o = proving().karts[k];
    EXPECT_NE(proving().first[k].trail_on, 0);
    EXPECT_NE(o.trail_moved, 0u);
    EXPECT_NE(o.idle_flip, 0u);
  }
}

// A message goes up (a bump on the grid, a lap) and comes down again: its timer runs to 60
// VBlanks, 31 ticks at 30 Hz.
TEST(ProvingRace, AMessageShowsAndClears) {
  EXPECT_NE(any(&Seen::Kart::message), 0u);
  EXPECT_NE(any(&Seen::Kart::message_gone), 0u);
  for (std::size_t k = 0; k < proving().karts.size(); ++k) {
    const Seen::Kart& o = proving().karts[k];
    if (o.message_gone == 0) continue;
    SCOPED_TRACE(k);
    EXPECT_LE(o.message_ticks * 2, 62u);
  }
}

// The clock: the winner's race time is its laps' sum (each lap rounded to 3), the VBlanks since
// a finish count on, and the standings carry the winner's three laps. (The winner, not the
// player: once a kart has won, the others finish at their next line, however many laps.)
TEST(ProvingRace, RaceClockLapTimesAndTheFinish) {
  const Seen& s = proving();
  ASSERT_TRUE(s.over);
  std::size_t w = 0;
  for (std::size_t k = 0; k < s.karts.size(); ++k) {
    const std::uint64_t at = s.karts[k].finished;
    if (at != 0 && (s.karts[w].finished == 0 || at < s.karts[w].finished)) w = k;
  }
  const KartState& p = s.last[w];
  const Seen::Kart& o = s.karts[w];
  ASSERT_NE(o.finished, 0u);
  EXPECT_EQ(p.laps, 3);
  EXPECT_EQ(p.place, 1);
  std::int32_t sum = 0;
  for (std::size_t lap = 0; lap < 3; ++lap) {
    SCOPED_TRACE(lap);
    EXPECT_GT(p.lap_times[lap], 0);
    EXPECT_EQ(p.lap_times[lap] % 3, 0);
    sum += p.lap_times[lap];
  }
  EXPECT_LE(std::abs(o.race_time_at_finish - sum), 2);
  EXPECT_EQ(p.best_lap, *std::min_element(p.lap_times.begin(), p.lap_times.begin() + 3));
  EXPECT_GT(p.progress, s.first[w].progress);
  // Karts that finished before the player have counted the VBlanks since.
  const std::uint64_t player_finish = s.karts[0].finished;
  ASSERT_NE(player_finish, 0u);
  for (std::size_t k = 0; k < s.karts.size(); ++k) {
    if (s.karts[k].finished == 0 || s.karts[k].finished >= player_finish) continue;
    SCOPED_TRACE(k);
    EXPECT_GT(s.last[k].after_finish, 0);
    EXPECT_GT(s.karts[k].after_finish_ticks, 0u);
  }
  ASSERT_FALSE(s.standings.empty());
  bool listed = false;
  for (const StandingEntry& e : s.standings) {
    if (e.slot != w) continue;
    listed = true;
    EXPECT_EQ(e.lap_times.size(), 3u);
  }
  EXPECT_TRUE(listed);
}

// With the bump rule of the scoring courses switched on, the karts' knocks on the grid lock
// their controls for a while: the control lock the collisions write reaches the record.
TEST(ProvingRace, AKnockOnTheGridLocksTheControls) {
  SimSession s = proving_test::proving_race(30);
  s.race.course_flags = static_cast<std::uint16_t>(s.race.course_flags | 0x08);
  std::int16_t most = 0;
  for (int t = 0; t < 60; ++t) {
    const StepOutcome r = session_step(s, 0);
    ASSERT_TRUE(r.has_value()) << session_error_debug(r.error());
    for (const KartState& k : s.karts) most = std::max(most, k.control_lock);
  }
  EXPECT_GT(most, 0);
}

// The idle run reaches its target race time with the real tick on this course too.
TEST(ProvingRace, RunUntilReachesItsTarget) {
  SimSession s = proving_test::proving_race(60);
  const StepOutcome r = session_run_until(s, 1500, session_tick);
  ASSERT_TRUE(r.has_value()) << session_error_debug(r.error());
  EXPECT_GE(session_player_race_time(s), 1500);
  EXPECT_LT(s.ticks, 60u * 60u);
}

}  // namespace
}  // namespace gw::sim
