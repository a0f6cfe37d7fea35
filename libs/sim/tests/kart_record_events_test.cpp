// libs/sim/tests/kart_record_events_test.cpp: the kart fields the HUD, the effects and the other
// karts read by record offset, each moved by the race event that sets it. A field that stops
// reaching its byte (or is written to a copy beside the record) leaves the byte still here.
#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <functional>
#include <map>
#include <string_view>
#include <variant>
#include <vector>

#include "sim/ai.hpp"
#include "sim/kart.hpp"
#include "sim/queries.hpp"
#include "sim/step.hpp"
#include "sim/tests/proving_disc.hpp"
#include "sim/tick.hpp"

namespace gw::sim {
namespace kart_record_events_test {
namespace {

// The race events, each a short run on the proving course at 30 ticks a second.
enum class Event : std::uint8_t {
  TheGo,            // the countdown runs out with nobody at the pad
  StartButtons,     // the start-button game played right, then the won boost
  SteerAway,        // throttle with full left lock from the start
  BrakeAtSpeed,     // up to speed, then brake with throttle, then the brake alone
  Shoulders,        // L1, L2, R1, R2 pressed and released in turn
  TurnAround,       // full lock until the kart faces back down the course
  LookBack,         // the look-back button held once the race runs
  ScoringKnockout,  // the scoring rule on, every kart one knock from out
  TwoPlayers,       // a second player on the grid
  Laps,             // the karts drive themselves over the line and past each other
};

// Per kart, the record bytes that differed at some tick from their value before the event.
using Moved = std::vector<std::bitset<RECORD_SIZE>>;

using PadFor = std::function<std::uint16_t(const SimSession&)>;

Moved run(SimSession s, std::uint64_t ticks, const PadFor& pad) {
  Moved moved(s.karts.size());
  const std::vector<KartState> start = s.karts;
  for (std::uint64_t t = 0; t < ticks; ++t) {
    const StepOutcome r = session_step(s, pad(s));
    EXPECT_TRUE(r.has_value()) << "tick " << t << ": " << session_error_debug(r.error());
    if (!r) break;
    s.race.sound_queue.clear();
    for (std::size_t k = 0; k < s.karts.size(); ++k)
      for (std::size_t o = 0; o < RECORD_SIZE; ++o)
        if (s.karts[k].bytes[o] != start[k].bytes[o]) moved[k].set(o);
  }
  return moved;
}

std::uint16_t after_start(const SimSession& s, std::uint16_t pad) {
  return s.race.countdown > 0 ? std::uint16_t{0} : pad;
}

// The race clock counts 1/300 s from the start.
constexpr std::int32_t SECOND = 300;

// Ticks at 30 a second from the grid: the countdown (480 VBlanks), then `seconds` of racing.
constexpr std::uint64_t with_racing(std::uint64_t seconds) { return 240 + 30 * seconds; }

Moved play(Event e) {
  using proving_test::proving_race;
  switch (e) {
    case Event::TheGo:
      return run(proving_race(), with_racing(3), [](const SimSession&) { return std::uint16_t{0}; });
    case Event::StartButtons:
      // The asked button on every other tick (a held button counts once), then racing with
      // the boost it won.
      return run(proving_race(), with_racing(2), [](const SimSession& s) {
        const RacePhase phase = session_race_phase(s);
        if (const auto* game = std::get_if<RacePhaseStartGame>(&phase))
          return s.ticks % 2 == 0 ? game->button : std::uint16_t{0};
        return after_start(s, PAD_CROSS);
      });
    case Event::SteerAway:
      return run(proving_race(), with_racing(2), [](const SimSession& s) {
        return after_start(s, PAD_CROSS | PAD_LEFT);
      });
    case Event::BrakeAtSpeed:
      return run(proving_race(), with_racing(3), [](const SimSession& s) {
        // Before the first wall: brake with throttle (a power slide), then the brake alone.
        const std::int32_t t = s.race.race_clock;
        if (t < 3 * SECOND / 2) return after_start(s, PAD_CROSS);
        if (t < 11 * SECOND / 6) return static_cast<std::uint16_t>(PAD_CROSS | PAD_CIRCLE);
        return PAD_CIRCLE;
      });
    case Event::Shoulders:
      return run(proving_race(), with_racing(3), [](const SimSession& s) {
        constexpr std::uint16_t BUTTONS[] = {PAD_L1, PAD_L2, PAD_R1, PAD_R2};
        const std::uint16_t b = BUTTONS[(s.ticks / 8) % 4];
        return after_start(s, s.ticks % 8 < 4 ? static_cast<std::uint16_t>(PAD_CROSS | b)
                                              : PAD_CROSS);
      });
    case Event::TurnAround:
      return run(proving_race(), with_racing(5), [](const SimSession& s) {
        return after_start(s, PAD_CROSS | PAD_LEFT);
      });
    case Event::LookBack:
      return run(proving_race(), with_racing(2), [](const SimSession& s) {
        return after_start(s, PAD_CROSS | PAD_TRIANGLE);
      });
    case Event::ScoringKnockout: {
      SimSession s = proving_race();
      s.race.course_flags = static_cast<std::uint16_t>(s.race.course_flags | 0x08);
      for (KartState& k : s.karts) k.damage = 999;
      return run(std::move(s), 40, [](const SimSession&) { return std::uint16_t{0}; });
    }
    case Event::TwoPlayers: {
      auto world = world_load(proving_test::proving_disc(), testkit::PROVING_COURSE_ID);
      EXPECT_TRUE(world.has_value());
      SessionSetup setup = course_setup_for_row(world->course);
      setup.players = 2;
      setup.two_player_field = 1;
      setup.opponents = 4;
      auto s = session_start(proving_test::proving_disc(), setup);
      EXPECT_TRUE(s.has_value()) << (s ? "" : session_error_debug(s.error()));
      if (!s) return Moved(1);
      s->pad2 = PAD_CROSS | PAD_RIGHT;
      return run(std::move(*s), with_racing(3),
                 [](const SimSession& s2) { return after_start(s2, PAD_CROSS | PAD_LEFT); });
    }
    case Event::Laps: {
      SimSession s = proving_race();
      s.autopilot = 1;
      return run(std::move(s), with_racing(25), [](const SimSession&) { return std::uint16_t{0}; });
    }
  }
  return {};
}

const Moved& moved_by(Event e) {
  static std::map<Event, Moved> seen;
  auto it = seen.find(e);
  if (it == seen.end()) it = seen.emplace(e, play(e)).first;
  return it->second;
}

constexpr int ANY_KART = -1;

struct Case {
  std::string_view field;
  std::uint32_t offset;
  Event event;
  int kart;  // whose byte must move: the player (0) or any kart
};

// Each field at its record offset, the event that moves it and whose kart shows it.
constexpr Case CASES[] = {
    {"lap_banner", 1276, Event::TheGo, ANY_KART},  // the start message, then none again
    {"lap_banner_time", 1200, Event::TheGo, ANY_KART},
    {"boost", 1094, Event::StartButtons, 0},
    {"start_button", 1242, Event::StartButtons, 0},
    {"start_gap", 1208, Event::StartButtons, 0},
    {"start_held", 1240, Event::StartButtons, 0},
    {"boosting", 1220, Event::StartButtons, 0},
    {"pad", 1102, Event::SteerAway, 0},
    {"steer", 1138, Event::SteerAway, 0},
    {"turn_rate", 1096, Event::SteerAway, 0},
    {"smoke", 1158, Event::SteerAway, 0},
    {"skid", 1225, Event::BrakeAtSpeed, 0},
    {"powerslide", 1209, Event::BrakeAtSpeed, 0},
    {"l1_latch", 1228, Event::Shoulders, 0},
    {"l2_latch", 1229, Event::Shoulders, 0},
    {"r1_latch", 1230, Event::Shoulders, 0},
    {"r2_latch", 1231, Event::Shoulders, 0},
    {"path_angle", 1164, Event::TurnAround, 0},
    {"wrong_way", 1283, Event::TurnAround, 0},
    {"look_active", 1277, Event::LookBack, 0},
    {"damage_dealt", 1084, Event::ScoringKnockout, ANY_KART},
    {"kills", 1275, Event::ScoringKnockout, ANY_KART},
    {"listener", 1266, Event::TwoPlayers, ANY_KART},
    {"shown_place", 1226, Event::Laps, ANY_KART},
    {"line_side", 1216, Event::Laps, ANY_KART},
    {"line_armed", 1217, Event::Laps, ANY_KART},
    {"catchup", 1219, Event::Laps, ANY_KART},
    {"slipping", 1249, Event::Laps, ANY_KART},
    {"path_flag", 1227, Event::Laps, ANY_KART},
};

TEST(KartRecordEvents, EachEventMovesItsFieldsRecordBytes) {
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.field);
    const auto f = std::ranges::find(kart_record_fields(), c.field, &KartField::name);
    ASSERT_NE(f, kart_record_fields().end());
    EXPECT_EQ(f->offset, c.offset);
    const Moved& m = moved_by(c.event);
    bool moved = false;
    for (std::size_t k = 0; k < m.size(); ++k) {
      if (c.kart != ANY_KART && k != static_cast<std::size_t>(c.kart)) continue;
      for (std::uint32_t o = f->offset; o < f->offset + f->size; ++o) moved = moved || m[k][o];
    }
    EXPECT_TRUE(moved) << "record byte " << c.offset << " never changed";
  }
}

}  // namespace
}  // namespace kart_record_events_test
}  // namespace gw::sim
