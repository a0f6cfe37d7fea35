// libs/sim/tests/whole_race.hpp: the four whole races the race outcomes are pinned on, run from
// the grid to the player's finish with the player's kart on autopilot, and the readable table of
// what each ended with (the finishing tick and one row per kart).
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "sim/start.hpp"
#include "sim/step.hpp"
#include "sim/tests/game_disc.hpp"
#include "sim/tests/proving_disc.hpp"
#include "sim/tick.hpp"
#include "sim/world.hpp"
#include "testkit/course_fixture.hpp"
#include "testkit/game.hpp"

namespace gw::sim::whole_race {

enum class Disc : std::uint8_t { Game, Proving };

struct Race {
  const char* name;  // also the name of the race's table file
  Disc disc;
  std::uint8_t course;
  std::uint8_t hz;
};

/// The four races: the two rival courses of the generated game at 60 ticks a second, the
/// second of them at 30 as well, and the proving course, each with five computer drivers.
inline constexpr std::array<Race, 4> RACES{{
    {"course1_60hz", Disc::Game, testkit::RACE_COURSE_ID, 60},
    {"course3_60hz", Disc::Game, testkit::ORACLE_GRID_COURSE_ID, 60},
    {"course3_30hz", Disc::Game, testkit::ORACLE_GRID_COURSE_ID, 30},
    {"proving_30hz", Disc::Proving, testkit::PROVING_COURSE_ID, 30},
}};

inline void PrintTo(const Race& race, std::ostream* out) { *out << race.name; }

/// Past this a race that has not ended is reported as unfinished.
inline constexpr std::uint64_t TICK_CAP = 12'000;

inline const disc::DiscImage& disc_of(const Race& race) {
  return race.disc == Disc::Game ? game_test::game_disc() : proving_test::proving_disc();
}

/// The race's session on the grid, its player on autopilot (the race is the same on every run).
inline SimSession race_start(const Race& race) {
  auto world = world_load(disc_of(race), race.course);
  EXPECT_TRUE(world.has_value()) << (world ? "" : world.error().text);
  SessionSetup setup = course_setup_for_row(world->course);
  setup.logic_hz = race.hz;
  setup.opponents = 5;
  auto s = session_start(disc_of(race), setup);
  EXPECT_TRUE(s.has_value()) << (s ? "" : session_error_debug(s.error()));
  SimSession out = std::move(*s);
  out.autopilot = 1;
  return out;
}

/// The race is over once the player has finished and the tick has closed the race.
inline bool race_over(const SimSession& s) {
  return s.player().finished != 0 && s.race.race_kind == 10;
}

/// Steps the race to its end or the cap, draining the sound queue after every tick as the front
/// end does; `after_tick` sees the session after each tick. A failing tick ends the run and its
/// text is returned.
inline std::optional<std::string> race_run(SimSession& s,
                                           const std::function<void(SimSession&)>& after_tick = {}) {
  while (s.ticks < TICK_CAP && !race_over(s)) {
    const StepOutcome out = session_step(s, 0);
    if (!out) return fmt::format("tick {}: {}", s.ticks, session_error_debug(out.error()));
    s.race.sound_queue.clear();
    if (after_tick) after_tick(s);
  }
  return std::nullopt;
}

/// What the race ended with: the finishing tick (or where it was stopped), then per kart its
/// place, whether it finished, its laps, race time, lap times and final position.
inline std::string race_table(const SimSession& s) {
  std::string out = fmt::format("ticks {} {}\n", s.ticks, race_over(s) ? "finished" : "unfinished");
  out += "# kart place finished laps race_time | lap times | x y z\n";
  for (std::size_t k = 0; k < s.karts.size(); ++k) {
    const KartState& w = s.karts[k];
    const std::int32_t race_time = w.race_time;
    out += fmt::format("kart {} {} {} {} {} |", k, int{w.place}, int{w.finished}, int{w.laps},
                       race_time);
    const auto times = static_cast<std::array<std::int32_t, 10>>(w.lap_times);
    for (std::size_t l = 0; l < times.size() && l < w.laps; ++l) out += fmt::format(" {}", times[l]);
    const Point3 pos = w.pos;
    out += fmt::format(" | {} {} {}\n", pos[0], pos[1], pos[2]);
  }
  return out;
}

}  // namespace gw::sim::whole_race
