/*
 * Checks how session data becomes a frame of slot poses, hidden slots, lights, karts and effect
 * pools, and how such a frame then places or hides a mover entity. The frame tests mostly fill a
 * Session, whose view() lends its data to movers_frame_with, and look at the result through pose()
 * and slots(); one test runs movers_frame on a started race instead. The update tests put a frame
 * into the world as MoverPoses before they call movers_update, which reads it from there. The
 * debug table is tested in child processes, because it prints once per process and depends on an
 * environment variable.
 */
#include "scene/movers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <glm/gtc/quaternion.hpp>

#include "engine/app/visibility.hpp"
#include "engine/ecs/world.hpp"
#include "services/settings.hpp"
#include "sim/start.hpp"
#include "sim/tests/game_disc.hpp"
#include "sim/world.hpp"
#include "testkit/course_fixture.hpp"
#include "testkit/exe_tables.hpp"
#include "testkit/movers_fixture.hpp"

namespace gw::game {
namespace movers_test {
namespace {

using testkit::hook_record;
using testkit::mover_record;
using Record = std::array<std::uint8_t, 28>;

// The tables are built on the first call and then shared. The static lifetime matters, since
// view() hands out their address. The square root table starts at 64, so its entry 0 belongs to
// the value 64.
const sim::TrigTables& trig() {
  static const sim::TrigTables t = [] {
    sim::TrigTables out;
    for (std::uint32_t i = 0; i < 5120; ++i) out.sin.push_back(testkit::sine_entry(i));
    for (std::uint32_t v = 0; v <= 1024; ++v) out.atan.push_back(testkit::atan_entry(v));
    for (std::uint32_t v = 64; v < 256; ++v) out.sqrt.push_back(testkit::sqrt_entry(v));
    return out;
  }();
  return t;
}

// The session data of one test: what MoversSession borrows lives here.
struct Session {
  std::vector<Record> movers;
  std::vector<sim::LiftRecord> lifts;
  std::vector<Record> hooks;
  std::vector<ObjPoseRec> poses;
  std::vector<HiddenRange> hidden;
  std::vector<LightTableRec> lights;
  // Style 2 yields no lights in the frame, so a test that wants them has to choose 0 or 1.
  std::uint8_t light_style = 2;
  sim::items::ItemState items;
  std::array<std::uint16_t, 3> pickup_angles{};
  std::uint8_t course = 1;
  std::int32_t frame = 100;
  std::uint32_t vblanks = 2;

