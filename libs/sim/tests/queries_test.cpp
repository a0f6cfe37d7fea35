// libs/sim/tests/queries_test.cpp: the session's view of its karts, the player's race phase and
// the standings.
#include "sim/queries.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fault.hpp"
#include "testkit/exe.hpp"

namespace gw::sim {
namespace queries_test {
namespace {

// Puts four button masks, two bytes apart, into an otherwise standard executable text. The values
// differ in their top digit, 0x1020, 0x2020, 0x3020 and 0x4020, so a test can tell from the mask
// alone which entry was read.
ExeText exe_with_buttons() {
  testkit::ExeBuilder b;
  b.standard_tables();
  for (std::uint16_t i = 0; i < 4; ++i)
    b.put_u16(START_BUTTONS_ADDR + 2u * i, static_cast<std::uint16_t>(0x1000 * (i + 1) + 0x20));
  return exe_text_from_psx(b.build()).value();
}

// A start window of 300 sets the border between the intro and the start game, and three laps set
// the clamp on the lap shown; the tests below depend on both numbers.
RaceContext race_at(std::int32_t countdown) {
  RaceContext r;
  r.countdown = countdown;
  r.start_window = 300;
  r.laps = 3;
  return r;
}

// The finish is checked ahead of the countdown. The values cover the ranges the other phases use:
// -5 and 0 for racing, 100 for the start game, 300 and 5000 for the intro.
TEST(RacePhase, FinishedWhateverTheCountdown) {
  const ExeText exe = exe_with_buttons();
  KartState p;
  p.finished = 1;
  p.place = 4;
  for (const std::int32_t cd : {-5, 0, 100, 300, 5000}) {
    SCOPED_TRACE(cd);
    EXPECT_EQ(session_race_phase_of(race_at(cd), p, exe), RacePhase{RacePhaseFinished{4}});
  }
}

TEST(RacePhase, RacingLapIsClampedToTheRacesLaps) {
  const ExeText exe = exe_with_buttons();
  struct Case {
    std::int32_t countdown;
    std::uint8_t player_laps;
    std::uint8_t lap;
  };
  // The lap shown is the laps done plus one, held to the race's three: 1 gives 2, while 3 and 9
  // both give 3. With 255 the sum wraps in eight bits to 0 before the clamp, so the lap shown is
  // 0.
  for (const Case& c :
       {Case{0, 3, 3}, Case{-7, 1, 2}, Case{0, 0, 1}, Case{0, 9, 3}, Case{0, 255, 0}}) {
    SCOPED_TRACE(::testing::Message() << c.countdown << " " << int(c.player_laps));
    KartState p;
    p.laps = c.player_laps;
    EXPECT_EQ(session_race_phase_of(race_at(c.countdown), p, exe),
              (RacePhase{RacePhaseRacing{c.lap, 3}}));
  }
}

TEST(RacePhase, IntroFromTheStartWindowOnStartGameBelowIt) {
  const ExeText exe = exe_with_buttons();
  KartState p;
  p.boost = 77;
  p.start_button = 7;  // only the low two bits count: button 3
  // The window's own value still belongs to the intro; the start game begins one below it, at 299.
  EXPECT_EQ(session_race_phase_of(race_at(300), p, exe), RacePhase{RacePhaseIntro{300}});
  EXPECT_EQ(session_race_phase_of(race_at(299), p, exe),
            (RacePhase{RacePhaseStartGame{299, 0x4020, 77}}));
  p.start_button = 1;
  EXPECT_EQ(session_race_phase_of(race_at(1), p, exe),
            (RacePhase{RacePhaseStartGame{1, 0x2020, 77}}));
}

TEST(RacePhase, ButtonOutsideTheTextIsTheAddressFault) {
  // Two bytes of text are far too short to hold the button table, so looking up the mask has to
  // fault.
  const ExeText exe{{0, 0}, 0x80010000};
  KartState p;
  std::string text;
  try {
    session_race_phase_of(race_at(10), p, exe);
  } catch (const base::TickFault& e) {
    text = e.text;
  }
  // The text stays empty if nothing is thrown, so this check also fails when the fault does not
  // come.
  EXPECT_EQ(text, "address 800B077C outside ZQVX_518.26 text");
}

TEST(RacePhase, DebugTexts) {
  EXPECT_EQ(debug(RacePhase{RacePhaseIntro{90}}), "Intro { countdown: 90 }");
  EXPECT_EQ(debug(RacePhase{RacePhaseStartGame{40, 16, 0}}),
            "StartGame { countdown: 40, button: 16, boost: 0 }");
  EXPECT_EQ(debug(RacePhase{RacePhaseRacing{2, 3}}), "Racing { lap: 2, laps: 3 }");
  EXPECT_EQ(debug(RacePhase{RacePhaseFinished{1}}), "Finished { place: 1 }");
}

TEST(RacePhase, SessionFormReadsThePlayerAndTheWorld) {
  SimSession s;
  s.world.exe = exe_with_buttons();
  s.race = race_at(0);
  s.player().laps = 1;
  EXPECT_EQ(debug(session_race_phase(s)), "Racing { lap: 2, laps: 3 }");
}

// Makes a kart that can be recognised later: the tag goes into the first record byte, which the
// view test reads back, and into the character.
KartState kart(std::uint8_t place, std::uint8_t laps, std::uint8_t tag) {
  KartState k;
  k.bytes[0] = tag;
  k.place = place;
  k.laps = laps;
  k.character = tag;
  return k;
}

// The player's kart stays; `others` follow it.
void set_karts(SimSession& s, std::initializer_list<KartState> others) {
  // Shrinking to one keeps slot 0, which the player's settings were written to. The entries are
  // sized for the other karts alone, so there is one fewer of them than there are karts.
  s.karts.resize(1);
  s.karts.insert(s.karts.end(), others);
  s.kart_entries.resize(others.size());
}

TEST(SessionStandings, LapTimesAndFields) {
  SimSession s;
  // Twelve laps are more than the ten lap times a record can give, so the standing lists ten, 100
  // to 109. The other kart has done no laps and its list is empty.
  s.player().laps = 12;
  for (std::int32_t i = 0; i < 10; ++i) s.player().lap_times[static_cast<std::size_t>(i)] = 100 + i;
  s.player().place = 1;
  s.player().race_time = 999;
  s.player().best_lap = -1;
  s.player().kart_word = 0xABCD;
  // Any nonzero value counts as finished, not just 1.
  s.player().finished = 2;
  s.player().stats_index = 5;
  s.player().character = 9;
  set_karts(s, {kart(2, 0, 1)});
  const auto st = session_standings(s);
  ASSERT_EQ(st.size(), 2u);
  EXPECT_EQ(st[0].lap_times.size(), 10u);
  EXPECT_EQ(st[0].lap_times[9], 109);
  EXPECT_EQ(st[0].slot, 0u);
  EXPECT_EQ(st[0].race_time, 999);
  EXPECT_EQ(st[0].best_lap, -1);
  EXPECT_EQ(st[0].kart_word, 0xABCDu);
  EXPECT_TRUE(st[0].finished);
  // The key packs the stats index into the high byte and the character into the low one: 5 and 9
  // give 0x0509.
  EXPECT_EQ(st[0].model_key, 0x0509);
  EXPECT_TRUE(st[1].lap_times.empty());
  EXPECT_EQ(st[1].slot, 1u);
  EXPECT_FALSE(st[1].finished);
}

TEST(SessionStandings, SortedByPlaceKeepingSlotOrderOnTies) {
  SimSession s;
  s.player().place = 3;
  // By slot the places are 3, 2, 3, 1, 2. Slot 3 leads, slots 1 and 4 share second place, and 0
  // and 2 share third; the sort must be stable to keep each pair in slot order.
  set_karts(s, {kart(2, 1, 1), kart(3, 1, 2), kart(1, 1, 3), kart(2, 1, 4)});
  std::vector<std::uint64_t> slots;
  for (const StandingEntry& e : session_standings(s)) slots.push_back(e.slot);
  EXPECT_EQ(slots, (std::vector<std::uint64_t>{3, 1, 4, 0, 2}));
}

TEST(SessionStandings, OnlyThePlayer) {
  SimSession s;
  s.player().place = 7;
  const auto st = session_standings(s);
  ASSERT_EQ(st.size(), 1u);
  EXPECT_EQ(st[0].slot, 0u);
}

TEST(SessionView, PlayerFirstThenEntriesWithoutCopies) {
  SimSession s;
  s.player().stats_index = 2;
  s.player().character = 7;
  EXPECT_EQ(session_view(s).size(), 1u);
  std::vector<std::uint64_t> slots;
  for (const SessionViewItem item : session_view(s)) {
    slots.push_back(item.slot);
    // Equal addresses show that the view points into the session's own records. A view must
    // therefore not be used after the kart vector has been resized.
    EXPECT_EQ(item.record.data(), s.player().bytes.data());
  }
  EXPECT_EQ(slots, (std::vector<std::uint64_t>{0}));

  set_karts(s, {kart(1, 0, 1), kart(1, 0, 2)});
  // The view is taken anew because set_karts may have moved the records.
  const SessionView v = session_view(s);
  EXPECT_TRUE(v.has_player);
  EXPECT_EQ(v.player_key, 0x0207);
  EXPECT_EQ(v.slot_base, 0);
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v.item(2).slot, 2u);
  EXPECT_EQ(v.item(2).record.data(), s.karts[2].bytes.data());
  EXPECT_EQ(v.item(1).record[0], 1);
}

}  // namespace
}  // namespace queries_test
}  // namespace gw::sim
