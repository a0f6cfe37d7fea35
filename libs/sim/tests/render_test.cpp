// libs/sim/tests/render_test.cpp: the kart's render pose and look target on hand-made states.
#include "sim/render.hpp"

#include <gtest/gtest.h>

#include "base/fault.hpp"
#include "sim/tests/actor_world.hpp"
#include "testkit/exe.hpp"

namespace gw::sim {
namespace render_test {
namespace {

// Matrices hold nine 16-bit entries in row order with 4096 standing for 1.0, so a diagonal of 4096
// leaves a vector as it was.
constexpr Matrix3 IDENTITY{4096, 0, 0, 0, 4096, 0, 0, 0, 4096};

// Builds an executable image in memory and takes both inputs of the pose code from it. The
// template bytes count up from 0xA0, so a copy that slips by one byte shows. The head check
// compares with 0xA0 + i without wrapping, which holds while KART_TEMPLATE_LEN is at most 96.
struct Fixture {
  ExeText exe;
  WorldTables tables;
  Fixture() {
    testkit::ExeBuilder b;
    b.standard_tables();
    for (std::uint32_t i = 0; i < KART_TEMPLATE_LEN; ++i)
      b.put_u8(KART_TEMPLATE_ADDR + i, static_cast<std::uint8_t>(0xA0 + i));
    exe = exe_text_from_psx(b.build()).value();
    tables = world_tables(exe);
  }
};

const Fixture& fx() {
  static const Fixture f;
  return f;
}

// Bytes are little-endian. The top byte goes to unsigned before its shift by 24, since 0x80 or
// more would otherwise reach the sign bit of an int; the final cast restores negatives, so FE FF
// FF FF reads as -2.
std::int32_t rd32(std::span<const std::uint8_t> r, std::size_t at) {
  return static_cast<std::int32_t>(r[at] | (r[at + 1] << 8) | (r[at + 2] << 16) |
                                   (static_cast<std::uint32_t>(r[at + 3]) << 24));
}
std::int16_t rd16(std::span<const std::uint8_t> r, std::size_t at) {
  return static_cast<std::int16_t>(r[at] | (r[at + 1] << 8));
}
void wr32(std::span<std::uint8_t> r, std::size_t at, std::int32_t v) {
  for (std::size_t i = 0; i < 4; ++i)
    r[at + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i));
}
void wr16(std::span<std::uint8_t> r, std::size_t at, std::int16_t v) {
  r[at] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(v));
  r[at + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8);
}
// One matrix takes 18 bytes, nine halfwords without padding, which is why the second wheel's
// matrix is read at POSE_WHEEL_MATRICES + 18.
Matrix3 rd_matrix(std::span<const std::uint8_t> r, std::size_t at) {
  Matrix3 m{};
  for (std::size_t i = 0; i < 9; ++i) m[i] = rd16(r, at + 2 * i);
  return m;
}
void set16(KartState& k, std::uint32_t at, std::int16_t v) {
  kart_set_u16(k, at, static_cast<std::uint16_t>(v));
}
void set32(KartState& k, std::uint32_t at, std::int32_t v) {
  kart_set_u32(k, at, static_cast<std::uint32_t>(v));
}

TEST(RenderMatrices, BuildersOnQuarterTurns) {
  const TrigTables& t = fx().tables;
  EXPECT_EQ(trig_rotation_matrix(t, 0, 0, 0), IDENTITY);
  // A quarter turn about y; angles are taken modulo 4096.
  EXPECT_EQ(trig_rotation_matrix(t, 4096, 1024, 0), (Matrix3{0, 0, 4096, 0, 4096, 0, -4096, 0, 0}));
  // A quarter turn about x (a) and about z (c).
  EXPECT_EQ(trig_rotation_matrix(t, 1024, 0, 0), (Matrix3{4096, 0, 0, 0, 0, -4096, 0, 4096, 0}));
  EXPECT_EQ(trig_rotation_matrix(t, 0, 0, 1024), (Matrix3{0, -4096, 0, 4096, 0, 0, 0, 0, 4096}));
  // two_angle_matrix takes its angles in another order: the first turns about z and the second
  // about x, so these results match trig_rotation_matrix with 1024 as c and then as a.
  EXPECT_EQ(two_angle_matrix(t.sin, 0, 0), IDENTITY);
  EXPECT_EQ(two_angle_matrix(t.sin, 1024, 0), (Matrix3{0, -4096, 0, 4096, 0, 0, 0, 0, 4096}));
  EXPECT_EQ(two_angle_matrix(t.sin, 0, 1024), (Matrix3{4096, 0, 0, 0, 0, -4096, 0, 4096, 0}));
}

TEST(RenderMatrices, SaturatingProductClamps) {
  // Clamping is per entry: m[0] comes to 262128 and is cut to 32767, while m[4] = (0 x 32767 +
  // 4096 x 4096) >> 12 = 4096 stays in range. The product with IDENTITY must return 32767
  // unchanged, because the limit itself is a legal value.
  const Matrix3 big{32767, 32767, 0, 0, 4096, 0, 0, 0, 4096};
  const Matrix3 m = matrix_product_sat(big, big);
  EXPECT_EQ(m[0], 32767);  // 32767 * 32767 >> 12 is far above the 16-bit range
  EXPECT_EQ(m[4], 4096);
  EXPECT_EQ(matrix_product_sat(IDENTITY, big), big);
}

TEST(RenderMatrices, BodyMatrixHeadingBlendAndSquash) {
  const TrigTables& t = fx().tables;
  struct Case {
    const char* name;
    std::int16_t heading, blend, squash;
    Matrix3 want;
  };
  // A heading of 2048, not 0, gives the identity, so the body carries an extra half turn. Blend
  // scales the three axes alike, 2048 being half size. Squash is added to 4096 on the y axis and
  // the sum stops at 1024: -3072 lands right on that floor, -4000 would give 96 and is held at
  // 1024, and 2048 gives 6144.
  const Case cases[] = {
      {"reversed heading", 0, 4096, 0, {-4096, 0, 0, 0, 4096, 0, 0, 0, -4096}},
      {"half turn is identity", 2048, 4096, 0, IDENTITY},
      {"half size", 2048, 2048, 0, {2048, 0, 0, 0, 2048, 0, 0, 0, 2048}},
      {"blend 0 collapses", 2048, 0, 0, {}},
      {"squash floor", 2048, 4096, -3072, {4096, 0, 0, 0, 1024, 0, 0, 0, 4096}},
      {"squash below floor", 2048, 4096, -4000, {4096, 0, 0, 0, 1024, 0, 0, 0, 4096}},
      {"squash up", 2048, 4096, 2048, {4096, 0, 0, 0, 6144, 0, 0, 0, 4096}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KartState k;
    k.heading = static_cast<std::uint16_t>(c.heading);
    set16(k, KART_BLEND, c.blend);
    set16(k, KART_SQUASH, c.squash);
    EXPECT_EQ(kart_body_matrix(t, k), c.want);
  }
}

// A kart standing upright (body = identity) with two wheels, two point blocks and an emitter.
struct PoseCase {
  KartState kart;
  // An alias for the kart's own bytes, so values can be written by offset. A copied PoseCase would
  // still refer to the bytes of the first one; construct a new one and pass it by reference.
  std::array<std::uint8_t, RECORD_SIZE>& record = kart.bytes;
  PoseCase() {
    kart.pos = {1000000, 2000, -50000};
    // Together with a blend of 4096 this makes the body matrix the identity, which lets the
    // expected points be worked out by hand as position plus or minus offset x 32.
    kart.heading = 2048;
    set16(kart, KART_BLEND, 4096);
    kart.wheel_count = 2;  // wheels and full point blocks
    kart.plain_parts = 1;  // ground point blocks
    kart.wheels[0].angle = 1024;
    kart.wheels[0].wheel_flags = 0x08;
    kart.wheels[1].spin = 0x1234;
    kart.wheels[1].wheel_flags = 0x40;
    set16(kart, KART_WHEEL_ANGLE, 100);
    kart_set_u8(kart, KART_CHARACTER, 14);
    set16(kart, KART_TILT_SHOW + 6, 1024);
    set32(kart, KART_ANCHOR_X, 11);
    set32(kart, KART_FLOOR_LEVEL, 22);
    set32(kart, KART_ANCHOR_Z, 33);
    record[POSE_EMITTER_COUNT] = 1;
    wr16(record, POSE_SEAT_OFFSET, 100);
    wr16(record, POSE_SEAT_OFFSET + 4, 300);
    const std::size_t b0 = POSE_POINT_BLOCKS, b1 = POSE_POINT_BLOCKS + POSE_POINT_STRIDE;
    wr32(record, b0, 7);  // current x of block 0 before the pose
    // Offsets are x, y, z halfwords. The first entry spells out std::pair because the list's type
    // is deduced from it; the bare braces after it carry no type of their own.
    for (const auto& [at, v] : {std::pair{b0 + 24, 10},
                                {b0 + 26, 20},
                                {b0 + 28, 30},
                                {b1 + 24, 1},
                                {b1 + 26, 2},
                                {b1 + 28, 3},
                                {std::size_t{POSE_EMITTERS} + 12, 5},
                                {std::size_t{POSE_EMITTERS} + 14, 6},
                                {std::size_t{POSE_EMITTERS} + 16, 7}})
      wr16(record, at, static_cast<std::int16_t>(v));
  }
};

TEST(RenderPose, UprightKartPointsAndMatrices) {
  PoseCase c;
  const Point3 anchor{10, 20, 30};
  kart_render_pose(c.kart, fx().exe, fx().tables, anchor);
  const auto& r = c.record;

  EXPECT_EQ(rd_matrix(r, POSE_BODY_MATRIX), IDENTITY);
  EXPECT_EQ(rd_matrix(r, POSE_LEAN_MATRIX), IDENTITY);
  EXPECT_EQ(rd_matrix(r, POSE_TILT_MATRIX), IDENTITY);
  EXPECT_EQ(c.kart.matrix, IDENTITY);
  EXPECT_EQ(c.kart.matrix2, IDENTITY);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(rd16(r, POSE_BOUNCE_OFFSET + 2 * i), 0);

  // Seat = pos + (-100, 0, -300) * 4096 >> 7; the old seat moves to the previous slots.
  const Point3 seat{1000000 - 3200, 2000, -50000 - 9600};
  const std::array<std::uint32_t, 3> at{KART_ANCHOR_X, KART_FLOOR_LEVEL, KART_ANCHOR_Z};
  for (std::uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // The record keeps a current and a previous word per axis, so axes lie 8 bytes apart, and the
    // kart's anchor fields mirror both. The old values 11, 22 and 33 show that no axis ends up in
    // another's slot.
    EXPECT_EQ(rd32(r, POSE_SEAT_POINT + 8 * i), seat[i]);
    EXPECT_EQ(rd32(r, POSE_SEAT_POINT + 8 * i + 4), 11 * (static_cast<std::int32_t>(i) + 1));
    EXPECT_EQ(kart_i32(c.kart, at[i]), seat[i]);
    EXPECT_EQ(kart_i32(c.kart, at[i] + 4), 11 * (static_cast<std::int32_t>(i) + 1));
    // Head = seat + anchor * 4096 >> 7.
    EXPECT_EQ(rd32(r, POSE_HEAD_POINT + 4 * i), seat[i] + anchor[i] * 32);
    EXPECT_EQ(kart_i32(c.kart, KART_LOOK_ORIGIN + 4 * i), seat[i] + anchor[i] * 32);
  }

  // Block 0 lies flat (off_b ignored); block 1 takes its vertical offset.
  const std::size_t b0 = POSE_POINT_BLOCKS, b1 = POSE_POINT_BLOCKS + POSE_POINT_STRIDE;
  // Offsets are subtracted on x and z but added on y: 10 x 32 = 320 comes off x and 30 x 32 = 960
  // off z. The 7 placed in x beforehand must turn up in the previous slot at + 4.
  EXPECT_EQ(rd32(r, b0), 1000000 - 320);
  EXPECT_EQ(rd32(r, b0 + 4), 7);
  EXPECT_EQ(rd32(r, b0 + 8), 2000);
  EXPECT_EQ(rd32(r, b0 + 16), -50000 - 960);
  EXPECT_EQ(rd32(r, b1), 1000000 - 32);
  EXPECT_EQ(rd32(r, b1 + 8), 2000 + 64);
  EXPECT_EQ(rd32(r, b1 + 16), -50000 - 96);
  EXPECT_EQ(rd32(r, POSE_EMITTERS), 1000000 - 160);
  EXPECT_EQ(rd32(r, POSE_EMITTERS + 4), 2000 + 192);
  EXPECT_EQ(rd32(r, POSE_EMITTERS + 8), -50000 - 224);

  // Wheel 0: an x turn by its angle; wheel 1 (bit 6) follows the steering: (-2 x 100) & 0xFFE.
  EXPECT_EQ(rd_matrix(r, POSE_WHEEL_MATRICES), (Matrix3{4096, 0, 0, 0, 0, -4096, 0, 4096, 0}));
  EXPECT_EQ(c.kart.wheels[1].angle, 3896);
  EXPECT_EQ(c.kart.wheels[1].spin, 0x1234);
  EXPECT_EQ(static_cast<std::uint16_t>(rd16(r, b1 + 30)), 3896);
  EXPECT_EQ(rd_matrix(r, POSE_WHEEL_MATRICES + 18), trig_rotation_matrix(fx().tables, 0, 3896, 0));

  // Character 14 turns the head by half of tilt_show[3].
  EXPECT_EQ(rd_matrix(r, POSE_HEAD_MATRIX), trig_rotation_matrix(fx().tables, 0, 512, 0));
  for (std::uint32_t i = 0; i < KART_TEMPLATE_LEN; ++i) EXPECT_EQ(r[POSE_HEAD_EXTRA + i], 0xA0 + i);
}

// 0xFF in a switch byte turns that part of the pose off, so its old bytes must survive the call.
TEST(RenderPose, SwitchedOffWheelsAndHeadKeepTheirBytes) {
  PoseCase c;
  c.record[POSE_WHEEL_POSE_ON] = 0xFF;
  c.record[POSE_HEAD_POSE_ON] = 0xFF;
  const std::array<std::uint8_t, RECORD_SIZE> before = c.record;
  kart_render_pose(c.kart, fx().exe, fx().tables, {0, 0, 0});
  for (std::size_t i = POSE_WHEEL_MATRICES; i < POSE_HEAD_EXTRA + KART_TEMPLATE_LEN; ++i) {
    // Skips the gap between the six 18-byte wheel matrices and the head matrix; it belongs to
    // neither switched part, so the pose may write there.
    if (i >= POSE_WHEEL_MATRICES + 6 * 18 && i < POSE_HEAD_MATRIX) continue;
    ASSERT_EQ(c.record[i], before[i]) << "byte " << i;
  }
  // The wheel angles still reach the point blocks; bit 6 did not run, so wheel 1 keeps its own.
  EXPECT_EQ(rd16(c.record, POSE_POINT_BLOCKS + 30), 1024);
  EXPECT_EQ(rd16(c.record, POSE_POINT_BLOCKS + POSE_POINT_STRIDE + 30), 0);
}

TEST(RenderPose, BounceAndLean) {
  PoseCase c;
  c.kart.depth_stat = 0;  // g = 128
  set32(c.kart, KART_BOUNCE_POS, 0x4000);
  set16(c.kart, KART_SWAY_SHOW + 2, 8);  // a1 = 8 x 128 / 128
  kart_render_pose(c.kart, fx().exe, fx().tables, {0, 0, 0});
  // b = 0x4000 x 128 / 32768 = 64; offset = 64 x B(i,1) >> 7 with B = identity.
  EXPECT_EQ(rd16(c.record, POSE_BOUNCE_OFFSET), 0);
  EXPECT_EQ(rd16(c.record, POSE_BOUNCE_OFFSET + 2), 2048);
  EXPECT_EQ(rd16(c.record, POSE_BOUNCE_OFFSET + 4), 0);
  EXPECT_EQ(c.kart.matrix2, two_angle_matrix(fx().tables.sin, 8, 0));
  // The ground block ignores the bounce, the full block takes it.
  EXPECT_EQ(rd32(c.record, POSE_POINT_BLOCKS + 8), 2000);
  EXPECT_EQ(rd32(c.record, POSE_POINT_BLOCKS + POSE_POINT_STRIDE + 8), 2000 + 2048 + 64);
}

TEST(RenderPose, FaultsEndTheTick) {
  struct Case {
    const char* name;
    std::function<void(PoseCase&)> spoil;
    std::string text;
  };
  // Seven wheels run past the six wheel slots, so the seventh has index 6. With bit 22 set the
  // script turn reaches the 5120-entry table without wrapping, and -1 is used as it stands. Sixty
  // emitters run off the record, to byte 1291 of 1284.
  const Case cases[] = {
      {"seven wheels", [](PoseCase& c) { c.kart.wheel_count = 7; },
       "index out of bounds: the len is 6 but the index is 6"},
      {"negative body turn",
       [](PoseCase& c) {
         set32(c.kart, KART_STATE_FLAGS, 1 << 22);
         set16(c.kart, KART_SCRIPT_TURN, -1);
       },
       "index out of bounds: the len is 5120 but the index is -1"},
      {"emitters past the record", [](PoseCase& c) { c.record[POSE_EMITTER_COUNT] = 60; },
       "index out of bounds: the len is 1284 but the index is 1291"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PoseCase c;
    k.spoil(c);
    try {
      kart_render_pose(c.kart, fx().exe, fx().tables, {0, 0, 0});
      // Without this, a pose that returned normally would skip the catch block and the case would
      // pass unseen.
      ADD_FAILURE() << "no fault";
    } catch (const base::TickFault& f) {
      EXPECT_EQ(f.text, k.text);
    }
  }
}

TEST(LookTarget, WhoLooksWhere) {
  const std::vector<Point3> watch{{64, 0, 0}, {0, 0, 64}, {6400, 0, 0}};
  struct Case {
    const char* name;
    std::function<void(KartState&, LookScene&)> set;
    std::int32_t dist;
    Point3 point;
  };
  // Start value of the look distance. It has to exceed 4, the distance of the nearest watch point,
  // or the first case could not replace it; finding it again together with the -1 point shows that
  // the call changed neither.
  constexpr std::int32_t KEEP = 999;
  // Script and aim points are divided by 32, rounding down: 320 gives 10, 1024 gives 32 and -33
  // gives -2, not -1. The distances fit a square over 1024: 64 away gives 4, 32 away gives 1. A
  // watch point must be strictly nearer than the stored distance, so a tie at 4 keeps the old
  // point.
  const Case cases[] = {
      {"nearest watch point, the first of equals", [](KartState&, LookScene&) {}, 4, {64, 0, 0}},
      {"equal to look_dist does not replace",
       [](KartState& k, LookScene&) { set32(k, KART_LOOK_DIST, 4); },
       4,
       {-1, -1, -1}},
      {"computer kart",
       [](KartState& k, LookScene&) { kart_set_u8(k, KART_INDEX, 1); },
       KEEP,
       {-1, -1, -1}},
      {"before the race clock",
       [](KartState&, LookScene& s) { s.race_clock = 0; },
       KEEP,
       {-1, -1, -1}},
      {"not idle",
       [](KartState& k, LookScene&) { kart_set_u8(k, KART_IDLE_POSE, 0); },
       KEEP,
       {-1, -1, -1}},
      {"special move",
       [](KartState& k, LookScene&) { kart_set_u8(k, KART_SPECIAL, 1); },
       KEEP,
       {-1, -1, -1}},
      {"scripted look",
       [](KartState& k, LookScene& s) {
         s.race_clock = 0;
         set32(k, KART_STATE_FLAGS, 1 << 17);
         set32(k, KART_SCRIPT_POINT, 320);
         set32(k, KART_SCRIPT_POINT + 8, -33);
       },
       0,
       {10, 0, -2}},
      {"aim point nearer",
       [](KartState&, LookScene& s) {
         s.course_flags = 0x40;
         s.aim_point = {1024, 0, 0};
       },
       1,
       {32, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KartState k;
    kart_set_u8(k, KART_IDLE_POSE, 1);
    set32(k, KART_LOOK_DIST, KEEP);
    for (std::uint32_t i = 0; i < 3; ++i) set32(k, KART_LOOK_POINT + 4 * i, -1);
    // A scene in which the search runs; the case then changes what it is about. c.set comes after
    // the defaults, since one case overwrites the look distance set just above.
    LookScene s{1, 1, 0, {}, watch};
    c.set(k, s);
    kart_look_target(k, s);
    EXPECT_EQ(kart_i32(k, KART_LOOK_DIST), c.dist);
    for (std::uint32_t i = 0; i < 3; ++i)
      EXPECT_EQ(kart_i32(k, KART_LOOK_POINT + 4 * i), c.point[i]);
  }
}

}  // namespace
}  // namespace render_test
}  // namespace gw::sim
