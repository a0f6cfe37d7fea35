// libs/sim/tests/camera_test.cpp: the camera record, the kart view and the camera's table
// routines.
#include "sim/camera.hpp"

#include <gtest/gtest.h>

#include "base/fault.hpp"
#include "sim/tests/actor_world.hpp"
#include "testkit/bytes.hpp"
#include "testkit/kart_record.hpp"

namespace gw::sim {
namespace camera_test {
namespace {

// The world is a function-local static, so it is built on the first call and the returned
// reference stays good for the rest of the run.
const TrigTables& tables() {
  static const CourseWorld w = actors_test::actor_world();
  return w.tables;
}

// Runs f and hands back the text of the tick fault it raises, so that a test can compare the
// wording. Another kind of exception passes through and fails the test, and a run without a fault
// gives a marker that matches none of the expected texts.
std::string fault_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const base::TickFault& e) {
    return e.text;
  }
  return "(no fault)";
}

// Byte i holds (7i + 3) mod 256. Since 7 is odd, no value repeats within 256 bytes, so a field
// read from or written to the wrong offset shows up. Byte 0x40, for example, holds 451 - 256 =
// 195.
testkit::Bytes sample_record() {
  testkit::Bytes b(CAMERA_SIZE);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return b;
}

TEST(CameraRecord, LoadsEveryFieldFromItsOffset) {
  testkit::Bytes b(CAMERA_SIZE, 0);
  // The nine matrix entries are 16-bit values packed from offset 0. Entry i is -100i, so entry 8,
  // at offset 16, must read back as -800 with its sign kept.
  for (std::uint16_t i = 0; i < 9; ++i)
    testkit::put_le16(b, 2 * i, static_cast<std::uint16_t>(-100 * i));
  testkit::put_le32(b, 0x14, 11);
  testkit::put_le32(b, 0x18, static_cast<std::uint32_t>(-12));
  testkit::put_le32(b, 0x1C, 13);
  testkit::put_le16(b, 0x20, 0xFFFF);
  testkit::put_le16(b, 0x24, 4096);
  testkit::put_le32(b, 0x28, 100000);
  // The middle eye word at 0x2C stays zero. An eye read with the wrong stride would therefore miss
  // the expected {100000, 0, -7}.
  testkit::put_le32(b, 0x30, static_cast<std::uint32_t>(-7));
  testkit::put_le32(b, 0x34, 3125);
  testkit::put_le32(b, 0x40, 0xDEADBEEF);  // unused bytes reach no field
  testkit::put_le32(b, 0x44, 0xCAFEF00D);
  testkit::put_le32(b, 0x48, static_cast<std::uint32_t>(-300));
  testkit::put_le32(b, 0x4C, 0x7FFF);
  testkit::put_le16(b, 0x50, 1024);
  // As a signed 16-bit value 0xF800 is 63488 - 65536 = -2048, which checks that the angle is
  // sign-extended.
  testkit::put_le16(b, 0x52, 0xF800);
  testkit::put_le16(b, 0x54, 5);
  testkit::put_le16(b, 0x58, 0xFFF);
  testkit::put_le16(b, 0x5C, 32);
  testkit::put_le16(b, 0x5E, 96);
  testkit::put_le16(b, 0x60, 1024);
  testkit::put_le16(b, 0x64, 12);
  testkit::put_le16(b, 0x66, 0xFFFF);
  testkit::put_le16(b, 0x68, 600);
  b[0x6B] = 1;
  b[0x6C] = 0;
  b[0x6E] = 1;
  const RaceCamera c = camera_from_record(b);
  EXPECT_EQ(c.matrix[8], -800);
  EXPECT_EQ(c.translation, (Point3{11, -12, 13}));
  EXPECT_EQ(c.forward, (std::array<std::int16_t, 3>{-1, 0, 4096}));
  EXPECT_EQ(c.eye, (Point3{100000, 0, -7}));
  EXPECT_EQ(c.eye_coarse, (Point3{3125, 0, 0}));
  EXPECT_EQ(c.sway, -300);
  EXPECT_EQ(c.orbit, 0x7FFF);
  EXPECT_EQ(c.pitch, 1024);
  EXPECT_EQ(c.yaw, -2048);
  EXPECT_EQ(c.roll, 5);
  EXPECT_EQ(c.swing, 0xFFF);
  EXPECT_EQ(c.rate_x, 32);
  EXPECT_EQ(c.rate_y, 96);
  EXPECT_EQ(c.rate_z, 1024);
  EXPECT_EQ(c.mode, 12);
  EXPECT_EQ(c.sub_state, -1);
  EXPECT_EQ(c.timer, 600);
  EXPECT_EQ(c.turn_a, 1);
  EXPECT_EQ(c.turn_b, 0);
  EXPECT_EQ(c.cut, 1);
  // The record copy must match the whole input, including the eight bytes from 0x40 that no field
  // takes. Without them a write-back could not restore those bytes.
  EXPECT_TRUE(std::equal(c.record.begin(), c.record.end(), b.begin()));
}

TEST(CameraRecord, RoundTripsThroughTheGameLayout) {
  const testkit::Bytes b = sample_record();
  const RaceCamera c = camera_from_record(b);
  const auto out = camera_to_record(c);
  // In this pattern a byte is zero at index 219 and nowhere before it, so a byte that the writer
  // left cleared would differ from its source.
  EXPECT_TRUE(std::equal(out.begin(), out.end(), b.begin()));
  EXPECT_EQ(camera_from_record(out), c);
}

TEST(CameraRecord, WritesMovedFieldsBackAndKeepsTheRest) {
  RaceCamera c = camera_from_record(sample_record());
  // The edits cover three widths: 32-bit eye words, 16-bit mode and roll, and the one-byte cut.
  // The sample's cut byte at 0x6E starts as 5, so writing 0 is a real change.
  c.eye = {1, -2, 3};
  c.mode = 9;
  c.roll = -1;
  c.cut = 0;
  const auto out = camera_to_record(c);
  const RaceCamera back = camera_from_record(out);
  EXPECT_EQ(back.eye, (Point3{1, -2, 3}));
  EXPECT_EQ(back.mode, 9);
  EXPECT_EQ(back.roll, -1);
  EXPECT_EQ(back.cut, 0);
  const testkit::Bytes orig = sample_record();
  // These offsets belong to no field, so their values can come back only from the kept record. The
  // same goes for 0x6F, the byte right after cut.
  for (std::size_t i = 0x40; i < 0x48; ++i) EXPECT_EQ(out[i], orig[i]) << i;
  EXPECT_EQ(out[0x6F], orig[0x6F]);
}

TEST(CameraRecord, ExactlyTheRecordSizeIsAcceptedAndShorterStops) {
  testkit::Bytes b(CAMERA_SIZE + 5, 1);
  EXPECT_NO_THROW(camera_from_record(std::span<const std::uint8_t>(b).first(CAMERA_SIZE)));
  EXPECT_NO_THROW(camera_from_record(b));
  // One byte less than the highest offset the tests use, 0x6F, needs. The fault text is compared
  // word for word, so rewording the assertion breaks this test.
  EXPECT_EQ(fault_text([&] { camera_from_record(std::span<const std::uint8_t>(b).first(111)); }),
            "assertion failed: b.len() >= CAMERA_SIZE");
}

TEST(CameraFollow, CopiesTheKartFieldsAndTheBaseBlock) {
  testkit::Bytes r(testkit::KART_RECORD_SIZE, 0);
  testkit::put_le32(r, 0, 1000);
  testkit::put_le32(r, 4, static_cast<std::uint32_t>(-2000));
  testkit::put_le32(r, 8, 3000);
  testkit::put_le16(r, 386, 1);
  // The anchor is four signed 16-bit values from offset 386, so its last entry lies at 392 and
  // 0xFFFC reads as -4. The two between them stay zero.
  testkit::put_le16(r, 392, 0xFFFC);
  testkit::put_le32(r, 916, 0x80000010);
  testkit::put_le32(r, 908, 181);
  testkit::put_le16(r, 1080, 40);
  testkit::put_le16(r, 1082, 0xFFF6);
  testkit::put_le16(r, 396, 4096);
  // Matrix entry 8 lies 16 bytes after entry 0: 396 + 16 = 412.
  testkit::put_le16(r, 412, 4096);
  testkit::put_le16(r, 1136, 0xFFFF);
  testkit::put_le16(r, 1088, 1000);
  testkit::put_le16(r, 1176, 3);
  testkit::put_le16(r, 1178, 0x8001);
  testkit::put_le16(r, 1168, 7);
  r[1223] = 2;
  r[1238] = 1;
  r[1278] = 31;
  r[1215] = 3;
  r[1247] = 1;
  r[1272] = 0xFF;
  KartTrail trail{};
  // The trail is not part of the kart record. It comes in as its own argument, with the valid
  // count beside it, and both must reach the view unchanged.
  trail[0] = {1, 2, 3, 16};
  const KartView v = camera_follow(r, 1, trail);
  EXPECT_EQ(v.trail_valid, 1u);
  EXPECT_EQ(v.trail[0], (TrailPoint{1, 2, 3, 16}));
  EXPECT_EQ(v.position, (Point3{1000, -2000, 3000}));
  EXPECT_EQ(v.anchor, (std::array<std::int16_t, 4>{1, 0, 0, -4}));
  EXPECT_EQ(v.bank_word, 0x80000010u);
  EXPECT_EQ(v.finish_vblanks, 181);
  EXPECT_EQ(v.span, (std::array<std::int16_t, 2>{40, -10}));
  EXPECT_EQ(v.matrix[0], 4096);
  EXPECT_EQ(v.matrix[8], 4096);
  EXPECT_EQ(v.tilt, -1);
  EXPECT_EQ(v.damage_total, 1000);
  EXPECT_EQ(v.track_path, 3);
  // The node keeps its top bit as an unsigned value, while tilt, from a word of the same width, is
  // signed and turns 0xFFFF into -1.
  EXPECT_EQ(v.track_node, 0x8001);
  EXPECT_EQ(v.section, 7);
  EXPECT_EQ(v.finished, 2);
  EXPECT_EQ(v.bank_flag, 1);
  EXPECT_EQ(v.watch, 31);
  EXPECT_EQ(v.laps_done, 3);
  EXPECT_EQ(v.path_flag, 1);
  EXPECT_EQ(v.zone_index, 0xFF);
}

TEST(CameraFollow, NeedsTheRecordUpToTheWatchByte) {
  const testkit::Bytes r(CAMERA_FOLLOW_RECORD_MIN, 0);
  EXPECT_NO_THROW(camera_follow(r, 0, KartTrail{}));
  // A span of 1278 bytes ends at index 1277, so the reads below the watch byte succeed and the one
  // at 1278 stops the call.
  EXPECT_EQ(fault_text([&] {
              camera_follow(std::span<const std::uint8_t>(r).first(1278), 0, KartTrail{});
            }),
            "index out of bounds: the len is 1278 but the index is 1278");
}

// The second argument is the chunk size. The first two bytes of a chunk form a little-endian value
// and the rest are skipped: with size 3, {04, 05, 06} gives 0x0504. A tail shorter than a chunk is
// dropped, like the 0x09 here. Size 0 divides by zero, and size 1 has no second byte to read.
TEST(TrigReadRun, ReadsOneValuePerWholeChunk) {
  const testkit::Bytes five = {0x01, 0x02, 0xFF, 0xFF, 0x09};
  EXPECT_EQ(trig_read_i16_run(five, 2), (std::vector<std::int16_t>{0x0201, -1}));
  const testkit::Bytes six = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
  EXPECT_EQ(trig_read_i16_run(six, 3), (std::vector<std::int16_t>{0x0201, 0x0504}));
  EXPECT_EQ(fault_text([&] { trig_read_i16_run(six, 0); }),
            "division by zero (the game would trap: break 0x1c00)");
  EXPECT_EQ(fault_text([&] { trig_read_i16_run(six, 1); }),
            "index out of bounds: the len is 1 but the index is 1");
}

TEST(CameraSqrt, FollowsTheTableWithinItsPrecision) {
  const auto& t = tables();
  EXPECT_EQ(camera_sqrt(t, 0), 0);
  for (const std::int32_t v : {1, 4, 100, 255, 256, 1 << 20, 1048576 * 4, 0x7FFFFFFF}) {
    SCOPED_TRACE(v);
    const double want = std::sqrt(static_cast<double>(v));
    // The allowed error grows with the root, plus one for rounding: 1.25 at a root of 16, and 33
    // at a root of 2048.
    EXPECT_NEAR(camera_sqrt(t, v), want, want / 64 + 1);
  }
  // A sum that ran into the sign bit is taken as unsigned.
  EXPECT_EQ(camera_sqrt(t, static_cast<std::int32_t>(0x80000000u)), 46340);
  // Read as unsigned, -1 is 4294967295, whose root is just under 65536, so the result is 65535
  // exactly, without a tolerance.
  EXPECT_EQ(camera_sqrt(t, -1), 65535);
}

TEST(CameraRatan2, QuadrantsAndStops) {
  const auto& t = tables();
  struct Case {
    std::int32_t y, x, want;
  };
  // Angles run 4096 to the turn and y comes first, so equal positive coordinates give 512. The
  // negative x axis gives +2048, not -2048. The last two rows pair 4194304 with 1 and must land on
  // an axis.
  const Case cases[] = {{0, 0, 0},          {0, 100, 0},     {100, 100, 512},   {100, 0, 1024},
                        {100, -100, 1536},  {0, -100, 2048}, {-100, 100, -512}, {-100, -100, -1536},
                        {1 << 22, 1, 1024}, {1, 1 << 22, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.y << ", " << c.x);
    EXPECT_EQ(camera_ratan2(t, c.y, c.x), c.want);
  }
  // A zero x is no fault by itself, as {100, 0} gives 1024 above. INT32_MIN is the special case,
  // having no positive counterpart in 32 bits.
  EXPECT_EQ(fault_text([&] { camera_ratan2(t, INT32_MIN, 0); }), "camera: division by zero");
}

// Matrices are listed row by row with 4096 as one, and the angles are passed as pitch, yaw, roll.
// Turning one angle at a time by 1024, a quarter turn, pins down the signs of that axis before
// they mix in a product.
TEST(CameraRotMatrix, IdentityAndQuarterTurns) {
  const auto& t = tables();
  EXPECT_EQ(camera_rot_matrix(t, 0, 0, 0),
            (std::array<std::int16_t, 9>{4096, 0, 0, 0, 4096, 0, 0, 0, 4096}));
  // A quarter turn of pitch alone: Rx(1024).
  EXPECT_EQ(camera_rot_matrix(t, 1024, 0, 0),
            (std::array<std::int16_t, 9>{4096, 0, 0, 0, 0, -4096, 0, 4096, 0}));
  // Yaw alone: Ry.
  EXPECT_EQ(camera_rot_matrix(t, 0, 1024, 0),
            (std::array<std::int16_t, 9>{0, 0, 4096, 0, 4096, 0, -4096, 0, 0}));
  // Roll alone: Rz.
  EXPECT_EQ(camera_rot_matrix(t, 0, 0, 1024),
            (std::array<std::int16_t, 9>{0, -4096, 0, 4096, 0, 0, 0, 0, 4096}));
}

}  // namespace
}  // namespace camera_test
}  // namespace gw::sim
