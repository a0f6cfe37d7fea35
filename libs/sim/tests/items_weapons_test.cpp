// libs/sim/tests/items_weapons_test.cpp: projectiles launched into the four slots, their life
// and end, hits on karts, walls, the random draws of half ticks and the reflection rule.
#include <gtest/gtest.h>

#include <functional>

#include "base/fault.hpp"
#include "sim/fixed.hpp"
#include "sim/items/weapons.hpp"
#include "sim/tests/actor_world.hpp"
#include "testkit/actors_fixture.hpp"

namespace gw::sim::items {
namespace items_weapons_test {
namespace {

using actors_test::actor_world;
using actors_test::free_kart;
using actors_test::place;
using Vec3 = std::array<std::int32_t, 3>;

// Gives the text of the TickFault raised by f, or a text that no expected fault has.
std::string fault_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const base::TickFault& e) {
    return e.text;
  }
  return "no fault";
}

// A 2048-unit floor cell (terrain height 2); `wall` puts a wall across it at z = 1024.
assets::Terrain course(bool wall) {
  testkit::TerBuilder b = testkit::flat_floor(64, 2);
  if (wall) testkit::add_wall(b, 64, 32, 0, 32, -200, 10);
  return assets::ter_parse(b.build()).value();
}

// Builds a kart that faces straight along the axes: 4096 is one in the matrix's fixed point, so
// the third column points along z. Segment 0xFFFF means that the kart is on no path.
KartState racer(std::uint8_t number, const Point3& at) {
  KartState k = free_kart();
  place(k, at);
  kart_set_u8(k, AI_KART_NUMBER, number);
  kart_set_u16(k, AI_SEGMENT, 0xFFFF);
  kart_set_u16(k, 1090, 16384);  // a large kart: a slower launch
  k.matrix2 = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
  return k;
}

// Both karts start at the same point, so a projectile fired by the shooter is in reach of the
// other kart at once. Tests that need a free flight move the other kart far away first. The karts
// list points at the members, so a Fixture must not be copied.
struct Fixture {
  CourseWorld world;
  RaceContext race;
  ItemState items;
  KartState shooter = racer(0, {1024, 0, 1800});
  KartState other = racer(1, {1024, 0, 1800});
  std::vector<KartState*> karts{&shooter, &other};
  AiRandom rand = [] { return std::uint32_t{0}; };

