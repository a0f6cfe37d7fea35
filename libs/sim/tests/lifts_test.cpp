// libs/sim/tests/lifts_test.cpp: lift cycles from DAT records, the terrain following the lift
// offsets, breakable hits with the course rules, and the terrain after a discarded step.
#include "sim/lifts.hpp"

#include <gtest/gtest.h>

#include "sim/breakables.hpp"
#include "sim/objects.hpp"
#include "sim/tests/object_world.hpp"
#include "testkit/bytes.hpp"

namespace gw::sim {
namespace {

using objects_test::fault_of;
using objects_test::group_terrain;
using objects_test::table_world;

// One 48-byte lift record in a kind-24 chunk at offset 0: start w1, P0 = (0, b, 0), P1 and P2
// further along x by the given distances.
std::vector<std::uint8_t> lift_chunk_bytes(std::int32_t start, std::int32_t b, std::int32_t to_p1,
                                           std::int32_t to_p2) {
  // Four zero bytes come first, so the record's twelve words begin at byte 4 and the whole chunk
  // is 52 bytes long.
  std::vector<std::uint8_t> bytes(4, 0);
  // Words 4, 7 and 10 all hold b, so the three points are level. to_p2 is measured from P1, so
  // distances 5 and 10 put P1 at x = 5 and P2 at x = 15.
  const std::array<std::int32_t, 12> w = {0, start, 0, 0, b, 0, to_p1, b, 0, to_p1 + to_p2, b, 0};
  for (const std::int32_t v : w) {
    const std::vector<std::uint8_t> le = testkit::le32(static_cast<std::uint32_t>(v));
    bytes.insert(bytes.end(), le.begin(), le.end());
  }
  return bytes;
}

// Runs the built bytes through lift_from_chunk, so a test gets its record from the real
// conversion. Only the standard tables of the world are needed, so the random bytes are left
// empty.
LiftRecord lift_from_bytes(std::int32_t start, std::int32_t b, std::int32_t to_p1,
                           std::int32_t to_p2) {
  const auto world = table_world({});
  assets::DatChunk chunk;
  chunk.kind = LIFT_CHUNK_KIND;
  chunk.n = 4;
  const auto lift = lift_from_chunk(chunk, lift_chunk_bytes(start, b, to_p1, to_p2),
                                    world.world.tables, 0);
  EXPECT_TRUE(lift.has_value());
  // If the conversion fails, the check above records it and the caller gets a default record,
  // which avoids reading an empty optional.
  return lift.value_or(LiftRecord{});
}

TEST(Lifts, CycleBetweenTheEndsWithTheirWaits) {
  // Waits of 5 x 6 / 5 = 6 and 10 x 6 / 5 = 12 VBlanks; B is 100 above the start.
  LiftRecord lift = lift_from_bytes(0, 100, 5, 10);
  // 100 is the upper end, 6 and 12 are the waits at A and B, and the second 6 is the running
  // timer, which starts with A's wait.
  EXPECT_EQ(lift, (LiftRecord{0, 0, 100, 6, 12, 6, 0, 0}));
  std::vector<LiftRecord> lifts{lift};
  const std::vector<LiftLink> links{{0, 0, 1}};
  std::vector<std::uint32_t> offsets;
  struct Step {
    std::int32_t offset;
    std::int16_t timer;
    std::int8_t step;
    std::int8_t counter;
  };
  // Each row is the state after one tick of 2 VBlanks. The timer goes 6, 4, 2 and runs out on the
  // third tick, which already moves the lift by 57. The next move would reach 114, so it is cut to
  // 100 and the timer takes B's wait of 12. On the way down 43 - 57 = -14 is cut to 0 and the
  // timer takes A's wait of 6.
  const std::vector<Step> expected = {
      {0, 4, 0, 0},     {0, 2, 0, 0},     {57, -1, 57, 2},  // timer runs out: leaves A with +57
      {100, 12, 0, 2},                                    // overshoots B: stops exactly at B
      {100, 10, 0, 2},  {100, 8, 0, 2},   {100, 6, 0, 2},  {100, 4, 0, 2}, {100, 2, 0, 2},
      {43, -1, -57, 0},                                   // leaves B with -57
      {0, 6, 0, 0},                                       // below A: stops at A
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    lifts_tick(lifts, offsets, links, 2);
    EXPECT_EQ(lifts[0].offset, expected[i].offset);
    EXPECT_EQ(lifts[0].timer, expected[i].timer);
    EXPECT_EQ(lifts[0].step, expected[i].step);
    EXPECT_EQ(lifts[0].counter, expected[i].counter);
    // The lift rests during the first two ticks, so the link's total is compared from the third
    // tick on, the first one that moves.
    if (i >= 2) {
      ASSERT_EQ(offsets.size(), 1u);
      EXPECT_EQ(static_cast<std::int32_t>(offsets[0]), expected[i].offset);
    }
  }
}

TEST(Lifts, LinksWithoutGroupsOrLiftsAndSharedLifts) {
  std::vector<LiftRecord> lifts{{0, 0, 1000, 0, 0, 0, 0, 0}};
  // A link without a lift, one without groups, and two links sharing lift 0.
  const std::vector<LiftLink> links{{0, -1, 1}, {-1, 0, 1}, {0, 0, 1}, {1, 0, 1}};
  std::vector<std::uint32_t> offsets;
  lifts_tick(lifts, offsets, links, 1);
  // The link without groups still moves the lift; only the links with groups record it.
  EXPECT_EQ(lifts[0].offset, 3 * 57);
  // A link adds up only the movement made on its own turn, so links 2 and 3 hold 57 each although
  // the shared lift stands at 171. The links that record nothing keep a zero entry, so offsets and
  // links share one index.
  EXPECT_EQ(offsets, (std::vector<std::uint32_t>{0, 0, 57, 57}));
  // Byte 0 supplies the first group, byte 4 the lift and byte 5 the group count; the 9s and the 7
  // leave no mark. The next check shows 0xFF read as signed, giving -1 for "no group" and "no
  // lift".
  EXPECT_EQ(lift_link_of(std::array<std::uint8_t, 8>{3, 0, 9, 9, 1, 2, 7, 0}), (LiftLink{3, 1, 2}));
  EXPECT_EQ(lift_link_of(std::array<std::uint8_t, 8>{0xFF, 0xFF, 0, 0, 0xFF, 0, 1, 0}),
            (LiftLink{-1, -1, 0}));
}

TEST(Lifts, TerrainFollowsTheLinkOffsets) {
  assets::Terrain ter = group_terrain(3);
  std::vector<std::int32_t> follower;
  // Link 0 moves groups 1 and 2, link 1 group 2 again and a group past the terrain.
  const std::vector<LiftLink> links{{1, 0, 2}, {2, 0, 2}};
  // Group 1 gets 5 from link 0, and group 2 gets 5 + 7 = 12 because the offsets of both links add
  // up. The follower holds the total already applied to each group, which later calls compare
  // against.
  lifts_sync_states(ter, follower, links, std::vector<std::uint32_t>{5, 7});
  EXPECT_EQ(follower, (std::vector<std::int32_t>{0, 5, 12}));
  EXPECT_EQ(ter.vertices[0].y, 0);
  EXPECT_EQ(ter.vertices[1].y, 15);
  EXPECT_EQ(ter.vertices[2].y, 32);
  // Wall point 4 belongs to wall 2 and so to group 2. Its y0 starts at 1 and rises by the same 12
  // as the vertex.
  EXPECT_EQ(ter.wall_points[4].y0, 13);
  // Only the difference is applied; a follow with nothing new changes nothing.
  lifts_sync_states(ter, follower, links, std::vector<std::uint32_t>{5, 7});
  EXPECT_EQ(ter.vertices[2].y, 32);
  // Group 2's total falls from 12 to 5, so the terrain moves by -7, from 32 to 25.
  lifts_sync_states(ter, follower, links, std::vector<std::uint32_t>{5, 0});
  EXPECT_EQ(ter.vertices[2].y, 25);
  EXPECT_EQ(follower[2], 5);
}

TEST(Lifts, LargeDifferencesLandExactly) {
  assets::Terrain ter = group_terrain(1);
  std::vector<std::int32_t> follower;
  const std::vector<LiftLink> links{{0, 0, 1}};
  lifts_sync_states(ter, follower, links, std::vector<std::uint32_t>{100000});
  EXPECT_EQ(ter.vertices[0].y, 100000);
  // Offsets are stored unsigned but carry signed heights, hence the cast. The follower holds
  // 100000 here, so the applied difference is -170000, far beyond 16 bits.
  lifts_sync_states(ter, follower, links,
                    std::vector<std::uint32_t>{static_cast<std::uint32_t>(-70000)});
  EXPECT_EQ(ter.vertices[0].y, -70000);
}

TEST(Lifts, RestoringASnapshotMovesTheTerrainBack) {
  assets::Terrain ter = group_terrain(2);
  const assets::Terrain original = ter;
  ObjectState state;
  state.lifts = {{0, 0, 500, 0, 0, 0, 0, 0}};
  std::vector<std::int32_t> follower;
  const std::vector<LiftLink> links{{0, 0, 2}};
  // This sync, before any tick, brings the follower to its resting state, so the copy taken below
  // can be compared with the one after the restore.
  lifts_sync_states(ter, follower, links, state.lift_values);
  const ObjectState snapshot = state;
  const std::vector<std::int32_t> follower_before = follower;
  for (int i = 0; i < 5; ++i) {
    lifts_tick(state.lifts, state.lift_values, links, 2);
    lifts_sync_states(ter, follower, links, state.lift_values);
  }
  // With a zero timer the lift leaves on the first tick, and 5 x 57 = 285 stays below its end at
  // 500, so no tick is cut short. Group 1 started at height 10.
  EXPECT_EQ(ter.vertices[1].y, 10 + 5 * 57);
  state = snapshot;
  // The snapshot holds the object state but not the terrain or the follower. Those still describe
  // the discarded ticks, and this sync undoes them by applying the negative difference.
  lifts_sync_states(ter, follower, links, state.lift_values);
  EXPECT_EQ(ter, original);
  EXPECT_EQ(follower, follower_before);
}

// --- breakables ------------------------------------------------------------------------------

struct BreakFixture {
  objects_test::TableWorld tw = table_world({0x10, 0x20, 0x30, 0x40});
  RaceContext race;

