// libs/sim/tests/items_pickups_test.cpp: pickup layout, collection by karts, the respawn cycle
// and the challenge objects.
#include <gtest/gtest.h>

#include "base/fault.hpp"
#include "sim/fixed.hpp"
#include "sim/items/pickups.hpp"
#include "sim/tests/actor_world.hpp"

namespace gw::sim::items {
namespace items_pickups_test {
namespace {

using actors_test::actor_world;
using actors_test::free_kart;
using actors_test::place;

// Puts n points in a row along x, at y = 2 and z = 0. Course points are in units of 32 kart units,
// so the default spacing leaves 32000 kart units between neighbours, and a kart placed at one
// point meets no other.
std::vector<Point3> points(std::size_t n, std::int32_t spacing = 1000) {
  std::vector<Point3> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back({static_cast<std::int32_t>(i) * spacing, 2, 0});
  return out;
}

// The karts list holds the address of the member kart, so a Fixture has to be used where it was
// built: a copy would still point at the first one's kart.
struct Fixture {
  CourseWorld world = actor_world();
  RaceContext race;
  ItemState items;
  ChallengeState challenge;
  // Filled in the order boxes, charge pickups, challenge objects. std::nullopt stands for a list
  // the course does not have.
  SpecialPaths lists;
  KartState kart = free_kart();
  std::vector<KartState*> karts{&kart};
  // Players' points are in course units, not kart units. The one at the origin makes a pickup at
  // the first point count as seen.
  std::vector<Point3> players{{0, 0, 0}};
  std::uint32_t seed = 1;