  explicit Fixture(bool wall = false) : world(actor_world(course(wall))) {
    race.vblanks = 1;
    race.players = 1;
    race.listeners = {Point3{1024, 0, 1800}, Point3{1024, 0, 1800}};
    race.fx_state.emplace();
  }
  std::uint8_t fire(std::uint8_t kind) {
    // Index 0 in karts is the shooter. The result is the slot the projectile went into.
    return weapons_aim(karts, 0, items, race, world, weapon_flag_word(kind), rand);
  }
  void tick() { weapons_tick(karts, items, race, world, rand); }
  // Slot 0 as a live weapon of kind 0 over the terrain `b`, the other kart far away.
  ItemSlot& bouncer_over(const testkit::TerBuilder& b, const Point3& at, const Point3& vel) {
    // Fills the slot by hand instead of launching, so that a contact test can choose the exact
    // position and speed. The floor_y of 64 is the flat floor's height 2 times 32.
    world.terrain = assets::ter_parse(b.build()).value();
    place(other, {-100000, 0, -100000});
    ItemSlot& s = items.slots[0];
    s.active = true;
    s.flags = weapon_flag_word(0);
    s.lifetime = 180;
    s.floor_y = 64;
    s.position = at;
    s.velocity = vel;
    return s;
  }
  bool sounded(std::uint16_t id) const {
    // Searches the whole queue, not just the last tick. An entry holds the id second and has to
    // have 0 in first place to count.
    for (const SoundTick& t : race.sound_queue)
      for (const SoundRequest& r : t.requests)
        if (r[0] == 0 && r[1] == id) return true;
    return false;
  }
  std::size_t events_of(std::uint8_t kind) const {
    std::size_t n = 0;
    for (const auto& e : items.item_events) n += e[0] == kind ? 1 : 0;
    return n;
  }
};

TEST(Weapons, LaunchFillsTheSlotFromTheKart) {
  Fixture f;
  f.shooter.pos = {1000, -20, 1500};
  // The projectile takes its height from field 808 and not from the kart's own y. The two differ
  // here, -40 against -20, to tell them apart.
  actors_test::set_i32(f.shooter, 808, -40);
  const std::uint32_t cursor = f.race.rand_cursor;
  EXPECT_EQ(f.fire(1), 0);
  const ItemSlot& s = f.items.slots[0];
  EXPECT_TRUE(s.active);
  EXPECT_EQ(s.position, (Vec3{1000, -40, 1500}));
  // (-128 x 4096) x 32 / 16384 along the third column; a sixteenth of it pushes the kart back.
  EXPECT_EQ(s.velocity, (Vec3{0, 0, -1024}));
  // The push is 1024 / 16 = 64, with its sign opposite to the projectile's speed.
  EXPECT_EQ(kart_i16(f.shooter, 1122), 64);
  EXPECT_EQ(s.target_x, 1000);  // no path: the kart's own point
  EXPECT_EQ(s.target_z, 1500);
  EXPECT_EQ(s.lifetime, 120);
  EXPECT_EQ(s.owner, 0);
  // The kart's segment 0xFFFF reads as -1 in the slot's signed field.
  EXPECT_EQ(s.path_segment, -1);
  EXPECT_TRUE(s.spin_rate == 64 || s.spin_rate == -64);
  // A launch makes exactly two draws. An added or missing one would shift the random numbers that
  // come after it.
  EXPECT_EQ(f.race.rand_cursor, cursor + 2);
  EXPECT_EQ(f.items.next_slot, 1);
  EXPECT_EQ(kart_u8(f.shooter, 1207), 125);  // the shake
  EXPECT_TRUE(f.sounded(SOUND_LAUNCH));
}

// next_slot goes round the four slots without looking for a free one. The fifth launch finds slot
// 0 still live, ends that projectile with its event and explosion, and then puts the new one
// there.
TEST(Weapons, FifthLaunchEndsTheFirstProjectile) {
  Fixture f;
  for (std::uint8_t i = 0; i < 4; ++i) EXPECT_EQ(f.fire(1), i);
  for (const ItemSlot& s : f.items.slots) EXPECT_TRUE(s.active);
  EXPECT_TRUE(f.items.item_events.empty());
  EXPECT_FALSE(f.sounded(SOUND_EXPLODE));
  EXPECT_EQ(f.fire(1), 0);
  ASSERT_EQ(f.items.item_events.size(), 1u);
  EXPECT_EQ(f.items.item_events[0][0], EVENT_END);
  EXPECT_EQ(f.items.item_events[0][1], 0);
  EXPECT_TRUE(f.sounded(SOUND_EXPLODE));
  EXPECT_TRUE(f.items.slots[0].active);
  EXPECT_EQ(f.items.next_slot, 1);
}

TEST(Weapons, LaunchFaults) {
  Fixture f;
  // The launch speed is divided by field 1090, so a zero there has to raise the fault of the
  // division and not give a speed.
  kart_set_u16(f.shooter, 1090, 0);
  EXPECT_EQ(fault_text([&] { f.fire(0); }), "division by zero (the game would trap: break 0x1c00)");
  Fixture g;
  // One past the last of the four slots.
  g.items.next_slot = 4;
  EXPECT_EQ(fault_text([&] { g.fire(0); }), "index out of bounds: the len is 4 but the index is 4");
}

TEST(Weapons, HoveringProjectileLivesItsLifetime) {
  Fixture f;
  f.other.pos = {0, 0, 0};
  place(f.other, {-100000, 0, -100000});
  f.fire(1);
  // The age has to exceed the lifetime, not just reach it: at 120 of 120 the projectile is still
  // live, and the next tick ends it.
  for (int t = 0; t < 120; ++t) f.tick();
  EXPECT_TRUE(f.items.slots[0].active);
  EXPECT_EQ(f.items.slots[0].age, 120);
  EXPECT_EQ(f.events_of(EVENT_END), 0u);
  f.tick();
  EXPECT_FALSE(f.items.slots[0].active);
  EXPECT_EQ(f.events_of(EVENT_END), 1u);
}

// With hz60 set, phase 0 makes its random draws and phase 1 makes none, so the generator moves on
// in just one of the two phases.
TEST(Weapons, HalfTicksDrawNothing) {
  for (const std::uint8_t phase : {0, 1}) {
    SCOPED_TRACE(phase);
    Fixture f;
    place(f.other, {-100000, 0, -100000});
    f.race.hz60 = 1;
    f.race.tick_phase = phase;
    f.fire(1);
    // Taken after the launch, which makes draws of its own.
    const std::uint32_t cursor = f.race.rand_cursor;
    f.tick();
    if (phase == 1) {
      EXPECT_EQ(f.race.rand_cursor, cursor);
    } else {
      EXPECT_GT(f.race.rand_cursor, cursor);
    }
  }
}

// Both karts are in the projectile's reach, but the hit goes to the one that did not fire it. The
// checks cover the event, the spin of the victim and the counters on both sides.
TEST(Weapons, HitsAnotherKartButNeverItsOwner) {
  Fixture f;
  f.race.race_kind = 1;
  f.fire(1);
  f.tick();
  EXPECT_FALSE(f.items.slots[0].active);
  ASSERT_EQ(f.events_of(EVENT_HIT), 1u);
  const auto& e = f.items.item_events.back();
  EXPECT_EQ(e[1], 1);                     // the victim
  EXPECT_EQ(e[2], 0);                     // the owner
  EXPECT_EQ(e[3], 0);                     // the slot
  EXPECT_NE(kart_u16(f.other, 1156), 0);  // spinning
  // The mask covers two bits and either one will do, as in the next check for the shooter.
  EXPECT_NE(kart_u8(f.other, 1245) & 0x30, 0);
  EXPECT_NE(kart_u8(f.shooter, 1245) & 0x06, 0);
  EXPECT_EQ(kart_i32(f.other, 760), -1228);
  EXPECT_EQ(kart_i16(f.shooter, 1170), 1);
  EXPECT_EQ(kart_i16(f.other, 1172), 1);
  EXPECT_EQ(kart_u8(f.shooter, 1276), 15);
  EXPECT_EQ(kart_i16(f.other, 1092), -1);
  EXPECT_EQ(kart_u8(f.other, 1207), 200);
  EXPECT_EQ(kart_u16(f.shooter, 1156), 0);
  EXPECT_TRUE(f.sounded(SOUND_HIT));

  // With the other kart out of the list, the projectile meets nobody but its owner and has to fly
  // on.
  Fixture alone;
  alone.karts = {&alone.shooter};
  alone.fire(1);
  alone.tick();
  EXPECT_TRUE(alone.items.slots[0].active);
  EXPECT_EQ(alone.events_of(EVENT_HIT), 0u);
}

// Field 1238 keeps a hit away when it is 1, field 1255 when it is 0. The test sets one at a time
// and leaves the other as free_kart made it, which lets hits through.
TEST(Weapons, KartsInASpecialOrGuardedAreMissed) {
  const std::uint32_t fields[] = {1238, 1255};
  for (const std::uint32_t off : fields) {
    SCOPED_TRACE(off);
    Fixture f;
    kart_set_u8(f.other, off, off == 1238 ? 1 : 0);
    f.fire(1);
    f.tick();
    EXPECT_TRUE(f.items.slots[0].active);
    EXPECT_EQ(f.events_of(EVENT_HIT), 0u);
  }
}

TEST(Weapons, BouncerBouncesOffAWallWhereTheHovererEnds) {
  {
    // The launch is at z = 1800 towards the wall at 1024, so the projectile has 776 to go, and two
    // ticks are enough to meet the wall.
    Fixture f(true);
    place(f.other, {-100000, 0, -100000});
    f.fire(0);
    ASSERT_LT(f.items.slots[0].velocity[2], 0);
    for (int t = 0; t < 2; ++t) f.tick();
    EXPECT_TRUE(f.items.slots[0].active);
    EXPECT_GT(f.items.slots[0].velocity[2], 0);
    // Still on the launch side: the bounce must not leave the projectile behind the wall.
    EXPECT_GE(f.items.slots[0].position[2], 1024);
    EXPECT_EQ(f.events_of(EVENT_END), 0u);
    EXPECT_TRUE(f.sounded(SOUND_BOUNCE));
  }
  {
    Fixture f(true);
    place(f.other, {-100000, 0, -100000});
    f.fire(1);
    for (int t = 0; t < 2; ++t) f.tick();
    EXPECT_FALSE(f.items.slots[0].active);
    EXPECT_EQ(f.events_of(EVENT_END), 1u);
  }
}

// Rolling needs the face below the projectile. A slot that claims to be on the ground with
// floor_face 0 raises a fault instead of rolling on without one.
TEST(Weapons, RollingOnTheGroundNeedsAFace) {
  Fixture f;
  ItemSlot& s = f.items.slots[2];
  s.active = true;
  s.flags = ITEM_ROLLS;
  s.lifetime = 300;
  s.on_ground = 1;
  s.floor_face = 0;
  EXPECT_EQ(fault_text([&] { f.tick(); }), "projectile on the ground without a face");
}

TEST(Weapons, ExplosionShakesTheOwnerAndLogsTheEnd) {
  Fixture f;
  ItemSlot& s = f.items.slots[3];
  s.position = {0x01020304, -2, 5};
  // Logs the event and shakes the owner, but does not touch the slot. Clearing active is left to
  // the caller.
  weapons_explode(f.items, 3, &f.shooter, f.race, f.world);
  EXPECT_EQ(kart_u8(f.shooter, 1207), 75);
  // The event holds the kind, the slot, two zero bytes and then x, y and z as little-endian words,
  // so the y of -2 becomes FE FF FF FF.
  ASSERT_EQ(f.items.item_events.size(), 1u);
  EXPECT_EQ(f.items.item_events[0], (std::array<std::uint8_t, 16>{3, 3, 0, 0, 4, 3, 2, 1, 0xFE,
                                                                  0xFF, 0xFF, 0xFF, 5, 0, 0, 0}));
  EXPECT_FALSE(s.active);  // the slot is left as it was
}

TEST(Weapons, Reflection) {
  const CourseWorld w = actor_world();
  // The y axis points down, so a normal with negative y belongs to a floor, and a positive y speed
  // runs into it.
  const std::array<std::int16_t, 3> up{0, -4096, 0};
  // Away from the surface: unchanged.
  EXPECT_EQ(weapons_reflect({30, -1000, 7}, w.tables, up), (Vec3{30, -1000, 7}));
  // A zero vector stays zero.
  EXPECT_EQ(weapons_reflect({0, 0, 0}, w.tables, up), (Vec3{0, 0, 0}));
  // Into the floor: the vertical part turns round, the horizontal part stays.
  const Vec3 r = weapons_reflect({1000, 1000, 0}, w.tables, up);
  // The small tolerance leaves room for fixed-point rounding in the turned vector.
  EXPECT_NEAR(r[0], 1000, 8);
  EXPECT_NEAR(r[1], -1000, 8);
  EXPECT_EQ(r[2], 0);
}

// What a hit counts for depends on the race kind. Battle adds 100 to the owner's 1084 and the
// victim's 1086, a race adds 1 to 1170 and 1172, and kind 20 takes one life, 3 to 2. If the
// victim's byte 1223 is set, nothing is counted, though the hit event is still logged.
TEST(Weapons, ScoringByGameMode) {
  struct Case {
    const char* name;
    std::uint16_t mode;
    std::uint8_t victim_no_score;
    std::int16_t victim_1088;
    std::uint8_t lives;
    std::int16_t owner_1084, owner_1170, victim_1086, victim_1172;
    std::uint8_t owner_knockouts, owner_shown, victim_shown, lives_after;
  };
  const Case cases[] = {
      {"battle", 2, 0, 100, 3, 100, 0, 100, 0, 0, 10, 10, 3},
      {"battle knockout", 7, 0, 950, 3, 100, 0, 100, 0, 1, 16, 10, 3},
      {"race", 1, 0, 0, 3, 0, 1, 0, 1, 0, 15, 15, 3},
      {"lives", 20, 0, 0, 3, 0, 0, 0, 0, 0, 0, 13, 2},
      {"no score", 2, 1, 0, 3, 0, 0, 0, 0, 0, 0, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.race.race_kind = c.mode;
    kart_set_u8(f.other, 1223, c.victim_no_score);
    kart_set_u16(f.other, 1088, static_cast<std::uint16_t>(c.victim_1088));
    // Byte 1196 holds the lives here. In a challenge the same byte counts the tokens.
    kart_set_u8(f.other, 1196, c.lives);
    f.fire(1);
    f.tick();
    ASSERT_EQ(f.events_of(EVENT_HIT), 1u);
    EXPECT_EQ(kart_i16(f.shooter, 1084), c.owner_1084);
    EXPECT_EQ(kart_i16(f.shooter, 1170), c.owner_1170);
    EXPECT_EQ(kart_i16(f.other, 1086), c.victim_1086);
    EXPECT_EQ(kart_i16(f.other, 1172), c.victim_1172);
    EXPECT_EQ(kart_u8(f.shooter, 1275), c.owner_knockouts);
    EXPECT_EQ(kart_u8(f.shooter, 1276), c.owner_shown);
    EXPECT_EQ(kart_u8(f.other, 1276), c.victim_shown);
    EXPECT_EQ(kart_u8(f.other, 1196), c.lives_after);
  }
}

// The projectile rests with its centre above the floor by the reach of its kind. For kind 0 that
// is 64 - 4096 = -4032, and it starts 50 higher, at -4082, so its speed of 200 carries it into the
// floor.
TEST(Weapons, FloorContact) {
  struct Case {
    std::uint8_t kind;
    std::int16_t bottom;
  };
  for (const Case& c : {Case{0, 4096}, Case{1, 8192}}) {
    SCOPED_TRACE(int{c.kind});
    Fixture f;
    place(f.other, {-100000, 0, -100000});
    ItemSlot& s = f.items.slots[0];
    s.active = true;
    s.owner = 0;
    s.flags = weapon_flag_word(c.kind);
    s.lifetime = 120;
    s.floor_y = 64;
    s.position = {1024, 64 - c.bottom - 50, 1024};
    s.velocity = {0, 200, 0};
    f.tick();
    EXPECT_EQ(s.on_ground, 1);
    EXPECT_EQ(s.floor_latch, 1);
    EXPECT_EQ(s.ceiling_latch, 0);
    // Set to the exact contact height, with nothing left of the overshoot.
    EXPECT_EQ(s.position[1], 64 - c.bottom);
    EXPECT_EQ(s.floor_y, 64);
    EXPECT_EQ(s.floor_face, WORLD_MODEL_BASE);
    if (c.kind == 0) {
      EXPECT_LT(s.velocity[1], 0);  // reflected off the floor
    } else {
      EXPECT_EQ(s.velocity[1], 50);  // the distance it came down
    }
    EXPECT_TRUE(f.sounded(SOUND_BOUNCE));
  }
}

TEST(Weapons, SeekerFollowsThePathInARace) {
  testkit::TerBuilder b = testkit::flat_floor(64, 2);
  // Path points are in course units, so the third one, z = 30, lies at 30 x 32 = 960 for the
  // projectile.
  b.path_points = {{0, 0, 10, 0, 0}, {0, 0, 20, 0, 0}, {0, 0, 30, 0, 0}, {0, 0, 40, 0, 0}};
  testkit::TerBuilder::PathSegment seg;
  seg.first_point = 0;
  seg.point_count = 4;
  b.path_segments = {seg};
  Fixture f;
  f.world.terrain = assets::ter_parse(b.build()).value();
  f.race.race_kind = 1;
  place(f.other, {-100000, 0, -100000});
  // Puts the shooter on the path, replacing the 0xFFFF from racer(). Without a segment the launch
  // would take the kart's own point as its target.
  kart_set_u16(f.shooter, AI_SEGMENT, 0);
  kart_set_u16(f.shooter, AI_POINT, 0);
  f.shooter.pos = {0, 0, 0};
  f.fire(2);
  const ItemSlot& s = f.items.slots[0];
  EXPECT_EQ(s.path_segment, 0);
  // The kart is at point 0, and the projectile aims two points ahead.
  EXPECT_EQ(s.path_point, 2);
  EXPECT_EQ(s.path_direction, 1);
  EXPECT_EQ(s.target_z, 30 * 32);
  EXPECT_EQ(s.lifetime, 240);
  f.tick();
  // The chase point runs ahead toward the target and pulls the projectile after it.
  EXPECT_GT(s.chase_z, 0);
  EXPECT_EQ(s.chase_x, 0);
}

// The ceiling height is -400 x 32 = -12800. The top of a kind 0 projectile is 4096 above its
// centre, so contact is at y = -8704. It starts 50 below that and moves up, and must end at -8704
// with its speed turned downwards.
TEST(Weapons, CeilingContactPushesDownAndReflects) {
  testkit::TerBuilder b = testkit::flat_floor(64, 2);
  testkit::add_sheet(b, 64, -400, 0x40, 0, 0, 4096, 0);  // a ceiling at -12800, facing down
  Fixture f;
  ItemSlot& s = f.bouncer_over(b, {1024, -12800 + 4096 + 50, 1024}, {0, -200, 0});
  f.tick();
  EXPECT_EQ(s.ceiling_latch, 1);
  EXPECT_EQ(s.floor_latch, 0);
  EXPECT_EQ(s.position[1], -12800 + 4096);
  EXPECT_GT(s.velocity[1], 0);
  // Touching a ceiling must not count as standing on the ground.
  EXPECT_EQ(s.on_ground, 0);
  EXPECT_EQ(s.floor_y, 64);
}

TEST(Weapons, AfterACeilingTheFloorStepMeetsTheNearestFloor) {
  // Ceiling at -12800, a floor at -9600 between it and the projectile, the cell's floor at 64
  // below. The projectile (top -4096, bottom 4096) stops near -8800: pushed down to -8704, its
  // top -12800 is still above the nearest floor (-9600, about 800 away against 8800 for the floor
  // below), so it lands on that floor: y = -9600 - 4096.
  testkit::TerBuilder b = testkit::flat_floor(64, 2);
  testkit::add_sheet(b, 64, -400, 0x40, 0, 0, 4096, 0);
  // The number that add_sheet returns is kept to find the face again: faces are 16 bytes apart
  // from WORLD_MODEL_BASE, so floor_face tells which of the two floors was met.
  const std::uint16_t above = testkit::add_sheet(b, 64, -300, 0, 0);
  Fixture f;
  ItemSlot& s = f.bouncer_over(b, {1024, -8850, 1024}, {0, 0, 0});
  f.tick();
  // Both latches are set in the same tick, which shows that the floor step works on the position
  // the ceiling step has already pushed down.
  EXPECT_EQ(s.ceiling_latch, 1);
  EXPECT_EQ(s.floor_latch, 1);
  EXPECT_EQ(s.on_ground, 1);
  EXPECT_EQ(s.floor_y, -9600);
  EXPECT_EQ(s.floor_face, WORLD_MODEL_BASE + 16u * above);
}

}  // namespace
}  // namespace items_weapons_test
}  // namespace gw::sim::items