  // The result refers to this Session and must not outlive it. Karts, cameras, tick, effects and
  // the two-view flag keep their defaults here; a test that needs them sets them on the returned
  // view.
  MoversSession view() const {
    MoversSession s;
    s.course_id = course;
    s.movers = movers;
    s.lifts = lifts;
    s.hooks = hooks;
    s.trig = &trig();
    s.frame = frame;
    s.last_vblanks = vblanks;
    s.object_poses = poses;
    s.pickup_angles = pickup_angles;
    s.hidden_ranges = hidden;
    s.lights = lights;
    s.light_style = light_style;
    s.items = &items;
    return s;
  }
  MoversFrame frame_with(const MoverAnimTable* anim = nullptr) const {
    return movers_frame_with(view(), anim);
  }
};

// Gives null when the frame has no pose for the slot. The pointer leads into the frame's own list,
// so the frame must be kept in a variable while it is used.
const SlotPose* pose(const MoversFrame& f, std::int16_t slot) {
  for (const auto& [k, p] : f.poses)
    if (k == slot) return &p;
  return nullptr;
}

// The slots come in the frame's order, so comparing the list also checks the order in which they
// were filled.
std::vector<std::int16_t> slots(const MoversFrame& f) {
  std::vector<std::int16_t> out;
  for (const auto& [k, p] : f.poses) out.push_back(k);
  return out;
}

// The frame's dy is height minus base: 500 and 200 give 300. The phase matters in the course 23
// test, where it becomes an angle.
sim::LiftRecord lift(std::int32_t height, std::int32_t base, std::int8_t phase) {
  sim::LiftRecord l;
  l.offset = height;
  l.end_a = base;
  l.counter = phase;
  return l;
}

TEST(MoversFrame, MoverRecordsTurnAndLiftTheirSlots) {
  Session s;
  // The arguments after the angles are the first slot, the slot count and the lift index. Slots
  // 250 to 259 are cut off at 255, which leaves six, and a first slot of -1 gives none. Angles
  // keep their low 12 bits, so 0x1234 becomes 0x234 and 0x2001 becomes 1.
  s.movers = {mover_record({0x1234, 0x0FFF, 0x2001}, 250, 10), mover_record({1, 2, 3}, -1, 4),
              mover_record({10, 20, 30}, 7, 2, 0)};
  s.lifts = {lift(500, 200, 0)};
  const MoversFrame f = s.frame_with();
  EXPECT_EQ(slots(f), (std::vector<std::int16_t>{250, 251, 252, 253, 254, 255, 7, 8}));
  EXPECT_EQ(pose(f, 250)->rot, (std::array<float, 3>{0x234, 0xFFF, 1}));
  EXPECT_EQ(pose(f, 250)->dy, 0.0f);
  EXPECT_EQ(pose(f, 8)->rot, (std::array<float, 3>{10, 20, 30}));
  EXPECT_EQ(pose(f, 8)->dy, 300.0f);
  EXPECT_FALSE(pose(f, 8)->pos.has_value());
}

TEST(MoversFrame, Course23LiftsTurnTheThirdAndFourthSlots) {
  Session s;
  s.course = 23;
  // Record r starts at slot 10 * r and has four slots, so the tens of a slot number name its
  // record and the last digit its place in it.
  for (int r = 0; r < 10; ++r)
    s.movers.push_back(
        mover_record({100, 200, 300}, static_cast<std::int16_t>(10 * r), 4, r == 5 ? 255 : 0));
  // The phase 0x85 has to count as 5, without its top bit, and 5 * 32 gives the angle 160. The
  // height is 40 - 10 = 30.
  s.lifts = {lift(40, 10, static_cast<std::int8_t>(0x85))};
  const MoversFrame f = s.frame_with();
  const std::array<float, 3> angles{100, 200, 300};
  const std::array<float, 3> lifted{0, 0, 5 * 32};
  struct Case {
    std::int16_t slot;
    std::array<float, 3> rot;
    float dy;
  };
  // Records 3 to 8 are under the rule, and there only places 2 and 3 swap the record's angles for
  // the lift angle. Places 0 and 1 keep their angles but still rise by 30.
  const Case cases[] = {
      {22, angles, 30},  // record 2: the rule starts at record 3
      {32, lifted, 30}, {33, lifted, 30}, {31, angles, 30},
      {30, angles, 30}, {52, angles, 0},                     // record 5 has no lift (255)
      {82, lifted, 30}, {83, lifted, 30}, {92, angles, 30},  // record 9: past the rule
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot);
    ASSERT_NE(pose(f, c.slot), nullptr);
    EXPECT_EQ(pose(f, c.slot)->rot, c.rot);
    EXPECT_EQ(pose(f, c.slot)->dy, c.dy);
  }
}

TEST(MoversFrame, HooksFillSlots48To255) {
  Session s;
  // 210 hooks meet 208 slots, so the last two are dropped instead of running past slot 255.
  for (int i = 0; i < 210; ++i) s.hooks.push_back(hook_record({64 * i, 3200, -96}, {0, 0, 0}));
  const MoversFrame f = s.frame_with();
  ASSERT_EQ(f.poses.size(), 208u);
  EXPECT_EQ(f.poses.front().first, 48);
  EXPECT_EQ(f.poses.back().first, 255);
  const SlotPose& p = *pose(f, 50);
  ASSERT_TRUE(p.pos.has_value());
  // Slot 50 belongs to hook 2 at {128, 3200, -96}. Dividing by 32 gives {4, 100, -3}, and the
  // height then drops by 1024.
  EXPECT_EQ(*p.pos, (std::array<float, 3>{4, 100 - 1024, -3}));
  // Both angles come packed in one word: the low half becomes the first rotation value and the
  // high half the third.
  const std::uint32_t yp = sim::trig_yaw_pitch_between(trig(), {128, 3200, -96}, {0, 0, 0});
  EXPECT_EQ(p.rot, (std::array<float, 3>{static_cast<float>(yp & 0xFFFF), 0,
                                         static_cast<float>(yp >> 16)}));
}

TEST(MoversFrame, Course9PulsesTheXScale) {
  struct Case {
    std::int32_t t;
    float x;
  };
  // The scale climbs by 256 a step to 4096 at 16, then falls by 128 a step: 47 gives 4096 - 31 *
  // 128 = 128. The cycle has 48 steps and wraps below zero too, so -1 equals 47 and 48 equals 0.
  const Case cases[] = {{15, 3840}, {16, 4096}, {47, 128}, {-1, 128}, {0, 0}, {48, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    Session s;
    s.course = 9;
    s.movers = {mover_record({}, -1, 0, 0)};
    s.lifts = {lift(0, 0, 0)};
    s.vblanks = 2;
    // The pulse runs on the frame count less the last vblanks, so adding 2 here makes that
    // difference equal t.
    s.frame = c.t + 2;
    const MoversFrame f = s.frame_with();
    for (const std::int16_t slot : {80, 81, 82, 83}) {
      ASSERT_NE(pose(f, slot), nullptr);
      EXPECT_EQ(pose(f, slot)->scale, (std::array<float, 3>{c.x, 4096, 4096}));
    }
  }
  // The mover record still names lift 0, but the lift list is empty, so slots 80 to 83 get no
  // pose.
  Session no_lift;
  no_lift.course = 9;
  no_lift.movers = {mover_record({}, -1, 0, 0)};
  EXPECT_TRUE(no_lift.frame_with().poses.empty());
}

TEST(MoversFrame, AnimatedCoursesTurnTheirSlotsFromTheTable) {
  MoverAnimTable g{};
  g[0] = 100;
  g[1] = -8;
  g[2] = 4000;
  g[6] = 3;
  g[7] = 5;
  // The largest positive step overflows on purpose: 8 * 32767 is -8 in 16 bits, so the third angle
  // becomes 4000 - 8 = 3992.
  g[8] = 0x7FFF;
  // t = 10 - 2 = 8: (100 + 24, -8 + 40, 4000 + 0x7FFF x 8) & 0xFFF in 16 bits.
  const std::array<float, 3> a{124, 32, static_cast<float>((4000 + 0x7FFF * 8) & 0xFFF)};
  struct Case {
    std::uint8_t course;
    std::vector<std::pair<std::int16_t, std::array<float, 3>>> want;
  };
  // Course 15 gives its second slot the middle angle alone, and course 16 shows that a supplied
  // table changes nothing on a course without such slots.
  const Case cases[] = {
      {14, {{1, a}}},
      {15, {{5, a}, {6, {0, a[1], 0}}}},
      {25, {{28, a}, {29, a}, {30, a}}},
      {16, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.course);
    Session s;
    s.course = c.course;
    s.frame = 10;
    const MoversFrame f = s.frame_with(&g);
    // This has to stop the test on a mismatch, because the loop indexes f.poses by the expected
    // count.
    ASSERT_EQ(f.poses.size(), c.want.size());
    for (std::size_t k = 0; k < c.want.size(); ++k) {
      EXPECT_EQ(f.poses[k].first, c.want[k].first);
      EXPECT_EQ(f.poses[k].second.rot, c.want[k].second);
    }
  }
}

TEST(MoversFrame, ObjectPosesScaleTurnPlaceOrHide) {
  Session s;
  // A leading 1 means the record's position is used; with 0 the pose carries none, even though {1,
  // 2, 3} is filled in. A zero scale puts the slot in the hidden list instead of giving it a pose,
  // and that list accepts slot 300, beyond the 255 of the mover slots.
  s.poses = {{1, {-5, 6, 7}, 2048, {4097, -1, 3}, 12},
             {0, {1, 2, 3}, 4096, {0, 0, 0}, 13},
             {0, {}, 0, {}, 300},
             {0, {}, 0, {}, 14}};
  const MoversFrame f = s.frame_with();
  EXPECT_EQ(slots(f), (std::vector<std::int16_t>{12, 13}));
  EXPECT_EQ(pose(f, 12)->scale, (std::array<float, 3>{2048, 2048, 2048}));
  EXPECT_EQ(pose(f, 12)->rot, (std::array<float, 3>{1, 0xFFF, 3}));
  EXPECT_EQ(pose(f, 12)->pos, (std::array<float, 3>{-5, 6, 7}));
  EXPECT_FALSE(pose(f, 13)->pos.has_value());
  EXPECT_EQ(f.hidden, (std::vector<std::uint16_t>{300, 14}));
}

TEST(MoversFrame, PickupsSkipTheGapAndHideGoneItems) {
  Session s;
  s.items.token_count = 3;
  s.items.special_count = 2;
  s.items.extra_count = 0;
  // Each size equals the pickup's index, so the scale, size times 32, reveals which pickup a slot
  // was filled from. Pickups 48, 49, 50 and 53 land in slots 32 to 35, while 51 and 52 have a size
  // but take no slot. Pickup 49, emptied next, keeps slot 33 but is hidden.
  for (std::size_t k = 48; k < 54; ++k) s.items.pickups[k].size = static_cast<std::int16_t>(k);
  s.items.pickups[49].size = 0;
  s.pickup_angles = {1024, 0x1ABC, 0};
  const MoversFrame f = s.frame_with();
  EXPECT_EQ(slots(f), (std::vector<std::int16_t>{32, 34, 35}));
  EXPECT_EQ(f.hidden, (std::vector<std::uint16_t>{33}));
  // The first angle is a quarter of its 1024, while the second keeps its low 12 bits.
  const std::array<float, 3> rot{256, 0xABC, 0};
  EXPECT_EQ(pose(f, 32)->rot, rot);
  EXPECT_EQ(pose(f, 32)->scale, (std::array<float, 3>{48 * 32, 48 * 32, 48 * 32}));
  EXPECT_EQ(pose(f, 34)->scale, (std::array<float, 3>{50 * 32, 50 * 32, 50 * 32}));
  EXPECT_EQ(pose(f, 35)->scale, (std::array<float, 3>{53 * 32, 53 * 32, 53 * 32}));

  Session off = s;
  // A special count of zero switches off the whole group, although the token count is still 3.
  off.items.special_count = 0;
  EXPECT_TRUE(off.frame_with().poses.empty());
}

TEST(MoversFrame, HiddenRangesWrapAndLightsFollowTheStyle) {
  Session s;
  // Each range is a first slot and a count. Starting at -1 with three slots gives 0xFFFF, 0 and 1
  // in 16 bits, and a count of zero hides nothing.
  s.hidden = {{-1, 3}, {7, 0}, {9, 1}};
  LightTableRec light{{1, 2, 3}, 4, 5, {6, 7}, {8, 9, 10}};
  LightTableRec none;
  // The record left at its defaults produces no light, so three records become two and the order
  // of the others stays.
  s.lights = {light, none, light};
  for (const std::uint8_t style : {0, 1, 2}) {
    SCOPED_TRACE(static_cast<int>(style));
    s.light_style = style;
    const MoversFrame f = s.frame_with();
    EXPECT_EQ(f.hidden, (std::vector<std::uint16_t>{0xFFFF, 0, 1, 9}));
    const LightRec want{{1, 2, 3}, 4, 5, {6, 7}, {8, 9, 10}, 0};
    if (style == 2) {
      EXPECT_TRUE(f.lights.empty());
      EXPECT_EQ(f.light_glow, 0);
    } else {
      EXPECT_EQ(f.lights, (std::vector<LightRec>{want, want}));
      EXPECT_EQ(f.light_glow, style);
    }
  }
}

TEST(MoversFrame, CopiesTheBlocksAndTheCameras) {
  Session s;
  s.items.box_count = 9;
  std::vector<sim::KartState> karts(3);
  karts[0].bytes.fill(7);
  karts[1].bytes.fill(1);
  karts[2].bytes.fill(2);
  const auto record = [&](std::size_t k) {
    return std::vector<std::uint8_t>(karts[k].bytes.begin(), karts[k].bytes.end());
  };
  sim::EffectsBlock fx;
  fx.particles[0].pos[1] = 9;
  fx.sparks[0][0] = 4;
  fx.tyres.marks[0].grey = {8, 8, 8};
  MoversSession v = s.view();
  v.karts = karts;
  v.cam1 = {1, -2, {3, 4, 5}};
  // The second camera is set from the start, so the first frame shows that it is dropped while
  // two_views is off.
  v.cam2 = CameraPose{6, 7, {8, 9, 10}};
  v.tick = 77;

  MoversFrame f = movers_frame_with(v, nullptr);
  EXPECT_EQ(f.items.box_count, 9);
  ASSERT_EQ(f.karts.size(), 3u);
  EXPECT_EQ(f.karts[0], (FrameKart{0, record(0)}));
  EXPECT_EQ(f.karts[2], (FrameKart{2, record(2)}));
  EXPECT_EQ(f.tick, 77u);
  EXPECT_EQ(f.frame, 100);
  EXPECT_EQ(f.cam1, (CameraPose{1, -2, {3, 4, 5}}));
  EXPECT_FALSE(f.cam2.has_value());  // one view
  EXPECT_FALSE(f.particles || f.lines || f.effects);

  v.two_views = true;
  v.effects = &fx;
  f = movers_frame_with(v, nullptr);
  EXPECT_EQ(f.cam2, (CameraPose{6, 7, {8, 9, 10}}));
  EXPECT_EQ(f.particles, particle_pool_of(fx));
  EXPECT_EQ(f.lines, line_block_of(fx));
  EXPECT_EQ(f.effects, effect_block_of(fx));
  // These bytes follow from the layouts: particle 0 has its y at byte 4, the first spark starts
  // after the four-byte ring index, and the first mark has its grey at byte 49.
  EXPECT_EQ(f.particles->slots[4], 9);
  EXPECT_EQ((*f.lines)[4], 4);
  EXPECT_EQ((*f.effects)[49], 8);
}

TEST(MoversFrame, LaterStepsOverwriteOnlyTheirFields) {
  Session s;
  // Both steps write to slot 32. The object pose replaces the angles and the scale but keeps the
  // lift's dy of 10, and the slot still appears only once.
  s.movers = {mover_record({1, 2, 3}, 32, 1, 0)};
  s.lifts = {lift(10, 0, 0)};
  s.poses = {{0, {}, 1024, {9, 9, 9}, 32}};
  const MoversFrame f = s.frame_with();
  ASSERT_EQ(f.poses.size(), 1u);
  EXPECT_EQ(f.poses[0].second, (SlotPose{{9, 9, 9}, 10.0f, {1024, 1024, 1024}, std::nullopt}));
  EXPECT_EQ(
      debug(f.poses[0].second),
      "SlotPose { rot: [9.0, 9.0, 9.0], dy: 10.0, scale: [1024.0, 1024.0, 1024.0], pos: None }");
}

TEST(MoversFrame, AnimationTableFromTheExecutable) {
  // The table is twelve little-endian 16-bit values, so the image must reach 24 bytes past 626844.
  std::vector<std::uint8_t> exe(626844 + 24, 0);
  for (std::size_t k = 0; k < 12; ++k) {
    exe[626844 + 2 * k] = static_cast<std::uint8_t>(k + 1);
    exe[626845 + 2 * k] = k == 11 ? 0xFF : 0;
  }
  const MoverAnimTable g = mover_anim_table_from(exe);
  EXPECT_EQ(g[0], 1);
  EXPECT_EQ(g[10], 11);
  // The bytes 0x0C and 0xFF join to 0xFF0C, which is -244 once signed.
  EXPECT_EQ(g[11], static_cast<std::int16_t>(0xFF0C));
  // One byte too few gives a table of zeros, not the eleven values that would still fit.
  exe.pop_back();
  EXPECT_EQ(mover_anim_table_from(exe), MoverAnimTable{});
}

TEST(MoversFrame, RealSessionOfTheGeneratedRace) {
  const disc::DiscImage& disc = sim::game_test::game_disc();
  auto world = sim::world_load(disc, testkit::RACE_COURSE_ID);
  ASSERT_TRUE(world.has_value());
  auto session = sim::session_start(disc, sim::course_setup_for_row(world->course));
  ASSERT_TRUE(session.has_value());
  const sim::SimSession& s = *session;
  const MoversFrame f = movers_frame(s);
  ASSERT_EQ(f.karts.size(), s.karts.size());
  for (std::size_t k = 0; k < s.karts.size(); ++k) {
    EXPECT_EQ(f.karts[k].index, k);
    EXPECT_EQ(f.karts[k].record,
              std::vector<std::uint8_t>(s.karts[k].bytes.begin(), s.karts[k].bytes.end()));
  }
  EXPECT_EQ(f.items, s.race.item_block);
  EXPECT_EQ(f.tick, s.ticks);
  EXPECT_EQ(f.frame, static_cast<std::int32_t>(s.race.frame_counter));
  EXPECT_EQ(f.cam1.pos, s.camera1.race_camera.eye);
  EXPECT_FALSE(f.cam2.has_value());
  EXPECT_TRUE(f.lights.empty()) << "the session gives no light records";
  ASSERT_TRUE(s.race.fx_state.has_value());
  EXPECT_EQ(f.particles, particle_pool_of(*s.race.fx_state));
  EXPECT_EQ(f.lines, line_block_of(*s.race.fx_state));
  EXPECT_EQ(f.effects, effect_block_of(*s.race.fx_state));
  // The mover records of the course give their slots.
  for (const auto& rec : s.race.objects.course_objects) {
    // The cast turns 0xFFFF into -1, so a record without a first slot fails the range test below.
    // Byte 22 is the slot count, and a record with none need not give a pose.
    const auto first = static_cast<std::int16_t>(rec[18] | rec[19] << 8);
    if (first >= 0 && first <= 255 && rec[22] > 0) {
      EXPECT_NE(pose(f, first), nullptr);
    }
  }

  // s refers to this same session, so its fx_state is empty from here on and must not be
  // dereferenced again.
  session->race.fx_state.reset();
  const MoversFrame bare = movers_frame(*session);
  EXPECT_FALSE(bare.particles || bare.lines || bare.effects) << "no effects block, no pools";
}

// ---- mover transform and update ----------------------------------------------------------------

void expect_near(const glm::vec3& got, const glm::vec3& want) {
  EXPECT_NEAR(got.x, want.x, 1e-5f);
  EXPECT_NEAR(got.y, want.y, 1e-5f);
  EXPECT_NEAR(got.z, want.z, 1e-5f);
}

TEST(MoverTransform, PlacesScalesTurnsOrHides) {
  Mover far;
  far.layer = 4;
  far.pos = {1024, 2048, -512};
  far.scale = {2048, 4096, 8192};
  auto t = mover_transform(far, nullptr);
  ASSERT_TRUE(t.has_value());
  // Positions are divided by 128, and y and z change sign. Layer 4 then multiplies both position
  // and size by four: x is 1024 / 128 * 4 = 32, and the x scale is 2048 / 4096 * 4 = 2.
  expect_near(t->translation, {32, -64, 16});
  expect_near(t->scale, {2, 4, 8});

  Mover m;
  m.pos = {4096, 4096, 4096};
  SlotPose placed;
  placed.pos = std::array<float, 3>{128, 256, -384};
  // A pose with its own position ignores dy; otherwise y would be nowhere near -2.
  placed.dy = 1000;
  t = mover_transform(m, &placed);
  expect_near(t->translation, {1, -2, 3});

  SlotPose lifted;
  lifted.dy = 128;
  t = mover_transform(m, &lifted);
  // Without a position the lift is added to the mover's own height before the sign change: (4096 +
  // 128) / 128 = 33, so y is -33.
  expect_near(t->translation, {32, -33, -32});

  SlotPose flat;
  flat.scale = {0, 0, 0};
  // Only a scale of zero on all three axes hides the mover. A single zero axis becomes 1e-4, times
  // the layer's factor of four in the case below.
  EXPECT_FALSE(mover_transform(m, &flat).has_value());
  flat.scale = {0, 4096, 4096};
  t = mover_transform(far, &flat);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->scale.x, 1e-4f * 4);
  Mover mirrored = m;
  // The small minimum replaces zero only. Taking the larger of the scale and 1e-4 would lose the
  // mirroring, since -8 would become 1e-4.
  mirrored.scale = {static_cast<std::int16_t>(0x8000), 0, 4096};  // -8.0 and a zero axis
  t = mover_transform(mirrored, nullptr);
  EXPECT_EQ(t->scale.x, -8.0f);
  EXPECT_EQ(t->scale.y, 1e-4f);

  Mover turned;
  turned.angles = {0, 1024, 0};
  t = mover_transform(turned, nullptr);
  // An angle of 1024 is a quarter turn, 4096 being a full one. Its sign flips because y and z are
  // negated, which reverses turns about y.
  const glm::quat want = glm::angleAxis(glm::radians(-90.0f), glm::vec3(0, 1, 0));
  // A quaternion and its negative describe the same rotation, hence the absolute value.
  EXPECT_NEAR(std::abs(glm::dot(t->rotation, want)), 1.0f, 1e-6f);
  expect_near(t->rotation * glm::vec3(1, 0, 0), {0, 0, 1});
}

struct UpdateWorld {
  engine::World world;
  engine::Entity mover;
  UpdateWorld(bool faithful) {
    Settings s = settings_default_map();
    EXPECT_FALSE(settings_apply_pair(s, "faithful_draw_distance", faithful ? "true" : "false"));
    world.insert_resource(s);
    Mover m;
    m.slot = 5;
    // 128 becomes one unit on x while the spawned transform sits at the origin, so a changed
    // translation proves that an update has written it.
    m.pos = {128, 0, 0};
    mover = world.spawn(m, engine::Transform{}, engine::Visibility::Inherited);
  }
  void show(MoverPosesFrame f) {
    world.insert_resource(MoverPoses{std::move(f)});
    movers_update(world);
  }
};

TEST(MoversUpdate, HidesAndShowsBySlot) {
  for (const bool faithful : {false, true}) {
    SCOPED_TRACE(faithful);
    UpdateWorld u(faithful);
    movers_update(u.world);  // no poses yet: nothing moves
    EXPECT_EQ(u.world.get<engine::Transform>(u.mover)->translation, glm::vec3(0.0f));
    u.world.insert_resource(MoverPoses{});
    movers_update(u.world);
    EXPECT_EQ(u.world.get<engine::Transform>(u.mover)->translation, glm::vec3(0.0f));

    // The frame's parts are, in order, poses, hidden slots, lights and the glow style. Here slot 5
    // is only hidden.
    u.show({{}, {5}, {}, 0});
    EXPECT_EQ(*u.world.get<engine::Visibility>(u.mover), engine::Visibility::Hidden);
    EXPECT_EQ(u.world.get<Mover>(u.mover)->hidden_by_pose, 1);

    u.show({{{5, SlotPose{}}}, {}, {}, 0});
    expect_near(u.world.get<engine::Transform>(u.mover)->translation, {1, 0, 0});
    EXPECT_EQ(u.world.get<Mover>(u.mover)->hidden_by_pose, 0);
    // With faithful_draw_distance on, the update clears hidden_by_pose but leaves the visibility
    // at Hidden; with it off, Inherited comes back.
    EXPECT_EQ(*u.world.get<engine::Visibility>(u.mover),
              faithful ? engine::Visibility::Hidden : engine::Visibility::Inherited);

    SlotPose flat;
    // An all-zero scale hides the entity even though the hidden list is empty, in line with
    // mover_transform giving no value for it.
    flat.scale = {0, 0, 0};
    u.show({{{5, flat}}, {}, {}, 0});
    EXPECT_EQ(*u.world.get<engine::Visibility>(u.mover), engine::Visibility::Hidden);
  }
}

TEST(MoversUpdate, DebugLine) {
  Mover m;
  m.slot = 5;
  m.pos = {1, -2, 3};
  EXPECT_EQ(
      movers_debug_line(m, nullptr, false, engine::Visibility::Inherited, {0.5f, 0, -1}),
      "mover slot 0x05: [1, -2, 3] pose None hidden false vis Inherited at [0.5, 0.0, -1.0]\n");
  m.slot = 48;
  SlotPose p;
  p.pos = std::array<float, 3>{1, 2, 3};
  EXPECT_EQ(movers_debug_line(m, &p, true, engine::Visibility::Hidden, {0, 0, 0}),
            "mover slot 0x30: [1, -2, 3] pose Some(SlotPose { rot: [0.0, 0.0, 0.0], dy: 0.0, "
            "scale: [4096.0, 4096.0, 4096.0], pos: Some([1.0, 2.0, 3.0]) }) hidden true vis Hidden "
            "at [0.0, 0.0, 0.0]\n");
}

// The debug table in a process of its own: `value` null leaves the variable unset.
[[noreturn]] void run_debug_table(const char* value) {
  if (value != nullptr)
    ::setenv("GWR_MOVERS_DEBUG", value, 1);
  else
    ::unsetenv("GWR_MOVERS_DEBUG");
  UpdateWorld u(false);
  u.world.insert_resource(MoverPoses{MoverPosesFrame{}});
  // The second call must print nothing, since the tests expect a single line from the whole
  // process.
  movers_update(u.world);
  movers_update(u.world);
  std::exit(0);
}

TEST(MoversUpdateDeathTest, DebugTableOncePerProcess) {
  // In this style the child runs the test program afresh, so a table already printed by an earlier
  // test cannot suppress the one expected here.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The text is matched as a regular expression, so brackets and dots are escaped. With the
  // anchors added below it must be the entire error output, and a repeated line would fail.
  const std::string line =
      "mover slot 0x05: \\[128, 0, 0\\] pose None hidden false vis Inherited "
      "at \\[0\\.0, 0\\.0, 0\\.0\\]\n";
  EXPECT_EXIT(run_debug_table(""), ::testing::ExitedWithCode(0), "^" + line + "$");
  EXPECT_EXIT(run_debug_table("1"), ::testing::ExitedWithCode(0), "^" + line + "$");
  EXPECT_EXIT(run_debug_table(nullptr), ::testing::ExitedWithCode(0), "^$");
  // The single byte 0xFF is not valid UTF-8, and such a value counts like an unset variable.
  EXPECT_EXIT(run_debug_table("\xff"), ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace movers_test
}  // namespace gw::game