  Fixture() {
    // One VBlank passes per tick, so the tick numbers in the tests below are also VBlank counts. A
    // test that needs another step sets it before the layout.
    race.vblanks = 1;
    race.players = 1;
    // The tests read ring_index through this optional to count sparkles, so it has to hold a
    // value.
    race.fx_state.emplace();
  }
  // Lays the pickups out and runs one tick without karts, so that shown pickups are full size.
  void layout() {
    pickups_new(items, lists, 0, seed);
    layout_tick();
  }
  // Kept apart from layout() so that the challenge tests can call pickups_reset between
  // pickups_new and the first tick.
  void layout_tick() {
    std::vector<KartState*> none;
    PickupTick in{players};
    pickups_tick(none, items, challenge, race, world, lists, in, seed);
  }
  // The kart's shake: strength, time left, length.
  std::array<std::uint8_t, 3> shake() const {
    return {kart_u8(kart, 1207), kart_u8(kart, 1258), kart_u8(kart, 1259)};
  }
  void tick() {
    PickupTick in{players};
    pickups_tick(karts, items, challenge, race, world, lists, in, seed);
  }
};

// A list of a wrong length is dropped whole, not cut short: 49 boxes give a count of 0, and so do
// 129 charge pickups. Challenge objects need more than ten points. Eleven split into 10 and 1,
// sixteen into 10, 1 and 5, and ten give nothing.
TEST(PickupsNew, ListsOfTheRightLengthOnly) {
  struct Case {
    const char* name;
    std::size_t boxes, charges, objects;
    std::uint8_t box_count, charge_count, g, l, extra;
  };
  const Case cases[] = {
      {"all in range", 48, 128, 16, 48, 128, 10, 1, 5},
      {"49 boxes, 10 challenge points", 49, 1, 10, 0, 1, 0, 0, 0},
      {"eleven challenge points", 1, 129, 11, 1, 0, 10, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.lists = {points(c.boxes), points(c.charges), points(c.objects)};
    // A live projectile is planted here so that the check on slot 2 below shows that the layout
    // clears the weapon slots.
    f.items.slots[2].active = true;
    f.layout();
    EXPECT_EQ(f.items.box_count, c.box_count);
    EXPECT_EQ(f.items.charge_count, c.charge_count);
    EXPECT_EQ(f.items.token_count, c.g);
    EXPECT_EQ(f.items.special_count, c.l);
    EXPECT_EQ(f.items.extra_count, c.extra);
    EXPECT_FALSE(f.items.slots[2].active);
    // The pickups share one array: boxes start at index 0, challenge objects at 48 and charge
    // pickups at 64. A place without a pickup stays PICKUP_EMPTY.
    EXPECT_EQ(f.items.pickups[0].state, c.box_count ? PICKUP_SHOWN : PICKUP_EMPTY);
    // Present objects are hidden, not shown: no pickups_reset has run and the race is not timed.
    EXPECT_EQ(f.items.pickups[48].state, c.g ? PICKUP_HIDDEN : PICKUP_EMPTY);
    // The course point's y of 2 becomes 2 x 32 = 64 in kart units.
    EXPECT_EQ(f.items.pickups[0].rest_y, c.box_count ? 64 : 0);
  }
  // Charge pickups take their kinds from the random generator, rand() >> 13 each.
  Fixture f;
  f.lists = {std::nullopt, points(3), std::nullopt};
  f.layout();
  // Starts from the same value as the fixture's seed, so drawing once per pickup in index order
  // must give the same kinds. An extra or reordered draw in the layout would break the match.
  std::uint32_t seed = 1;
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(f.items.pickups[64 + i].kind, ps_rand_draw(seed, false) >> 13);
  }
}

// The kart stands on the box for the whole test. The box is taken in tick 0, shrinks, is hidden
// after tick 15, starts to grow in tick 46 and is shown again after tick 62, so the next tick
// takes it once more.
TEST(PickupsTick, ATakenBoxIsCollectableAgainFromTick63) {
  Fixture f;
  f.lists = {points(1), std::nullopt, std::nullopt};
  f.layout();
  // Shifted right by 5 this is (0, 2, 0), exactly the first course point.
  place(f.kart, {16, 64, 16});
  Pickup& box = f.items.pickups[0];
  f.tick();  // tick 0: taken
  EXPECT_EQ(kart_u8(f.kart, 1236), 0);
  EXPECT_EQ(kart_u8(f.kart, 1233), 1);  // weapon list entry rand() >> 10 (standard list i % 4 + 1)
  EXPECT_EQ(kart_u8(f.kart, 1232), NO_WEAPON);
  ASSERT_EQ(f.items.item_events.size(), 1u);
  // The twelve bytes not listed are zero by aggregate initialisation, so this compares the whole
  // 16-byte event.
  EXPECT_EQ(f.items.item_events[0], (std::array<std::uint8_t, 16>{0, 0, 0, 0}));
  EXPECT_EQ(f.shake(), (std::array<std::uint8_t, 3>{150, 37, 37}));
  ASSERT_FALSE(f.race.sound_queue.empty());
  EXPECT_EQ(f.race.sound_queue.back().requests.back()[1], 22);
  // Five sparkles were thrown by the seen box.
  EXPECT_EQ(f.race.fx_state->ring_index, 5);
  EXPECT_EQ(box.burst, 0);
  // Checks before f.tick() see the state the previous tick left, checks after it the state this
  // tick leaves. Moving the call would shift the expected numbers by one.
  for (int tick = 1; tick <= 62; ++tick) {
    SCOPED_TRACE(tick);
    EXPECT_NE(box.state, PICKUP_SHOWN);
    if (tick <= 15) {
      EXPECT_EQ(box.state, PICKUP_SHRINKING);
    } else if (tick <= 46) {
      EXPECT_EQ(box.state, PICKUP_HIDDEN);
    }
    f.tick();
    // The timer reaches 0 in tick 45, but the box stays hidden until tick 46 finds the wait used
    // up.
    if (tick == 45) {
      EXPECT_EQ(box.timer, 0);
    }
    if (tick == 46) {
      EXPECT_EQ(box.state, PICKUP_GROWING);
    }
  }
  EXPECT_EQ(box.state, PICKUP_SHOWN);
  EXPECT_EQ(box.size, 128);
  // Events pile up from tick to tick here, so an unchanged count proves that nothing was taken
  // while the box was away.
  EXPECT_EQ(f.items.item_events.size(), 1u);
  f.tick();  // tick 63: the second hand starts its roll
  EXPECT_EQ(f.items.item_events.size(), 2u);
  EXPECT_EQ(kart_u8(f.kart, 1237), 0);
  EXPECT_EQ(box.state, PICKUP_SHRINKING);
}

// The search stops at the first box in range even if that box cannot be taken. The hidden box 0
// therefore keeps the kart from box 1, which is shown and just as near.
TEST(PickupsTick, OnlyTheFirstBoxInRangeIsLookedAt) {
  Fixture f;
  f.lists = {std::vector<Point3>{{0, 2, 0}, {1, 2, 1}}, std::nullopt, std::nullopt};
  f.layout();
  f.items.pickups[0].state = PICKUP_HIDDEN;
  // With one VBlank per tick, a wait of 30 keeps box 0 hidden through the tick under test.
  f.items.pickups[0].timer = 30;
  place(f.kart, {16, 64, 16});
  f.tick();
  EXPECT_EQ(f.items.pickups[1].state, PICKUP_SHOWN);
  EXPECT_TRUE(f.items.item_events.empty());

  // The same box and kart position as in the test above where the box is taken, so the reach alone
  // makes the difference.
  Fixture g;
  g.lists = {points(1), std::nullopt, std::nullopt};
  g.layout();
  place(g.kart, {16, 64, 16});
  kart_set_u16(g.kart, 374, static_cast<std::uint16_t>(-128));  // reach -128 looks at nothing
  g.tick();
  EXPECT_TRUE(g.items.item_events.empty());
  EXPECT_EQ(g.items.pickups[0].state, PICKUP_SHOWN);
}

// The courses on both sides of 30 show that the shake is left out for exactly one course number,
// not for a range. The box itself is taken in all three cases.
TEST(PickupsTick, TheTitleCourseTakesPickupsWithoutAShake) {
  struct Case {
    const char* name;
    std::uint8_t course;
    std::array<std::uint8_t, 3> shake;
  };
  const Case cases[] = {
      {"course 29", 29, {150, 37, 37}},
      {"the title course", 30, {0, 0, 0}},
      {"course 31", 31, {150, 37, 37}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.race.course = c.course;
    f.lists = {points(1), std::nullopt, std::nullopt};
    f.layout();
    place(f.kart, {16, 64, 16});
    f.tick();
    EXPECT_EQ(f.items.pickups[0].state, PICKUP_SHRINKING);
    EXPECT_EQ(f.shake(), c.shake);
  }
}

// A charge pickup adds 12, as the arena test below shows with 100 becoming 112. From 410 the sum
// would be 422, so the result is held at 420.
TEST(PickupsTick, ChargePickupsFillTheChargeTo420) {
  Fixture f;
  f.lists = {std::nullopt, points(1), std::nullopt};
  f.layout();
  place(f.kart, {16, 64, 16});
  kart_set_u16(f.kart, 1162, 410);
  f.tick();
  EXPECT_EQ(kart_i16(f.kart, 1162), 420);
  // The kart keeps the kind of the pickup it took.
  EXPECT_EQ(kart_u8(f.kart, 1268), f.items.pickups[64].kind);
  EXPECT_EQ(f.items.pickups[64].state, PICKUP_SHRINKING);
  ASSERT_EQ(f.items.item_events.size(), 1u);
  EXPECT_EQ(f.items.item_events[0][2], 2);
  // The event names the pickup by its index in the shared array, 64 being the first charge pickup.
  EXPECT_EQ(f.items.item_events[0][3], 64);
  // The shake's time is a quarter of its strength, rounded down: 100 gives 25 here, and a box's
  // 150 gives 37.
  EXPECT_EQ(f.shake(), (std::array<std::uint8_t, 3>{100, 25, 25}));

  // A full charge only kicks the pickup.
  Fixture g;
  g.lists = {std::nullopt, points(1), std::nullopt};
  g.layout();
  place(g.kart, {16, 64, 16});
  kart_set_u16(g.kart, 1162, 420);
  // Read after the layout, because its tick may already have changed the speed.
  const std::int32_t vy = g.items.pickups[64].vy;
  g.tick();
  EXPECT_EQ(g.items.pickups[64].state, PICKUP_SHOWN);
  EXPECT_TRUE(g.items.item_events.empty());
  EXPECT_EQ(g.items.pickups[64].vy, vy - 384 + 96);  // kicked, then one VBlank of fall
}

// The wait loses one tick's VBlanks at a time. From 30, steps of 1, 2 and 3 land on 0 exactly and
// keep the kind, while steps of 4 go from 2 to -2 and make the pickup draw a new one.
TEST(PickupsTick, WaitEndingExactlyKeepsTheKindAndOvershootRenewsIt) {
  for (const std::uint32_t vb : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(vb);
    Fixture f;
    f.race.vblanks = vb;
    f.lists = {std::nullopt, points(1), std::nullopt};
    f.layout();
    Pickup& p = f.items.pickups[64];
    p.state = PICKUP_HIDDEN;
    p.timer = 30;
    p.kind = 0;
    // The new kind is drawn from the race's own generator, so an unmoved cursor proves that no
    // draw was made, whatever kind came out.
    const std::uint32_t cursor = f.race.rand_cursor;
    while (p.state == PICKUP_HIDDEN) f.tick();
    EXPECT_EQ(p.state, PICKUP_GROWING);
    if (vb < 4) {
      EXPECT_EQ(p.kind, 0);
      EXPECT_EQ(f.race.rand_cursor, cursor);
    } else {
      EXPECT_NE(p.kind, 0);
      EXPECT_GT(f.race.rand_cursor, cursor);
    }
  }
}

// Each progress bit hides what has been done already: 0x04 the ten tokens, 0x20 object 10 and 0x80
// object 11. The cases cover the eight combinations.
TEST(PickupsReset, ShowsChallengeObjectsByProgress) {
  struct Case {
    std::uint8_t bits;
    const char* shown;  // objects 0..12 (g 10, L 1, extra 1)
  };
  const Case cases[] = {
      {0x00, "1111111111111"}, {0x80, "1111111111101"}, {0x20, "1111111111011"},
      {0xA0, "1111111111001"}, {0x04, "0000000000111"}, {0x84, "0000000000101"},
      {0x24, "0000000000011"}, {0xA4, "0000000000001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    Fixture f;
    // Twelve points fill objects 0 to 11, so place 12 stays empty whatever the thirteenth
    // character of the case says.
    f.lists = {std::nullopt, std::nullopt, points(12)};
    f.layout();
    // The states are read straight after the reset. A tick in this untimed race would hide the
    // objects again.
    pickups_reset(f.items, c.bits);
    for (std::size_t k = 0; k < 13; ++k) {
      const std::uint16_t want =
          k < 12 ? (c.shown[k] == '1' ? PICKUP_SHOWN : PICKUP_HIDDEN) : PICKUP_EMPTY;
      EXPECT_EQ(f.items.pickups[48 + k].state, k == 12 ? PICKUP_EMPTY : want) << k;
    }
  }
}

TEST(PickupsTick, TokensCountAndTheLastOneFinishesTheStep) {
  Fixture f;
  f.race.time_limit_on = 1;  // a challenge is a timed race
  f.lists = {std::nullopt, std::nullopt, points(11)};
  // The steps of layout() are written out because the reset has to come after pickups_new, which
  // leaves the objects hidden, and before the first tick.
  pickups_new(f.items, f.lists, 0, f.seed);
  pickups_reset(f.items, 0);
  f.layout_tick();
  // Nine tokens are already counted, so taking the one at the origin makes ten and completes the
  // step.
  kart_set_u8(f.kart, 1196, 9);
  place(f.kart, {16, 64, 16});
  f.tick();
  EXPECT_EQ(kart_u8(f.kart, 1196), 10);
  EXPECT_EQ(f.items.pickups[48].state, PICKUP_SHRINKING);
  EXPECT_EQ(f.challenge.bits, CHALLENGE_ALL_TOKENS);
  EXPECT_EQ(f.challenge.event_code, 1);
  EXPECT_EQ(kart_u8(f.kart, 1223), 1);
  EXPECT_EQ(kart_u8(f.kart, 1273), 128);
  EXPECT_NE(kart_u8(f.kart, 1245) & 8, 0);
  EXPECT_TRUE(f.items.item_events.empty());  // challenge objects raise no event
  // The objects never come back during the challenge.
  for (int i = 0; i < 100; ++i) f.tick();
  EXPECT_EQ(f.items.pickups[48].state, PICKUP_HIDDEN);
}

TEST(PickupsTick, TheFinalObjectIsTakenDuringAChallenge) {
  Fixture f;
  f.race.time_limit_on = 1;
  f.lists = {std::nullopt, std::nullopt, points(12)};  // g = 10, L = 1, the final object is k = 11
  pickups_new(f.items, f.lists, 0, f.seed);
  pickups_reset(f.items, 0);
  f.layout_tick();
  EXPECT_EQ(f.items.pickups[48 + 11].state, PICKUP_SHOWN);  // shown on the tick after the reset
  // The final object's point has x = 11 x 1000 in course units, hence the factor 32 here. The 16
  // stays within the same course unit.
  place(f.kart, {11 * 1000 * 32 + 16, 64, 16});
  f.tick();
  EXPECT_EQ(f.items.pickups[48 + 11].state, PICKUP_SHRINKING);
  EXPECT_EQ(f.challenge.event_code, 16);
  EXPECT_EQ(f.challenge.bits, CHALLENGE_FINAL);
  EXPECT_EQ(kart_u8(f.kart, 1245), 8);
}

// The same steps as in the token test but without time_limit_on. The reset shows the objects, and
// the next tick hides them again.
TEST(PickupsTick, ChallengeObjectsHideOutsideATimedRace) {
  Fixture f;
  f.lists = {std::nullopt, std::nullopt, points(11)};
  pickups_new(f.items, f.lists, 0, f.seed);
  pickups_reset(f.items, 0);
  f.layout_tick();
  EXPECT_EQ(f.items.pickups[48].state, PICKUP_HIDDEN);
}

// Distance to a player decides whether sparkles are thrown, not whether the box can be taken: at
// 10001 the box still shrinks, but ring_index stays 0.
TEST(PickupsTick, SeenWithin10000InclusiveOfAPlayersPoint) {
  struct Case {
    std::int32_t px;
    std::uint8_t sparkles;
  };
  // The kart's position >> 5 is (0, 2, 0); a seen box throws five sparkles.
  for (const Case c : {Case{-10000, 5}, Case{-10001, 0}, Case{10000, 5}}) {
    SCOPED_TRACE(c.px);
    Fixture f;
    f.players = {{c.px, 2, 0}};
    f.lists = {points(1), std::nullopt, std::nullopt};
    f.layout();
    place(f.kart, {16, 64, 16});
    f.tick();
    EXPECT_EQ(f.items.pickups[0].state, PICKUP_SHRINKING);
    EXPECT_EQ(f.race.fx_state->ring_index, c.sparkles);
  }
}

// A kart numbered at or above racers gets no charge in race kind 7: number 1 with 1 racer stays at
// 100, with 2 racers it rises to 112. The last case puts the 7 in game_type instead, where it
// changes nothing.
TEST(PickupsTick, ArenaChargeRisesOnlyForHumanRacers) {
  struct Case {
    std::uint16_t race_kind, game_type, racers;
    std::uint8_t number;
    std::int16_t charge;
  };
  // In the arena (race kind 7) the karts numbered from the race's count of racers on are its
  // extra computer karts (one screen, one player). The course's slot kind (game_type) and the
  // count of players sharing the screen play no part.
  for (const Case c : {Case{7, 0, 1, 1, 100}, Case{7, 0, 1, 0, 112}, Case{7, 0, 2, 1, 112},
                       Case{1, 7, 1, 1, 112}}) {
    SCOPED_TRACE(testing::Message() << c.race_kind << "/" << c.game_type << "/" << c.racers
                                    << "/" << +c.number);
    Fixture f;
    f.race.race_kind = c.race_kind;
    f.race.game_type = c.game_type;
    f.race.players = 1;
    f.race.racers = c.racers;
    f.lists = {std::nullopt, points(1), std::nullopt};
    f.layout();
    place(f.kart, {16, 64, 16});
    kart_set_u8(f.kart, 1239, c.number);
    kart_set_u16(f.kart, 1162, 100);
    f.tick();
    // The pickup is used up even when the kart gains nothing from it.
    EXPECT_EQ(f.items.pickups[64].state, PICKUP_SHRINKING);
    EXPECT_EQ(kart_i16(f.kart, 1162), c.charge);
  }
}

TEST(PickupsTick, RaceKind18CollectsNothing) {
  Fixture f;
  f.lists = {points(1), std::nullopt, std::nullopt};
  f.layout();
  // Set after the layout, so that the box is already shown at full size when the tick under test
  // runs.
  f.race.race_kind = 18;
  place(f.kart, {16, 64, 16});
  // A copy of the whole item state, so the comparison also catches a timer, size or speed that
  // moved, not just a pickup taken.
  const ItemState before = f.items;
  f.tick();
  EXPECT_EQ(f.items, before);
}

// A point is three little-endian 32-bit words, 12 bytes. The range 4 to 28 holds two: the first
// has x at byte 4, the second starts at 16 and has its y at bytes 20 to 23, where four 0xFF bytes
// read as -1.
TEST(PickupsReadPoints, ReadsAndChecksTheRange) {
  std::vector<std::uint8_t> bytes(30);
  bytes[4] = 1;
  bytes[12 + 8] = 0xFF;
  bytes[12 + 9] = 0xFF;
  bytes[12 + 10] = 0xFF;
  bytes[12 + 11] = 0xFF;
  EXPECT_EQ(pickups_read_points(bytes, {4, 28}), (std::vector<Point3>{{1, 0, 0}, {0, -1, 0}}));
  try {
    // The end of the range, 36, lies beyond the 30 bytes. The fault names index 35, the last byte
    // of the second point, and not 30, the first one missing.
    pickups_read_points(bytes, {12, 36});
    ADD_FAILURE() << "no fault";
  } catch (const gw::base::TickFault& e) {
    EXPECT_EQ(e.text, "index out of bounds: the len is 30 but the index is 35");
  }
}

}  // namespace
}  // namespace items_pickups_test
}  // namespace gw::sim::items
