// libs/sim/tests/kart_update_test.cpp: one kart's turn of a tick: the start-button game, item
// roulettes and buttons, the refused special, the forced finish, catch-up, the wrong-way blink,
// the view click and the 60 Hz half-steps' random reads.
#include "sim/kart_update.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/fault.hpp"
#include "sim/fixed.hpp"
#include "sim/tests/actor_world.hpp"
#include "testkit/exe.hpp"
#include "sim/tests/fault_text.hpp"

namespace gw::sim {
namespace kart_update_test {
namespace {

// Addresses inside the game executable's image. The buttons are 16-bit masks two bytes apart, the
// time limits are 32-bit values four bytes apart, and the character entries repeat every 20 bytes.
constexpr std::uint32_t START_BUTTONS = 0x800B077C;
constexpr std::uint32_t TIME_LIMITS = 0x800ACF30;
constexpr std::uint32_t CHARACTER_SPECIALS = 0x800AC231;
constexpr std::uint32_t NO_SPECIAL_CHARACTER = 5;  // its special kind byte is 255
constexpr std::uint16_t CROSS = 0x4000, SQUARE = 0x8000, CIRCLE = 0x2000, TRIANGLE = 0x1000;
constexpr std::uint16_t L1 = 1u << 10, R1 = 1u << 11, R2 = 1u << 9, SELECT = 1u << 0;
constexpr std::size_t RANDOM_RUN = 4096;

// The random byte run the tests draw from, with a few bytes a test may set.
struct Bytes {
  // A constant fill makes each draw predictable, and a test overwrites only the first few bytes
  // where the drawn value matters.
  std::vector<std::uint8_t> run = std::vector<std::uint8_t>(RANDOM_RUN, 0x20);
};

// Keeps the address of the random run beside the session, because the race's cursor has to start
// there and the count of bytes read is measured from it.
struct World {
  SimSession session;
  std::uint32_t random_at = 0;
};

// Builds an executable image holding the tables that a kart's turn reads. The standard tables go
// in first and the fallback values are put only at addresses not yet written, so they never
// replace a standard entry.
World make_world(const Bytes& bytes) {
  testkit::ExeBuilder b;
  b.standard_tables();
  const std::uint16_t buttons[4] = {CROSS, SQUARE, CIRCLE, TRIANGLE};
  for (std::uint32_t i = 0; i < 4; ++i) {
    if (!b.written(START_BUTTONS + 2 * i)) b.put_u16(START_BUTTONS + 2 * i, buttons[i]);
  }
  for (std::uint32_t g = 0; g < 4; ++g) {
    if (!b.written(TIME_LIMITS + 4 * g)) b.put_u32(TIME_LIMITS + 4 * g, 9000);
  }
  if (!b.written(CHARACTER_SPECIALS + 20 * NO_SPECIAL_CHARACTER))
    b.put_u8(CHARACTER_SPECIALS + 20 * NO_SPECIAL_CHARACTER, 255);
  World w;
  w.random_at = b.alloc(RANDOM_RUN);
  b.put_bytes(w.random_at, bytes.run);
  // The order matters: assigning the whole world would overwrite an exe set earlier, and the
  // lookup tables are derived from the exe, so they come last.
  w.session.world = actors_test::actor_world();
  w.session.world.exe = exe_text_from_psx(b.build()).value();
  w.session.world.tables = world_tables(w.session.world.exe);
  return w;
}

// A hand's roulette as (shown, next, timer).
void set_roulette(KartState& k, std::size_t hand, std::array<std::uint8_t, 3> r) {
  (hand == 0 ? k.roulette_a : k.roulette_b) = {r[0], r[1]};
  k.roulette_timer[hand] = r[2];
}
// Gives the triple in the order set_roulette takes it, so one comparison covers the shown item,
// the next item and the timer.
std::array<std::uint8_t, 3> roulette(const KartState& k, std::size_t hand) {
  const auto& r = hand == 0 ? k.roulette_a : k.roulette_b;
  return {r[0], r[1], k.roulette_timer[hand]};
}

// A kart standing still at the origin, whole, free of effects, roulettes empty.
KartState make_kart(std::int8_t index, bool computer) {
  KartState k = actors_test::free_kart();
  k.hook = 255;
  k.blend = 4096;
  k.index = index;
  // Bit 0 of mood separates a computer kart from a human one; the forced finish sets the same bit
  // on a player's kart.
  k.mood = computer ? 1 : 0;
  actors_test::place(k, {512, 0, 512});
  // 255 in all three places is an empty hand, the state that firing or discarding an item also
  // leaves behind.
  set_roulette(k, 0, {255, 255, 255});
  set_roulette(k, 1, {255, 255, 255});
  k.path_section = -1;  // off the path, as a fresh kart starts
  k.rival = -1;         // as the collision pass leaves it each tick
  return k;
}

// Owns everything one kart's turn touches. State carries over from one run to the next, so
// successive runs act as successive ticks, but the Rig itself does not advance the race clock or
// empty the sound queue.
struct Rig {
  World w;
  RaceContext race;
  std::vector<KartState> karts;
  TickFrame frame;
  std::uint32_t seed = 12345;
  explicit Rig(const Bytes& bytes = {}, std::size_t count = 2) : w(make_world(bytes)) {
    // Two VBlanks make one 30 Hz tick, which is why timers in these tests move by 2 a run.
    race.vblanks = 2;
    race.rand_cursor = w.random_at;
    race.players = 1;
    race.racers = static_cast<std::uint16_t>(count);
    race.course = 1;
    race.race_kind = 1;
    race.laps = 3;
    // The clock counts 1/300 s, so 600 is two seconds into the race, past the first second in
    // which looking back is refused.
    race.race_clock = 600;
    race.listeners = {Point3{512, 0, 512}, Point3{512, 0, 512}};
    // Needs race.players set first: karts below that count are human and the rest are computer
    // karts.
    for (std::size_t i = 0; i < count; ++i)
      karts.push_back(make_kart(static_cast<std::int8_t>(i), i >= race.players));
  }
  KartState& kart(std::size_t i) { return karts[i]; }
  void run(std::size_t i, std::uint16_t pad) {
    // A human kart passes its own index as the player number, and a computer kart passes -1.
    const std::int32_t player = i < race.players ? static_cast<std::int32_t>(i) : -1;
    // The other karts are passed as two spans, those before and those after, so the kart being
    // updated is never also reachable through the list of others.
    const auto all = std::span<KartState>(karts);
    kart_update(karts[i], all.first(i), all.subspan(i + 1), race, w.session, frame, pad, player,
                seed);
  }
  // Counts every request for one sound since the Rig was built. The id is the second value when a
  // request starts with 0; otherwise the second value is a voice and the id comes third.
  std::size_t sounds(std::uint16_t id) const {
    std::size_t n = 0;
    for (const auto& g : race.sound_queue)
      for (const auto& r : g.requests) n += (r[0] == 0 ? r[1] : r[2]) == id ? 1 : 0;
    return n;
  }
  // The distance the cursor has moved is the number of random bytes drawn so far, over all runs of
  // this Rig.
  std::uint32_t used() const { return race.rand_cursor - w.random_at; }
};

TEST(KartUpdate, StartButtonGameBoostsOncePerPressAndCostsForWrongButtons) {
  Bytes bytes;
  bytes.run[0] = 0x00;  // >> 6 = 0: the current button again, drawn anew
  bytes.run[1] = 0x80;  // >> 6 = 2: circle next
  Rig r(bytes);
  r.race.countdown = 100;
  r.race.start_window = 200;
  KartState& k = r.kart(0);

  r.run(0, CROSS);  // right button 2 VBlanks after the start of the game
  EXPECT_EQ(k.boost, 2);
  // start_button is an index into the four masks at START_BUTTONS, so 2 now asks for CIRCLE.
  EXPECT_EQ(k.start_button, 2);
  EXPECT_EQ(k.start_gap, 0);
  EXPECT_EQ(k.boost_glow, 58);
  EXPECT_EQ(k.rumble_strength, 200);
  r.run(0, CROSS);  // held: nothing more, and no cost although it is now the wrong button
  EXPECT_EQ(k.boost, 2);
  for (int i = 0; i < 20; ++i) r.run(0, 0);  // 40 VBlanks more
  // The gap was reset to 0 by the right press, grew by 2 on the held tick and by 40 over the
  // twenty idle ones, which makes 42. A right press this late earns 1 instead of 2.
  EXPECT_EQ(k.start_gap, 42);
  r.run(0, CIRCLE);  // right again, but late
  EXPECT_EQ(k.boost, 3);
  // Releasing everything for a tick is what makes the next button count as a new press.
  r.run(0, 0);
  r.run(0, SQUARE);  // wrong: costs 1 on the first tick of the hold only
  r.run(0, SQUARE);
  EXPECT_EQ(k.boost, 2);
  // Starting from zero shows that the cost of a wrong press cannot take the boost below 0.
  k.boost = 0;
  r.run(0, 0);
  r.run(0, TRIANGLE | SQUARE);
  EXPECT_EQ(k.boost, 0);
}

// Each timer gains the tick's 2 VBlanks. Hand 0 goes from 6 to 8, so item 2 moves into view and a
// new next item is drawn: the first byte gives 2 again and is rejected, the second gives 3. Hand 1
// goes from 62 to 64 and stops on 4.
TEST(KartUpdate, RoulettesStopAndDrawTheNextItem) {
  Bytes bytes;
  bytes.run[0] = 0x08;  // entry 1 = 2: the item just shown, drawn again
  bytes.run[1] = 0x10;  // entry 2 = 3
  Rig r(bytes);
  KartState& k = r.kart(1);
  set_roulette(k, 0, {1, 2, 6});   // passes 8: shows 2, draws 3
  set_roulette(k, 1, {1, 4, 62});  // reaches 64: stops showing 4
  r.run(1, 0);
  EXPECT_EQ(roulette(k, 0), (std::array<std::uint8_t, 3>{2, 3, 8}));
  EXPECT_EQ(roulette(k, 1), (std::array<std::uint8_t, 3>{4, 4, 64}));
  // A lower bound only, because the same turn draws random bytes for other purposes too.
  EXPECT_GE(r.used(), 2u);
}

// A timer of 10 is short of 64, so the roulette is still spinning. denial lasts one tick, and the
// latch keeps a held button from buzzing again until it is let go.
TEST(KartUpdate, L1OnASpinningRouletteBuzzesOnce) {
  Rig r;
  KartState& k = r.kart(0);
  set_roulette(k, 0, {1, 2, 10});
  r.run(0, L1);
  EXPECT_EQ(r.race.denial, 1);
  EXPECT_EQ(r.sounds(9), 1u);
  r.run(0, L1);
  EXPECT_EQ(r.race.denial, 0);
  EXPECT_EQ(r.sounds(9), 1u);
  r.run(0, 0);
  EXPECT_EQ(k.l1_latch, 0);
}

// A timer of 64 means stopped, so L1 uses up the item. Items 4 and 9 produce no event, no active
// slot and no fault, yet the hand is emptied just as it is for item 1.
TEST(KartUpdate, StoppedRouletteFiresKnownItemsAndDiscardsOthers) {
  struct Case {
    std::uint8_t item;
    bool fires;
  };
  for (const Case c : {Case{4, false}, Case{9, false}, Case{1, true}}) {
    SCOPED_TRACE(static_cast<int>(c.item));
    Rig r;
    KartState& k = r.kart(0);
    set_roulette(k, 0, {c.item, 0, 64});
    ASSERT_EQ(fault_text([&] { r.run(0, L1); }), "no fault");
    EXPECT_EQ(k.roulette_a[0], 255);
    EXPECT_EQ(k.roulette_timer[0], 255);
    EXPECT_EQ(r.race.denial, 0);
    if (c.fires) {
      ASSERT_EQ(r.race.item_block.item_events.size(), 1u);
      const auto& e = r.race.item_block.item_events[0];
      EXPECT_EQ(e[0], 1);
      EXPECT_EQ(e[1], 0);
      EXPECT_EQ(e[2], 0);
      EXPECT_EQ(e[3], 1);
      EXPECT_EQ(e[4], 0);  // the first free slot
      EXPECT_TRUE(r.race.item_block.slots[0].active);
    } else {
      EXPECT_TRUE(r.race.item_block.item_events.empty());
      EXPECT_FALSE(r.race.item_block.slots[0].active);
    }
  }
}

// One of three answers to R1. A full meter on the path starts the special, a meter that is not
// full buzzes, and a full meter off the path does nothing audible. The press is latched even here.
TEST(KartUpdate, R1WithAFullMeterButNoPathNeitherStartsNorBuzzes) {
  Rig r;
  KartState& k = r.kart(0);
  k.special_meter = 420;
  k.path_section = -1;
  r.run(0, R1);
  EXPECT_EQ(k.special_state, 0);
  EXPECT_EQ(r.race.denial, 0);
  EXPECT_EQ(r.sounds(9), 0u);
  EXPECT_EQ(k.r1_latch, 1);
  EXPECT_TRUE(r.race.item_block.item_events.empty());
}

TEST(KartUpdate, R1WithAFullMeterOnThePathStartsTheSpecialAndEndsTheButtons) {
  Rig r;
  // Six points at z = 16, 24 and so on up to 56 form one path segment, so that section 0 and node
  // 1 set on the kart below refer to real path data.
  std::vector<testkit::TerBuilder::PathPoint> points;
  for (std::int32_t i = 0; i < 6; ++i) points.push_back({16, 0, 16 + 8 * i, 0, 0});
  testkit::TerBuilder::PathSegment seg;
  seg.first_point = 0;
  seg.point_count = 6;
  seg.words = {0, -64, 0, 32, 64, 64};
  r.w.session.world.terrain = actors_test::small_terrain(2, {seg}, points);
  KartState& k = r.kart(0);
  k.special_meter = 420;
  k.path_section = 0;
  k.path_node = 1;
  set_roulette(k, 0, {1, 0, 64});  // stopped, but L1 is not looked at once the special starts
  r.run(0, R1 | L1);
  EXPECT_EQ(k.special_state, 1);
  EXPECT_EQ(k.flags & 2u, 2u);
  ASSERT_EQ(r.race.item_block.item_events.size(), 1u);
  EXPECT_EQ(r.race.item_block.item_events[0][0], 5);
  // The timer still at 64 proves that L1, pressed in the same tick, was not handled; otherwise the
  // hand would have been emptied to 255.
  EXPECT_EQ(k.roulette_timer[0], 64);
  EXPECT_EQ(r.race.denial, 0);
}

// R1 reports its refusal as denial 3, where L1 gives 1 and R2 gives 4. Holding the button clears
// the code on the second tick without another sound.
TEST(KartUpdate, R1WithAnEmptyMeterBuzzesOnTheFirstTickOnly) {
  Rig r;
  r.run(0, R1);
  EXPECT_EQ(r.race.denial, 3);
  r.run(0, R1);
  EXPECT_EQ(r.race.denial, 0);
  EXPECT_EQ(r.sounds(9), 1u);
}

TEST(KartUpdate, TenMinutesShortOfTheLapsForcesTheFinish) {
  Rig r;
  // 180000 units of 1/300 s are 600 seconds. The kart has no laps of the three required, so the
  // limit applies to it.
  r.race.race_clock = 180000;
  KartState& k = r.kart(0);
  r.run(0, 0);
  EXPECT_EQ(k.finished, 2);
  EXPECT_EQ(k.view_toggle, 0x80);
  EXPECT_EQ(k.mood & 1u, 1u);
  // Exactly one of bits 4 and 5 must be set, whichever of the two it is.
  EXPECT_EQ(std::popcount(static_cast<unsigned>(k.finish_fx & 0x30u)), 1);
  // From now on the kart counts the time after its finish.
  const std::int32_t after = k.after_finish;
  r.run(0, 0);
  EXPECT_EQ(k.after_finish, after + 2);

  // The same clock with all three laps done leaves finished at 0, so the limit does not touch a
  // kart that has completed its laps.
  Rig done;
  done.race.race_clock = 180000;
  done.kart(0).laps = 3;
  done.run(0, 0);
  EXPECT_EQ(done.kart(0).finished, 0);
}

TEST(KartUpdate, ForcedFinishRules) {
  struct Case {
    std::uint16_t kind;
    std::int32_t race_time;
    std::int32_t clock;
    std::uint8_t laps;
    std::uint16_t time_limit;
    std::uint8_t want;
  };
  // Cases sit on both sides of a limit. Kind 2 is stopped by the kart's own race_time at 180000
  // and kind 7 at 90000, while kind 1 goes by the race clock and spares a kart with its three laps
  // done; kind 20 does not spare it. Kind 5 with the time limit on stops at 9000, the value
  // make_world supplies for the limit table.
  const Case cases[] = {
      {2, 180000, 0, 0, 0, 2}, {3, 179999, 0, 0, 0, 0},  {1, 0, 180000, 3, 0, 0},
      {1, 0, 179999, 0, 0, 0}, {20, 0, 180000, 3, 0, 2}, {7, 90000, 0, 0, 0, 2},
      {7, 89999, 0, 0, 0, 0},  {5, 0, 9000, 0, 1, 2},    {5, 0, 8999, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << " " << c.race_time << " " << c.clock);
    Rig r;
    r.race.race_kind = c.kind;
    r.race.race_clock = c.clock;
    r.race.time_limit_on = c.time_limit;
    r.race.countdown = 1;  // keeps the lap clock still
    r.kart(1).race_time = c.race_time;
    r.kart(1).laps = c.laps;
    r.run(1, 0);
    EXPECT_EQ(r.kart(1).finished, c.want);
  }
  Rig title;
  // Course 30 is exempt: the clock that ends an ordinary race leaves this kart unfinished.
  title.race.course = 30;
  title.race.race_clock = 180000;
  title.run(1, 0);
  EXPECT_EQ(title.kart(1).finished, 0);
}

TEST(KartUpdate, R2SpecialFiresOnlyWhenEverythingAllowsIt) {
  struct Case {
    const char* name;
    std::uint8_t blocker;
    std::uint16_t meter;
    std::uint8_t character;
    std::uint16_t kind;
    bool fires;
  };
  // Each refused case changes one condition of the ready one. A special_kind of 255 means no
  // special is running, and 419 is one short of the meter's 420.
  const Case cases[] = {
      {"ready", 255, 420, 0, 1, true},
      {"special running", 3, 420, 0, 1, false},
      {"meter short", 255, 419, 0, 1, false},
      {"no special", 255, 420, NO_SPECIAL_CHARACTER, 1, false},
      {"race kind 14", 255, 420, 0, 14, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.race.race_kind = c.kind;
    r.race.item_block.special_kind = c.blocker;
    r.kart(0).special_meter = c.meter;
    r.kart(0).character = c.character;
    r.run(0, R2);
    const auto& events = r.race.item_block.item_events;
    if (c.fires) {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0][0], 4);
      // Firing spends the whole meter.
      EXPECT_EQ(r.kart(0).special_meter, 0);
      EXPECT_EQ(r.kart(0).flags & 1u, 1u);
      EXPECT_EQ(r.race.denial, 0);
    } else {
      EXPECT_TRUE(events.empty());
      EXPECT_EQ(r.race.denial, 4);
      r.run(0, R2);
      EXPECT_EQ(r.race.denial, 0);
      EXPECT_EQ(r.sounds(9), 1u);
    }
    EXPECT_EQ(r.kart(0).r2_latch, 1);
  }
}

TEST(KartUpdate, CatchUpMovesAtMostTheTickTowardItsTarget) {
  Rig r;
  CourseProgress course;
  course.has_path = true;
  course.lap_length = 160;  // r = 10
  // The frame holds a pointer to this local, so course must outlive the runs, and the later change
  // of its lap_length is seen without setting it again.
  r.frame.course = &course;
  r.frame.leader_progress = 1000;
  KartState& k = r.kart(0);
  k.place = 2;
  r.run(0, 0);
  EXPECT_EQ(k.catchup, 2);
  r.run(0, 0);
  EXPECT_EQ(k.catchup, 4);
  k.place = 1;
  r.run(0, 0);
  // First place drops the catch-up from 4 to 0 in one run rather than stepping down by 2.
  EXPECT_EQ(k.catchup, 0);

  // A computer kart's catch-up is scaled by the race's skill.
  KartState& c = r.kart(1);
  c.place = 3;
  c.catchup = 100;
  r.race.ai_skill = 8;
  r.run(1, 0);
  // 100 first rises by the tick's 2 to 102, then 102 x 8 / 16 gives 51, so a skill of 8 halves it.
  EXPECT_EQ(c.catchup, (102 * 8) >> 4);

  // A sixteenth of the lap length is used as a divisor: 160 gives 10, but 15 rounds down to 0 and
  // raises the division fault.
  course.lap_length = 15;  // r = 0
  k.place = 2;
  EXPECT_EQ(fault_text([&] { r.run(0, 0); }), "division by zero (the game would trap: break 0x1c00)");
}

TEST(KartUpdate, WrongWayCounterBlinks) {
  Rig r;
  KartState& k = r.kart(0);
  // With 4096 units to a full turn, 2000 is almost half a turn away from the path's direction.
  k.path_angle = 2000;
  std::vector<int> seen;
  for (int i = 0; i < 16; ++i) {
    r.run(0, 0);
    seen.push_back(k.wrong_way);
  }
  std::vector<int> want;
  // Fifteen values from 30 down to 2, then 30 again: the counter reloads when it runs out while
  // the kart still faces backwards, so it never shows 0 in this run.
  for (int v = 30; v >= 2; v -= 2) want.push_back(v);
  want.push_back(30);
  EXPECT_EQ(seen, want);

  // Facing the right way lets it run out; a reversed course turns the test round.
  k.path_angle = 0;
  // Twenty runs take off up to 40, more than the 30 left, so the counter reaches 0 and has to stay
  // there.
  for (int i = 0; i < 20; ++i) r.run(0, 0);
  EXPECT_EQ(k.wrong_way, 0);
  r.race.course_flags = 2;
  r.run(0, 0);
  EXPECT_EQ(k.wrong_way, 30);
}

// view_toggle holds two things: bit 7 is set while the button is down and bit 0 is the chosen
// view. A press gives 0x81, holding changes nothing, and release leaves 0x01.
TEST(KartUpdate, SelectTogglesTheViewOncePerPress) {
  Rig r;
  KartState& k = r.kart(0);
  r.run(0, SELECT);
  EXPECT_EQ(k.view_toggle, 0x81);
  r.run(0, SELECT);
  EXPECT_EQ(k.view_toggle, 0x81);
  r.run(0, 0);
  EXPECT_EQ(k.view_toggle, 0x01);
  std::size_t clicks = 0;
  for (const auto& g : r.race.sound_queue)
    for (const auto& q : g.requests) clicks += q == SoundRequest{0, 15, 6144, 96, 96, 0} ? 1 : 0;
  EXPECT_EQ(clicks, 1u);
}

TEST(KartUpdate, TriangleLooksAtTheNearestLookPointOnTheFirstTickOfTheHold) {
  Rig r;
  // The kart stands at 512, which is 16 x 32, so the middle point lies right on it and must be
  // chosen over the first in the list.
  const std::vector<Point3> points{{5000, 0, 5000}, {16, 0, 16}, {-3000, 0, 0}};
  r.frame.look_points = points;
  KartState& k = r.kart(0);
  r.run(0, TRIANGLE);
  EXPECT_EQ(k.look_active, 1);
  EXPECT_EQ(k.look_mode, 31);
  // Planting a value the choice would not give shows whether the held button chooses again.
  k.look_mode = 7;  // held: not chosen again
  r.run(0, TRIANGLE);
  EXPECT_EQ(k.look_mode, 7);
  r.run(0, 0);
  EXPECT_EQ(k.look_active, 0);
  EXPECT_EQ(k.look_mode, 255);
  // Not before the race is a second old.
  r.race.race_clock = 300;
  r.run(0, TRIANGLE);
  EXPECT_EQ(k.look_active, 0);
}

TEST(KartUpdate, ComputerKartListensToTheNearerPlayer) {
  Rig r(Bytes{}, 3);
  r.race.players = 2;
  r.frame.players = {Point3{512 + 4096, 0, 512}, Point3{512, 0, 512 + 1024}};
  r.run(2, 0);
  EXPECT_EQ(r.kart(2).listener, 1);
  r.frame.players = {Point3{512, 0, 512}, Point3{512, 0, 512}};  // a tie goes to player 1
  r.run(2, 0);
  EXPECT_EQ(r.kart(2).listener, 0);
  r.race.players = 1;
  // The second entry lies right on the kart, yet with a single player the listener stays 0.
  r.frame.players = {Point3{512 + 4096, 0, 512}, Point3{512, 0, 512}};
  r.run(2, 0);
  EXPECT_EQ(r.kart(2).listener, 0);
}

TEST(KartUpdate, SixtyHertzHalfTicksReadTheBytesOfOneThirtyHertzTick) {
  const auto setup = [](Rig& r) {
    r.kart(0).damage = 900;  // the engine-damage note reads a byte too
  };
  Rig at30;
  setup(at30);
  at30.run(0, 0);
  ASSERT_GT(at30.used(), 0u);

  Rig at60;
  setup(at60);
  at60.race.vblanks = 1;
  at60.race.hz60 = 1;
  at60.race.tick_phase = 0;
  at60.run(0, 0);
  // used() counts from the start of the Rig, so the first half-step's total is kept to separate
  // the second one's share.
  const std::uint32_t first = at60.used();
  at60.race.tick_phase = 1;
  at60.run(0, 0);
  // The second half-step reads only the per-VBlank draws (the body springs).
  EXPECT_LT(at60.used() - first, first);
  // Both halves together must draw as many bytes as one 30 Hz tick, or the random sequence would
  // drift apart between the two rates.
  EXPECT_EQ(at60.used(), at30.used());
  EXPECT_EQ(at60.sounds(13), 2u);
}

// Calls kart_update directly because Rig::run passes -1 or an index below race.players. There are
// two human places, so player 2 is the first index out of range.
TEST(KartUpdate, PlayerOutsideTheTwoHumansIsAnIndexFault) {
  Rig r;
  const auto all = std::span<KartState>(r.karts);
  EXPECT_EQ(fault_text([&] {
              kart_update(r.karts[0], all.first(0), all.subspan(1), r.race, r.w.session, r.frame, 0,
                          2, r.seed);
            }),
            "index out of bounds: the len is 2 but the index is 2");
}

// A tick of zero VBlanks is not treated as an idle tick but ends in the same fault text as the
// game's division trap.
TEST(KartUpdate, NoVBlanksIsTheDivisionFault) {
  Rig r;
  r.race.vblanks = 0;
  EXPECT_EQ(fault_text([&] { r.run(1, 0); }), "division by zero (the game would trap: break 0x1c00)");
}

TEST(KartStuntGateTrack, FindsTheNearestGateHoldingTheKart) {
  Rig r;
  std::vector<Point3> left, right;
  for (std::int32_t i = 0; i < 8; ++i) {
    left.push_back({1600, 0, i * 1600});
    right.push_back({0, 0, i * 1600});
  }
  r.w.session.world.stunt.ribbon = std::pair{left, right};
  KartState k;
  // Gate points are 1600 apart and positions are scaled by 32. The kart is at x = 800, midway
  // between the edges, and at z = 8800, between point 5 at 8000 and point 6 at 9600.
  k.pos = {800 * 32, 0, 1600 * 32 * 5 + 800 * 32};  // inside gate 5
  struct Case {
    std::int16_t from;
    std::int16_t want;
  };
  // The search finds gate 5 from behind, from ahead and from the gate itself. A kart with no gate,
  // -1, and one whose number lies beyond the eight points, 11, keep what they had.
  for (const Case c :
       {Case{5, 5}, Case{3, 5}, Case{0, 5}, Case{6, 5}, Case{-1, -1}, Case{11, 11}}) {
    SCOPED_TRACE(c.from);
    k.stunt_gate = c.from;
    kart_stunt_gate_track(k, r.w.session);
    EXPECT_EQ(k.stunt_gate, c.want);
  }
  k.pos = {800 * 32, 0, -1600 * 32};  // before the first gate: stays
  k.stunt_gate = 2;
  kart_stunt_gate_track(k, r.w.session);
  EXPECT_EQ(k.stunt_gate, 2);
}

}  // namespace
}  // namespace kart_update_test
}  // namespace gw::sim

