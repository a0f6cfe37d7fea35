// libs/sim/tests/race_test.cpp: the countdown and start, the race clock, places by progress and
// by damage, the progress ring search, spins, positional sounds and the table-driven attitude.
#include "sim/race.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "base/fault.hpp"
#include "sim/fixed.hpp"
#include "testkit/exe.hpp"

namespace gw::sim {
namespace {

// The stream's load address is also where race_of sets the random cursor, so the first byte a test
// draws is the first one in its stream.
constexpr std::uint32_t BASE = 0x80010000;

// An executable text whose random byte stream at BASE is `bytes`.
ExeText stream(std::vector<std::uint8_t> bytes) { return ExeText{std::move(bytes), BASE}; }

// A race with one human player and two VBlanks to the tick, which is a 30 Hz tick. Fields not set
// here keep their defaults, so tests that need a countdown or a running clock set it themselves.
RaceContext race_of(std::uint16_t kind) {
  RaceContext r;
  r.race_kind = kind;
  r.course = 1;
  r.vblanks = 2;
  r.rand_cursor = BASE;
  r.players = 1;
  r.laps = 3;
  return r;
}

const WorldTables& standard_tables() {
  // Built on first use and then shared by the tests, which get it as const and so cannot disturb
  // one another.
  static const WorldTables t = [] {
    testkit::ExeBuilder b;
    b.standard_tables();
    return world_tables(exe_text_from_psx(b.build()).value());
  }();
  return t;
}

TEST(FinishLine, TheKindThreePointsGiveTheLine) {
  CoursePaths paths;
  EXPECT_EQ(finish_line_of(paths), std::nullopt);
  Kind3Record r;
  // After the first word come x, y, z triples, and the words run out at the fourth point's x,
  // -110. Its y and z come from the tail, little-endian: 48 F4 FF FF is -3000. The line keeps just
  // x and z of each point.
  r.words = {0x00030004, 90, 0, -3000, 90, 0, 1500, -110, 0, 1500, -110};
  r.tail = {0, 0, 0, 0, 0x48, 0xF4, 0xFF, 0xFF};  // the last point's y 0 and z -3000
  paths.kind3_record = r;
  EXPECT_EQ(finish_line_of(paths),
            (FinishLine{{{90, -3000}, {90, 1500}, {-110, 1500}, {-110, -3000}}}));
}

TEST(RaceFlow, CountdownBeepsAndStartSignal) {
  RaceContext race = race_of(1);
  race.countdown = 120;
  std::vector<KartState> karts(1);
  std::uint8_t flow = 0;
  std::uint32_t seed = 1;
  std::map<std::int32_t, std::vector<std::uint16_t>> sounds;  // countdown after the tick
  for (int tick = 0; tick < 60; ++tick) {
    // New requests are appended to the last queue entry, so the count before the tick marks where
    // this tick's own sounds begin.
    const std::size_t before =
        race.sound_queue.empty() ? 0 : race.sound_queue.back().requests.size();
    race_flow_tick(race, karts, flow, seed);
    if (!race.sound_queue.empty()) {
      const auto& reqs = race.sound_queue.back().requests;
      for (std::size_t i = before; i < reqs.size(); ++i)
        sounds[race.countdown].push_back(reqs[i][1]);
    }
    // From 120 at two VBlanks a tick the countdown reaches 0 on the sixtieth tick, the last one
    // the loop allows.
    if (race.countdown == 0) break;
  }
  // The keys are countdowns after the tick. The first beep falls on the first tick, 120 to 118,
  // the next ones follow every 30 VBlanks, and the start signal has its own sound, 35.
  const std::map<std::int32_t, std::vector<std::uint16_t>> expected = {
      {118, {9}}, {88, {9}}, {58, {9}}, {28, {9}}, {0, {35}}};
  EXPECT_EQ(sounds, expected);
  // Nothing drains the queue here, so all the requests share one entry, whose VBlank count stays
  // at one tick's 2.
  EXPECT_EQ(race.sound_queue.size(), 1u);
  EXPECT_EQ(race.sound_queue[0].vblanks, 2u);
  EXPECT_EQ(race.sound_queue[0].requests[0], (SoundRequest{0, 9, 4500, 128, 128, 0}));
  // The race clock stands still through the countdown, while the frame counter takes in all 120
  // VBlanks.
  EXPECT_EQ(race.race_clock, 0);
  EXPECT_EQ(race.frame_counter, 120u);
}

TEST(RaceFlow, NoBeepsOnSilentCoursesAndKinds) {
  struct Case {
    const char* name;
    std::uint32_t course;
    std::uint16_t kind;
  };
  for (const Case& c :
       {Case{"course 30", 30, 1}, Case{"course 10", 10, 1}, Case{"kind 11", 1, 11}}) {
    SCOPED_TRACE(c.name);
    RaceContext race = race_of(c.kind);
    race.course = c.course;
    // With two VBlanks to the tick this is the tick that reaches the start, where race_of(1) on
    // course 1 would sound the signal. The call still returns true; just the sound is left out.
    race.countdown = 2;
    EXPECT_TRUE(countdown_sounds(race));
    EXPECT_TRUE(race.sound_queue.empty());
  }
}

TEST(RaceFlow, StartMultipliesBoostsAndKeepsTheStartBoost) {
  RaceContext race = race_of(1);
  race.countdown = 2;
  race.ai_skill = 8;
  std::vector<KartState> karts(2);
  karts[0].boost = 5;
  // The mood bit makes this the computer kart, whose start boost is drawn; kart 0 keeps the boost
  // it was given.
  karts[1].mood = 1;
  std::uint8_t flow = 0;
  const std::uint32_t seed0 = 77;
  std::uint32_t seed = seed0;
  race_flow_tick(race, karts, flow, seed);
  EXPECT_EQ(race.countdown, 0);
  // The start multiplies the boost by 8, 5 to 40, and start_boost keeps the value from before
  // that.
  EXPECT_EQ(karts[0].boost, 40);
  EXPECT_EQ(karts[0].start_boost, 5);
  EXPECT_EQ(karts[0].lap_banner, 11);
  EXPECT_EQ(flow, 5);
  // The computer kart drew with the flow flag as it stood (0): q = 32767.
  const std::uint32_t r = ps_rand_next(seed0).value;
  // With the flag at 0, f = 8 x 0 / 16 = 0 and q = 32767 / 1, so the draw is divided by q + 1 =
  // 32768. Had the new flag, 5, been used, the divisor would be smaller and the boost different.
  EXPECT_EQ(karts[1].start_boost, r / 32768);
  EXPECT_EQ(karts[1].boost, karts[1].start_boost * 8);
  EXPECT_EQ(race.best_start, 1);
  EXPECT_EQ(seed, ps_rand_advance(seed0, 2));  // the draw, then the tick's advance
}

TEST(RaceFlow, StartScalesComputerBoostsByTheFlowFlag) {
  RaceContext race = race_of(1);
  race.countdown = 1;
  race.ai_skill = 8;
  std::vector<KartState> karts(1);
  karts[0].mood = 1;
  std::uint8_t flow = 6;  // f = 8 x 6 / 16 = 3, q = 32767 / 4 = 8191
  std::uint32_t seed = 5;
  race_flow_tick(race, karts, flow, seed);
  // The divisor is q + 1 again, 8191 + 1, so a higher flow flag gives a larger boost for the same
  // draw.
  EXPECT_EQ(karts[0].start_boost, ps_rand_next(5).value / 8192);
}

TEST(RaceFlow, OtherKindsClearBoosts) {
  RaceContext race = race_of(2);
  race.countdown = 2;
  std::vector<KartState> karts(1);
  karts[0].boost = 9;
  karts[0].lap_banner = 255;  // no message, as the kart set-up leaves it
  std::uint8_t flow = 0;
  std::uint32_t seed = 0;
  race_flow_tick(race, karts, flow, seed);
  EXPECT_EQ(karts[0].boost, 0);
  EXPECT_EQ(karts[0].lap_banner, 255);
  EXPECT_EQ(race.best_start, 0);
}

TEST(RaceFlow, ZeroSkillDivisorIsTheDivisionFault) {
  RaceContext race = race_of(1);
  race.countdown = 2;
  // q is 32767 / (f + 1), and f = -16 x 1 / 16 = -1 makes that divisor 0. The flow flag has to be
  // 1 for this; at 0, f would be 0 and the division would go through.
  race.ai_skill = 0xF0;  // -16 as a signed byte: f = -1
  std::vector<KartState> karts(1);
  std::uint8_t flow = 1;
  std::uint32_t seed = 0;
  try {
    race_flow_tick(race, karts, flow, seed);
    FAIL() << "no fault";
  } catch (const base::TickFault& f) {
    EXPECT_EQ(f.text, DIVISION_BY_ZERO_TEXT);
  }
}

TEST(RaceFlow, ClockAndRandomAdvance) {
  RaceContext race = race_of(1);
  std::vector<KartState> karts(1);
  std::uint8_t flow = 0;
  std::uint32_t seed = 9;
  race_flow_tick(race, karts, flow, seed);
  // The clock gains 5 for each VBlank: 10 for this tick of two, then 15 after the single-VBlank
  // tick below.
  EXPECT_EQ(race.race_clock, 10);
  EXPECT_EQ(race.vblank_total, 2u);
  EXPECT_EQ(seed, ps_rand_advance(9, 1));

  race.vblanks = 1;
  race.hz60 = 1;
  // At 60 Hz the seed moves on once per pair of ticks, in phase 0, so random numbers advance at
  // the same pace as at 30 Hz. The clock still runs in both phases.
  race.tick_phase = 1;  // the second half of a 30 Hz period
  seed = 9;
  race_flow_tick(race, karts, flow, seed);
  EXPECT_EQ(seed, 9u);
  EXPECT_EQ(race.race_clock, 15);
  race.tick_phase = 0;
  race_flow_tick(race, karts, flow, seed);
  EXPECT_EQ(seed, ps_rand_advance(9, 1));
}

TEST(Places, EqualProgressTradesPlacesOnEveryPass) {
  RaceContext race = race_of(1);
  std::vector<KartState> karts(4);
  const std::array<std::int32_t, 4> progress = {10, 30, 30, 5};
  for (std::size_t i = 0; i < 4; ++i) karts[i].progress = progress[i];
  // The return value is the leader's index, not its place. Karts 1 and 2 tie at 30, and on this
  // first pass the lower index goes ahead.
  EXPECT_EQ(places_by_progress(race, karts), 1u);
  EXPECT_EQ(karts[1].place, 1);
  EXPECT_EQ(karts[2].place, 2);
  EXPECT_EQ(karts[0].place, 3);
  EXPECT_EQ(karts[3].place, 4);
  EXPECT_EQ(karts[0].shown_place, 3);
  // The flash then falls by the tick's two VBlanks, 28 to 26.
  EXPECT_EQ(karts[0].place_flash, 28);
  // A running flash counts down and keeps the shown place.
  karts[0].progress = 40;
  places_by_progress(race, karts);
  EXPECT_EQ(karts[0].place, 1);
  EXPECT_EQ(karts[0].shown_place, 3);
  EXPECT_EQ(karts[0].place_flash, 26);
}

TEST(Places, ExtraKartsGetNoFlash) {
  RaceContext race = race_of(7);
  race.extra_karts = 1;
  // With one racer and one extra kart, kart 1 is the extra one. It is still ranked, and even leads
  // with progress 5, but its change of place starts no flash.
  race.racers = 1;
  std::vector<KartState> karts(2);
  karts[1].progress = 5;
  places_by_progress(race, karts);
  EXPECT_EQ(karts[1].place, 1);
  EXPECT_EQ(karts[1].place_flash, 0);
  EXPECT_EQ(karts[0].place_flash, 28);
}

// Sixteen points 100 apart along x. The lap length equals the ring's size, so one unit of progress
// is one point.
CourseProgress ring_course() {
  CourseProgress c;
  for (int i = 0; i < 16; ++i) c.ring.push_back({i * 100, 0, 0});
  c.lap_length = 16;
  c.has_path = true;
  c.sections.push_back({});
  return c;
}

TEST(Places, RingNearestSearchesBothWays) {
  const CourseProgress c = ring_course();
  KartState k;
  // Kart positions are 32 times finer than the ring's points, so 500 x 32 lies exactly on point 5.
  k.pos = {500 * 32, 0, 0};
  EXPECT_EQ(ring_nearest(c.ring, k, 0), (std::pair<std::int32_t, std::int32_t>{5, 5}));
  // The pair is the nearest index and the steps taken to it. From 14 the way forward through the
  // wrap to 5 is 7 steps, shorter than the 9 back, so the step count is not simply the difference
  // of the indexes.
  EXPECT_EQ(ring_nearest(c.ring, k, 14), (std::pair<std::int32_t, std::int32_t>{5, 7}));
  EXPECT_EQ(ring_nearest({}, k, 0), std::nullopt);
}

TEST(Standings, RingProgressIsCappedAndRanked) {
  const CourseProgress c = ring_course();
  RaceContext race = race_of(1);
  race.laps = 1;
  // The clock must be running: at 0 the standings are not ok, as the test of those cases shows.
  race.race_clock = 10;
  std::vector<KartState> karts(2);
  karts[0].ring_index = 0;
  karts[0].pos = {500 * 32, 0, 0};
  karts[1].progress = 3;
  Standings s = standings_update(race, c, karts, 0, {});
  EXPECT_TRUE(s.ok);
  EXPECT_EQ(s.leader, 0u);
  EXPECT_EQ(karts[0].ring_index, 5);
  EXPECT_EQ(karts[0].progress, 5);
  // Set close to the cap so that the next four points would pass it: 14 + 4 = 18, held to 1 lap x
  // 16.
  karts[0].progress = 14;
  karts[0].pos = {900 * 32, 0, 0};  // four points on
  standings_update(race, c, karts, 0, {});
  EXPECT_EQ(karts[0].ring_index, 9);
  EXPECT_EQ(karts[0].progress, 16);  // capped at laps x lap length

  // Still before the line at the start: the ring index moves, the progress does not.
  karts[0] = KartState{};
  karts[0].ring_index = 0;
  karts[0].line_armed = 1;
  karts[0].pos = {500 * 32, 0, 0};
  standings_update(race, c, karts, 0, {});
  EXPECT_EQ(karts[0].ring_index, 5);
  EXPECT_EQ(karts[0].progress, 0);
}

TEST(Standings, NotOkCases) {
  const CourseProgress c = ring_course();
  std::vector<KartState> karts(1);
  RaceContext race = race_of(11);
  race.race_clock = 10;
  EXPECT_FALSE(standings_update(race, c, karts, 0, {}).ok);
  // Starting afresh puts the clock back to 0, so the next call fails for that reason alone.
  race = race_of(1);
  EXPECT_FALSE(standings_update(race, c, karts, 0, {}).ok);  // clock 0
  race.race_clock = 10;
  EXPECT_FALSE(standings_update(race, CourseProgress{}, karts, 0, {}).ok);  // no path
  // The course has its path and the clock runs, so the empty gates argument is what makes this
  // type fail.
  race.game_type = 3;
  EXPECT_FALSE(standings_update(race, c, karts, 0, {}).ok);  // no gates
}

TEST(Standings, BattlePlacesByDamage) {
  RaceContext race = race_of(2);
  race.game_type = 2;
  std::vector<KartState> karts(3);
  karts[0].damage = 300;
  karts[1].damage = 100;
  karts[2].damage = 100;
  // The clock is 0 and the course is empty, yet the result is ok: places by damage need neither.
  // The least damage leads, and the tie at 100 goes to the lower index.
  const Standings s = standings_update(race, CourseProgress{}, karts, 0, {});
  EXPECT_TRUE(s.ok);
  EXPECT_EQ(s.leader, 1u);
  EXPECT_EQ(karts[1].place, 1);
  EXPECT_EQ(karts[2].place, 2);
  EXPECT_EQ(karts[0].place, 3);
}

TEST(Standings, StuntProgressFromTheGate) {
  RaceContext race = race_of(1);
  race.game_type = 3;
  race.race_clock = 10;
  std::vector<KartState> karts(1);
  karts[0].stunt_gate = 3;
  karts[0].camera_pair = {40, 64};
  EXPECT_TRUE(standings_update(race, CourseProgress{}, karts, 0, {5, 512}).ok);
  // Each gate is worth 128 and the first of the camera pair is added on top: 3 x 128 + 40 = 424.
  EXPECT_EQ(karts[0].progress, 3 * 128 + 40);
  // This flag counts the course the other way, from the total given with the gates: 512 - 424 =
  // 88.
  race.course_flags = 4;
  standings_update(race, CourseProgress{}, karts, 0, {5, 512});
  EXPECT_EQ(karts[0].progress, 512 - (3 * 128 + 40));
}

TEST(Spin, SecondHitSpinsTheOtherWay) {
  RaceContext race = race_of(1);
  race.players = 0;  // a computer kart
  // The byte drawn picks the direction: 0x80 gives a positive rate and 0x00 a negative one.
  const ExeText exe = stream({0x80, 0x00});
  KartState k;
  kart_spin_setup(k, race, exe, 1);
  EXPECT_EQ(k.spin_rate, 85);
  EXPECT_EQ(k.spin_time, 48);
  EXPECT_EQ(race.rand_cursor, BASE + 1);
  kart_spin_setup(k, race, exe, 1);
  EXPECT_EQ(k.spin_rate, -85);
  EXPECT_EQ(race.rand_cursor, BASE + 1);  // no byte read while spinning
  // A rate of 0 means not spinning, so the next hit draws a byte again instead of reversing the
  // spin.
  k.spin_rate = 0;
  kart_spin_setup(k, race, exe, 1);  // byte 0x00: negative
  EXPECT_EQ(k.spin_rate, -85);
}

TEST(Spin, HumanSpinEndsFacingThePath) {
  RaceContext race = race_of(1);
  KartState k;
  // Already spinning, so the hit reverses the direction without a draw. That matters here because
  // the stream is empty and a read would fault.
  k.spin_rate = -1;
  k.aim_heading = 1000;
  k.heading = 0;
  kart_spin_setup(k, race, stream({}), 1);
  EXPECT_EQ(k.spin_rate, 85);
  // A full turn of 4096 plus the 1000 to the path's heading, divided by the rate of 85;
  // multiplying by 49345 and shifting by 22 does that division. 5096 / 85 gives 59.
  EXPECT_EQ(k.spin_time, ((4096 + 1000) * 49345) >> 22);
}

TEST(Sound, PositionalVolumeFallsWithDistance) {
  RaceContext race = race_of(1);
  race.listeners[0] = {1000, 2000, 3000};
  // The sound is at the listener's own position, so the volume of 160 comes through whole. The
  // last argument, -1, gives a request that begins 0, sound; a value such as 3 gives one that
  // begins 1, 3, sound.
  race_positional_sound(race, standard_tables(), 34, 5376, 160, {1000, 2000, 3000}, -1);
  ASSERT_EQ(race.sound_queue.size(), 1u);
  EXPECT_EQ(race.sound_queue[0].requests[0], (SoundRequest{0, 34, 5376, 160, 160, 0}));
  // Offsets are shifted down by 10 before squaring, so this one counts as 256.
  race_positional_sound(race, standard_tables(), 34, 5376, 160, {1000 + (256 << 10), 2000, 3000},
                        -1);
  EXPECT_EQ(race.sound_queue[0].requests.size(), 1u);  // 256^2 = 0x10000: out of range
  race_positional_sound(race, standard_tables(), 7, 100, 160, {1000 + (16 << 10), 2000, 3000}, 3);
  ASSERT_EQ(race.sound_queue[0].requests.size(), 2u);
  // d = 256: o = 16, v = 160 x (8192 - 512) / 8192 = 150.
  EXPECT_EQ(race.sound_queue[0].requests[1], (SoundRequest{1, 3, 7, 100, 150, 0}));
  race.players = 0;
  // Without players there is no listener, so even a sound at distance 0 adds no request.
  race_positional_sound(race, standard_tables(), 7, 100, 160, {1000, 2000, 3000}, -1);
  EXPECT_EQ(race.sound_queue[0].requests.size(), 2u);
}

TEST(Sound, SquareRootOnTheTable) {
  EXPECT_EQ(fixed_sqrt(standard_tables(), 0), 0);
  EXPECT_EQ(fixed_sqrt(standard_tables(), -1), 0);
  EXPECT_EQ(fixed_sqrt(standard_tables(), 256), 16);
  EXPECT_EQ(fixed_sqrt(standard_tables(), 900), 30);
  EXPECT_EQ(fixed_sqrt(standard_tables(), 10000), 99);  // the table truncates
}

TEST(TableStep, AttitudeBitsOrTimer) {
  struct Case {
    const char* name;
    std::uint16_t game_type;
    std::uint16_t kind;
    std::int8_t index;
    std::vector<std::uint8_t> bytes;
    std::uint16_t mood;
    std::uint16_t timer;
  };
  // The top two bits of the first byte are q: 0x00 is 0, 0x40 is 1, 0x80 is 2. In a race q 0 and q
  // 1 set different mood bits, in battle the same one. With q 2 a second byte sets the timer: 0x50
  // >> 3 is 10, so 10 x 60 + 1740 = 2340. The extra kart gets a timer even with q 0.
  const std::vector<Case> cases = {
      {"q 0 race", 0, 1, 1, {0x00}, 2, 0},
      {"q 1 race", 0, 1, 1, {0x40}, 4, 0},
      {"q 2 race", 0, 1, 1, {0x80, 0x50}, 0, (0x50 >> 3) * 60 + 1740},
      {"q 0 battle", 2, 2, 1, {0x00}, 4, 0},
      {"q 1 battle", 2, 2, 1, {0x40}, 4, 0},
      {"q 2 battle", 3, 2, 1, {0x80, 0x00}, 0, 1740},
      {"extra kart", 0, 7, 3, {0x00, 0x08}, 0, 1800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RaceContext race = race_of(c.kind);
    race.game_type = c.game_type;
    KartState k;
    k.index = c.index;
    // All three low bits start set, to show that the step clears 2 and 4 before choosing and
    // leaves bit 1 as it was. The timer starts at 5, so the cases that expect 0 prove it is
    // cleared.
    k.mood = 0x7;
    k.mood_timer = 5;
    race_kart_table_step(k, race, stream(c.bytes), 2);
    EXPECT_EQ(k.mood, c.mood | 1);
    EXPECT_EQ(k.mood_timer, c.timer);
    // The cursor must move by exactly the bytes used, one for a mood bit and two for a timer,
    // since a byte too many would shift every later draw.
    EXPECT_EQ(race.rand_cursor, BASE + c.bytes.size());
  }
}

TEST(TableStep, CursorOutsideTheTextIsTheAddressFault) {
  RaceContext race = race_of(1);
  // Four bytes fill BASE to BASE + 3, so this is the first address past the end.
  race.rand_cursor = BASE + 4;
  try {
    race_table_next_byte(race, stream({1, 2, 3, 4}));
    FAIL() << "no fault";
  } catch (const base::TickFault& f) {
    EXPECT_EQ(f.text, "address 80010004 outside ZQVX_518.26 text");
  }
}

}  // namespace
}  // namespace gw::sim