  // The random cursor points at the four table bytes, so draws are predictable. The records are
  // moved into the world first, so breakables_new has to read them from there. In the resulting
  // list 0 means broken, 1 solid and 2 untouched, and the closing resize applies it to the
  // terrain.
  explicit BreakFixture(std::uint8_t rule, std::vector<BreakableRecord> records, std::uint32_t n) {
    tw.world.paths.objects.breakable_rule = rule;
    tw.world.paths.objects.breakables = std::move(records);
    tw.world.terrain = group_terrain(4);
    race.rand_cursor = tw.cursor;
    race.players = 1;
    race.fx_state.emplace();
    race.objects.breakables = breakables_new(rule, n, tw.world.paths.objects.breakables);
    resize();
  }
  void resize() {
    breakables_resize(tw.world.terrain, tw.world.breakable_states, race.objects.breakables);
  }
  // group_terrain gives group g exactly face g and wall g, and both must be enabled for the group
  // to count as solid.
  bool solid(std::size_t g) const {
    return (tw.world.terrain.faces[g].flags & assets::TER_FACE_DISABLED) == 0 &&
           tw.world.terrain.walls[g].disabled == 0;
  }
};

BreakableRecord record(std::uint8_t group, std::int16_t object = -1, std::uint32_t has_point = 0,
                       Point3 point = {}) {
  BreakableRecord r;
  r.group = group;
  r.object = object;
  r.has_point = has_point;
  r.point = point;
  // The kind reappears as the second value of the spawn request, as in {12, 9}.
  r.kind = 9;
  return r;
}

TEST(Breakables, AHitBreaksTheGroupAndTheTerrainFollows) {
  BreakFixture f(0, {record(0), record(1, 12, 1, {64, 0, 64})}, 3);
  EXPECT_EQ(f.race.objects.breakables, (std::vector<std::uint8_t>{1, 1, 2}));
  EXPECT_TRUE(f.solid(1));
  ASSERT_TRUE(breakables_hit(f.race, f.tw.world, 1, {0, 0, 0}, 100));
  EXPECT_EQ(f.race.objects.breakables, (std::vector<std::uint8_t>{1, 0, 2}));
  // Two particles draw one table byte each: 0x10 and 0x20, times 16, become their angles.
  EXPECT_EQ(f.race.rand_cursor, f.tw.cursor + 2);
  const EffectsBlock& fx = *f.race.fx_state;
  // The ring index advances before a particle is written, so the first lands in slot 1 and the
  // second in slot 2.
  EXPECT_EQ(fx.ring_index, 2);
  EXPECT_EQ(fx.particles[1].kind, 17);
  EXPECT_EQ(fx.particles[1].angle, 0x10 * 16);
  EXPECT_EQ(fx.particles[1].spin, 100);
  EXPECT_EQ(fx.particles[1].width, 256);
  EXPECT_EQ(fx.particles[1].life, 32);
  EXPECT_EQ(fx.particles[2].pos, (Point3{64, 0, 64}));
  EXPECT_EQ(fx.particles[2].angle, 0x20 * 16);
  // The second particle, placed at the record's point, spins the other way: -100 wrapped to 4096
  // units is 3996.
  EXPECT_EQ(fx.particles[2].spin, 4096 - 100);
  EXPECT_EQ(fx.particles[2].width, 768);
  ASSERT_EQ(f.race.sound_queue.size(), 1u);
  EXPECT_EQ(f.race.sound_queue[0].requests[0][1], 20);
  EXPECT_EQ(f.race.objects.spawn_requests, (std::vector<SpawnRequest>{{12, 9}}));
  f.resize();
  EXPECT_FALSE(f.solid(1));
  EXPECT_TRUE(f.solid(0));
}

TEST(Breakables, NothingBreaksWithoutARecord) {
  BreakFixture f(0, {record(0)}, 2);
  EXPECT_FALSE(breakables_hit(f.race, f.tw.world, 1, {0, 0, 0}, 0));
  EXPECT_EQ(f.race.objects.breakables, (std::vector<std::uint8_t>{1, 2}));
  // A refused hit draws nothing, since a moved cursor would shift later random results.
  EXPECT_EQ(f.race.rand_cursor, f.tw.cursor);
  EXPECT_EQ(f.race.fx_state->ring_index, 0);
}

TEST(Breakables, CourseRules) {
  {
    SCOPED_TRACE("rule 7: group 2 starts broken and turns solid when group 1 breaks");
    BreakFixture f(7, {record(0), record(1)}, 3);
    EXPECT_EQ(f.race.objects.breakables, (std::vector<std::uint8_t>{1, 1, 0}));
    EXPECT_FALSE(f.solid(2));
    ASSERT_TRUE(breakables_hit(f.race, f.tw.world, 1, {0, 0, 0}, 0));
    EXPECT_EQ(f.race.objects.breakables, (std::vector<std::uint8_t>{1, 0, 1}));
    f.resize();
    EXPECT_FALSE(f.solid(1));
    EXPECT_TRUE(f.solid(2));
  }
  {
    SCOPED_TRACE("rule 4: group 1 records do not count, group 0 takes group 1 along");
    BreakFixture f(4, {record(0), record(1)}, 2);
    EXPECT_FALSE(breakables_hit(f.race, f.tw.world, 1, {0, 0, 0}, 0));
    ASSERT_TRUE(breakables_hit(f.race, f.tw.world, 0, {0, 0, 0}, 0));
    EXPECT_EQ(f.race.objects.breakables, (std::vector<std::uint8_t>{0, 0}));
  }
  {
    SCOPED_TRACE("a group past the list grows it with untouched groups");
    BreakFixture f(0, {record(3)}, 1);
    ASSERT_TRUE(breakables_hit(f.race, f.tw.world, 3, {0, 0, 0}, 0));
    // Group 3 needs a list of four entries, so the one-entry list grows and the new groups before
    // it get 2, not 1.
    EXPECT_EQ(f.race.objects.breakables, (std::vector<std::uint8_t>{2, 2, 2, 0}));
  }
}

TEST(Breakables, UntouchedGroupsNeverTouchTheTerrain) {
  BreakFixture f(0, {}, 2);
  // A group the course file ships switched off stays as it is while its state is 2.
  f.tw.world.terrain.faces[1].flags = assets::TER_FACE_DISABLED;
  const assets::Terrain before = f.tw.world.terrain;
  f.resize();
  EXPECT_EQ(f.tw.world.terrain, before);
  EXPECT_EQ(f.tw.world.breakable_states, (std::vector<std::uint8_t>{2, 2}));
}

TEST(Breakables, ARestoreBringsBackGroupsBrokenInADiscardedStep) {
  struct Case {
    const char* name;
    std::uint8_t rule;
    std::uint32_t group;
  };
  for (const Case& c : {Case{"a solid group", 0, 1}, Case{"a group past the list", 0, 3},
                        Case{"group 1 taken along by rule 4", 4, 0}}) {
    SCOPED_TRACE(c.name);
    BreakFixture f(c.rule, {record(0), record(1), record(3)}, 2);
    const assets::Terrain terrain_before = f.tw.world.terrain;
    const std::vector<std::uint8_t> follower_before = f.tw.world.breakable_states;
    const RaceContext snapshot = f.race;
    ASSERT_TRUE(breakables_hit(f.race, f.tw.world, c.group, {0, 0, 0}, 0));
    f.resize();
    // Without a visible change here, the comparison after the restore would prove nothing.
    EXPECT_NE(f.tw.world.terrain, terrain_before);
    f.race = snapshot;
    // For group 3 the restored list is shorter than the follower, so the group must be switched
    // back on although the list no longer has an entry for it.
    f.resize();
    EXPECT_EQ(f.tw.world.terrain, terrain_before);
    EXPECT_EQ(f.tw.world.breakable_states, follower_before);
  }
}

TEST(LiftsAndBreakables, ADiscardedStepLeavesNoTraceInTheTerrain) {
  BreakFixture f(0, {record(2)}, 3);
  f.race.objects.lifts = {{0, 0, 300, 0, 40, 0, 0, 0}};
  const std::vector<LiftLink> links{{0, 0, 2}};
  // Applies lifts and breakables to the terrain without advancing the race, so it can also run
  // right after a restore.
  const auto follow = [&] {
    lifts_sync_states(f.tw.world.terrain, f.tw.world.lift_states, links,
                      f.race.objects.lift_values);
    f.resize();
  };
  const auto step = [&] {
    lifts_tick(f.race.objects.lifts, f.race.objects.lift_values, links, 2);
    follow();
  };
  follow();
  step();
  step();
  const RaceContext snapshot = f.race;
  const assets::Terrain terrain_before = f.tw.world.terrain;
  const std::vector<std::int32_t> lift_follower = f.tw.world.lift_states;
  const std::vector<std::uint8_t> break_follower = f.tw.world.breakable_states;
  // The look-ahead's step: the lift reaches its top and the group breaks.
  step();
  step();
  step();
  ASSERT_TRUE(breakables_hit(f.race, f.tw.world, 2, {0, 0, 0}, 0));
  follow();
  EXPECT_FALSE(f.solid(2));
  f.race = snapshot;
  follow();
  EXPECT_EQ(f.tw.world.terrain, terrain_before);
  EXPECT_EQ(f.tw.world.lift_states, lift_follower);
  EXPECT_EQ(f.tw.world.breakable_states, break_follower);
  // The restored session goes on exactly as the discarded one did.
  step();
  // The snapshot was taken after two steps, at 2 x 57 = 114, so one more step gives 171.
  EXPECT_EQ(f.race.objects.lifts[0].offset, 171);
  EXPECT_EQ(f.tw.world.terrain.vertices[1].y, 10 + 171);
}

TEST(Breakables, TableCursorOutsideTheTextStopsTheTick) {
  BreakFixture f(0, {record(0)}, 1);
  // The cursor is used as an address when a hit draws its random byte, so the bad value surfaces
  // as a tick fault inside breakables_hit.
  f.race.rand_cursor = 0x70000000;
  EXPECT_EQ(fault_of([&] { breakables_hit(f.race, f.tw.world, 0, {0, 0, 0}, 0); }),
            "address 70000000 outside ZQVX_518.26 text");
}

}  // namespace
}  // namespace gw::sim