namespace gw::sim {
namespace kart_update_test {
namespace {

TEST(KartEngineSound, NoteBySurfaceBits) {
  // A surface bit standing alone from 0x02 to 0x40 selects its own sound; 0x01, 0x80 and the
  // mixture 0x06 fall back to sound 2. Any water depth halves the pitch after the surface's own
  // scaling, so 0x40 in water gives 5703 / 2 / 2 = 1425.
  struct Case {
    std::uint8_t bits;
    std::uint8_t water;
    std::uint16_t sound;
    std::uint16_t pitch;
  };
  // 5120 + |-10| x 8 + 30 x 1024 / 60 + (-16) / 2 = 5704 on the plain base.
  const Case cases[] = {
      {0x00, 0, 2, 5704},     {0x02, 0, 1, 5704},           {0x04, 0, 3, 5704},
      {0x08, 0, 5, 5704},     {0x10, 0, 6, 5705 * 10 / 16}, {0x20, 0, 7, 5704},
      {0x40, 0, 6, 5703 / 2}, {0x01, 0, 2, 5704},           {0x06, 0, 2, 5704},
      {0x80, 0, 2, 5704},     {0x00, 1, 2, 5704 / 2},       {0x40, 2, 6, 5703 / 2 / 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.bits));
    Bytes bytes;
    bytes.run[0] = 0xF0;  // -16
    Rig r(bytes);
    KartState k;
    k.pos = {512, 0, 512};
    k.terrain_bits = c.bits;
    k.water_depth = c.water;
    k.rev = -10;
    k.boost_glow = 30;
    kart_engine_sound(k, r.race, r.w.session);
    // Only the engine's request is expected, as this kart has neither ground contact nor wheels
    // down.
    ASSERT_EQ(r.race.sound_queue.size(), 1u);
    ASSERT_EQ(r.race.sound_queue[0].requests.size(), 1u);
    const SoundRequest& q = r.race.sound_queue[0].requests[0];
    EXPECT_EQ(q[0], 1);
    EXPECT_EQ(q[1], 0);  // the kart's own voice
    EXPECT_EQ(q[2], c.sound);
    EXPECT_EQ(q[3], c.pitch);
    // The note draws exactly one random byte, the -16 that lowers the pitch by 8.
    EXPECT_EQ(r.used(), 1u);
  }
}

TEST(KartEngineSound, TyresRumbleOnTheGround) {
  Rig r;
  KartState k;
  k.pos = {512, 0, 512};
  k.ground_contact = 5;
  k.wheels_down = 4;
  // The speed is scaled by 32 as well, so it counts as 40 and the tyre request carries 40 x 7 / 4
  // = 70.
  k.ground_speed = 40 * 32;
  k.index = 0;
  kart_engine_sound(k, r.race, r.w.session);
  const auto& q = r.race.sound_queue.at(0).requests;
  // The engine note comes first in the group and the tyres second, on voice 2 instead of the
  // engine's voice 0.
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[1], (SoundRequest{1, 2, 27, 5500, 40 * 7 / 4, 0}));
}

}  // namespace
}  // namespace kart_update_test
}  // namespace gw::sim
