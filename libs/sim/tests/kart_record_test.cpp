// Tests of the kart record and its named fields: a state from record bytes, the pose transplant
// and field access by offset.
#include "testkit/kart_record.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/fault.hpp"
#include "sim/camera.hpp"
#include "sim/kart.hpp"
#include "sim/session.hpp"

namespace gw::sim {
namespace kart_record_test {
namespace {

using testkit::Bytes;

// Turns a thrown TickFault into its text so that tests can compare faults as plain strings. A call
// that returns normally gives "no fault", and any exception of another type passes through and
// fails the test.
std::string fault_text(auto&& fn) {
  try {
    fn();
  } catch (const base::TickFault& f) {
    return f.text;
  }
  return "no fault";
}

// The comparison runs over the state's own bytes, so all RECORD_SIZE of them must match. Twenty
// seeds make it unlikely that a dropped byte happens to equal the one expected.
TEST(KartRecord, StateHoldsEveryRecordByte) {
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    const Bytes original = testkit::random_kart_record(seed);
    const KartState s = kart_from_record(original);
    EXPECT_TRUE(std::equal(s.bytes.begin(), s.bytes.end(), original.begin()));
  }
}

// The record is filled with random bytes, so a value here that was taken from the record would
// hardly come out clear.
TEST(KartRecord, FreshStateHasNoCarryTrailOrLatch) {
  const KartState s = kart_from_record(testkit::random_kart_record(7));
  EXPECT_FALSE(s.carry_valid);
  EXPECT_EQ(s.trail, KartTrail{});
  EXPECT_EQ(s.latched, 0);
}

// The inputs are chosen to show a lost width or sign: 1 << 30 does not fit in 16 bits, and the
// heading -2048 is 0xF800 as a 16-bit word, so it is cast back to signed before the comparison.
TEST(KartRecord, TypedFieldsKeepWidthAndSign) {
  const Bytes r =
      testkit::posed_kart_record({-5, 1 << 30, 7}, -2048, {4096, 0, -1, 0, 4096, 0, 1, 0, -4096});
  const KartState s = kart_from_record(r);
  EXPECT_EQ(s.pos, (std::array<std::int32_t, 3>{-5, 1 << 30, 7}));
  EXPECT_EQ(static_cast<std::int16_t>(s.heading), -2048);
  EXPECT_EQ(s.matrix, (std::array<std::int16_t, 9>{4096, 0, -1, 0, 4096, 0, 1, 0, -4096}));
}

// The boundary is exactly 1284 bytes: that length loads, one byte less raises the assertion fault,
// and anything past the end of a longer buffer is ignored.
TEST(KartRecord, LengthRule) {
  const std::string assertion = "assertion failed: r.len() >= RECORD_SIZE";
  const Bytes exact = testkit::random_kart_record(4, 1284);
  EXPECT_EQ(fault_text([&] { kart_from_record(exact); }), "no fault");
  const Bytes shorter = testkit::random_kart_record(4, 1283);
  EXPECT_EQ(fault_text([&] { kart_from_record(shorter); }), assertion);
  // A longer buffer gives its first 1284 bytes.
  const Bytes longer = testkit::random_kart_record(5, 1300);
  EXPECT_TRUE(
      std::equal(longer.begin(), longer.begin() + 1284, kart_from_record(longer).bytes.begin()));
}

TEST(KartRecord, ClearFrameZeroesTheTrail) {
  KartTrail trail;
  // Every member of every point starts non-zero, so a member left uncleared would make the trail
  // differ from a default one.
  for (TrailPoint& p : trail) p = {1, -2, 3, 2};
  kart_clear_frame(trail);
  EXPECT_EQ(trail, KartTrail{});
}

// Three seeds keep the sources apart: 11 is the player before the call, 12 the pose being applied
// and 13 the neighbouring kart, which must come through unchanged.
TEST(KartRecord, PutPoseTouchesOnlyThePlayersPoseBytes) {
  const Bytes before = testkit::random_kart_record(11);
  SimSession session;
  session.karts = {kart_from_record(before), kart_from_record(testkit::random_kart_record(13))};
  const KartState other = session.karts[1];
  const KartState pose = kart_from_record(testkit::random_kart_record(12));
  session_set_kart_pose(session, pose);
  EXPECT_EQ(session.karts[1], other);
  const KartState& player = session.player();
  const Bytes pose_bytes = testkit::random_kart_record(12);
  for (std::size_t o = 0; o < RECORD_SIZE; ++o) {
    // Two ranges take the new pose. Bytes 0 to 17 hold the three 32-bit positions at 0, 4 and 8
    // and the heading at 14; bytes 744 to 767 are six more 32-bit words. Every other byte must
    // keep its old value.
    const bool moved = o <= 17 || (o >= 744 && o <= 767);
    ASSERT_EQ(player.bytes[o], moved ? pose_bytes[o] : before[o]) << "record byte " << o;
  }
  EXPECT_EQ(player.pos, pose.pos);
  EXPECT_EQ(kart_i32(player, 756), kart_i32(pose, 756));
  // Offset 768 is the first byte past the second range, so this word must still come from the
  // record the player had before.
  EXPECT_EQ(kart_i32(player, 768), kart_i32(kart_from_record(before), 768));
}

TEST(KartRecord, PathPair) {
  Bytes r(RECORD_SIZE, 0);
  testkit::put_le16(r, 1184, 0xABCD);
  testkit::put_le16(r, 1186, 300);
  KartState s = kart_from_record(r);
  EXPECT_EQ(s.path_pair, (std::array<std::uint16_t, 2>{0xABCD, 300}));
  // Writing through the name and reading by offset shows that both reach the same storage: element
  // 1 of the pair is the word at 1184 + 2.
  s.path_pair[1] = 0x1234;
  EXPECT_EQ(kart_u16(s, 1186), 0x1234);
}

// Every offset inside the record reads what the record holds there; past its end is a fault.
TEST(KartFieldAccess, AgreesWithTheRecordEverywhere) {
  const Bytes r = testkit::random_kart_record(21);
  const KartState s = kart_from_record(r);
  for (std::uint32_t o = 0; o < RECORD_SIZE; ++o) {
    for (const std::uint32_t width : {1u, 2u, 4u}) {
      // Widths that would run past the end are left to the fault checks below. At offset 1282 the
      // byte and the word are read but not the long.
      if (o + width > RECORD_SIZE) continue;
      std::uint32_t expect = 0;
      // Builds the expected value from raw bytes with the lowest byte first, so 0x34 followed by
      // 0x12 gives 0x1234. Odd offsets are included, so the accessors may not rely on alignment.
      for (std::uint32_t i = 0; i < width; ++i) expect |= std::uint32_t{r[o + i]} << (8 * i);
      const std::uint32_t got = width == 1   ? kart_u8(s, o)
                                : width == 2 ? kart_u16(s, o)
                                             : kart_u32(s, o);
      ASSERT_EQ(got, expect) << "offset " << o << " width " << width;
    }
  }
  // The whole width has to fit, not just the first byte: a word at 1283 would need byte 1284, and
  // a long at 1281 would need the same one.
  EXPECT_EQ(fault_text([&] { kart_u16(s, 1283); }),
            "kart state has no 16-bit field at record 1283");
  EXPECT_EQ(fault_text([&] { kart_u32(s, 1281); }),
            "kart state has no 32-bit field at record 1281");
  EXPECT_EQ(fault_text([&] { kart_u8(s, 1284); }), "kart state has no 8-bit field at record 1284");
}

// Writes go in by offset and are read back by offset, by field name and as raw bytes, so the three
// views of a kart have to agree.
TEST(KartFieldAccess, WritesReachTheRecord) {
  KartState s = kart_from_record(testkit::random_kart_record(22));
  kart_set_u32(s, 744, 0xDEADBEEF);      // opaque block, long
  kart_set_u16(s, 1176, 0xFFFF);         // opaque block, word
  kart_set_u8(s, 1223, 1);               // opaque block, byte
  kart_set_u32(s, 4, 0x80000000u);       // position y
  kart_set_u16(s, 14, 0x0800);           // heading
  // The matrix starts at 396 with two bytes an entry, which puts entry 4 at 404; 0xF000 read as
  // signed is -4096.
  kart_set_u16(s, 396 + 8, 0xF000);      // matrix entry 4
  // Wheel records are 44 bytes long and start at 44, so record 5 begins at 264 and its angle lies
  // at 270.
  kart_set_u32(s, 44 + 44 * 5 + 6, 77);  // part 5 turn
  kart_set_u16(s, 374, 0x1234);          // reach, inside 371-385
  kart_set_u8(s, 368, 3);
  EXPECT_EQ(kart_i16(s, 1176), -1);
  EXPECT_EQ(kart_i32(s, 4), INT32_MIN);
  EXPECT_EQ(s.pos[1], INT32_MIN);
  EXPECT_EQ(s.heading, 0x0800);
  EXPECT_EQ(s.matrix[4], -4096);
  EXPECT_EQ(s.wheels[5].angle, 77);
  EXPECT_EQ(s.wheel_count, 3);
  EXPECT_EQ(kart_u32(s, 744), 0xDEADBEEFu);
  EXPECT_EQ(kart_i8(s, 1223), 1);
  EXPECT_EQ(s.bytes[374], 0x34);
  EXPECT_EQ(s.bytes[375], 0x12);
}

// The settled offsets: a field written by its name reaches the record where the readers of
// other modules read it by offset (the camera's kart view here).
TEST(KartRecordOffsets, NamedFieldsReachTheirReaders) {
  // The camera is handed only k.bytes, so a named field stored anywhere else would reach it as
  // something other than the value set here.
  KartState k;
  k.after_finish = 1234;
  k.stunt_gate = -3;
  k.look_mode = 0x7F;
  k.laps = 2;
  k.finished = 1;
  const KartView v = camera_follow(k.bytes, 0, KartTrail{});
  EXPECT_EQ(v.finish_vblanks, 1234);
  EXPECT_EQ(v.section, -3);
  EXPECT_EQ(v.watch, 0x7F);
  EXPECT_EQ(v.laps_done, 2);
  EXPECT_EQ(v.finished, 1);

  // Pins each name to both its offset and its size, so moving a field, renaming it or changing its
  // type fails the test.
  struct Case {
    const char* field;
    std::uint32_t offset;
    std::uint32_t size;
  };
  // Offsets changed or newly given to a name; the others keep theirs.
  const Case cases[] = {
      {"warp", 1254, 1},        {"stunt_zone", 1255, 1},     {"warp_free", 1203, 1},
      {"warp_time", 1205, 1},   {"depth_stat", 384, 2},      {"stats_index", 1201, 1},
      {"stunt_gate", 1168, 2},  {"prev_vel_y", 1098, 2},     {"bounce_pos", 840, 4},
      {"bounce_vel", 844, 4},   {"bounce_kick", 848, 4},     {"springs", 928, 56},
      {"sway_show", 1104, 4},   {"on_conveyor", 1270, 1},    {"conveyor_angle", 1142, 2},
      {"slide_yaw", 1140, 2},   {"control_lock", 1086, 2},   {"effect_time", 1128, 2},
      {"meter_gauge", 1150, 2}, {"scale_now", 1044, 12},     {"scale_from", 1056, 12},
      {"scale_to", 1068, 12},   {"race_time", 856, 4},       {"lap_times", 860, 40},
      {"best_lap", 900, 4},     {"progress", 904, 4},        {"after_finish", 908, 4},
      {"trail_on", 732, 4},     {"idle_timer", 1100, 2},     {"roulette_a", 1232, 2},
      {"roulette_b", 1234, 2},  {"roulette_timer", 1236, 2}, {"camera_pair", 1192, 2},
      {"wheels", 44, 264},      {"wheel_count", 368, 1},     {"path_pair", 1184, 4},
      {"damage_dealt", 1084, 2}, {"boost", 1094, 2},         {"turn_rate", 1096, 2},
      {"pad", 1102, 2},         {"steer", 1138, 2},          {"smoke", 1158, 2},
      {"path_angle", 1164, 2},  {"lap_banner_time", 1200, 1}, {"start_gap", 1208, 1},
      {"powerslide", 1209, 1},  {"line_side", 1216, 1},      {"line_armed", 1217, 1},
      {"catchup", 1219, 1},     {"boosting", 1220, 1},       {"skid", 1225, 1},
      {"shown_place", 1226, 1}, {"path_flag", 1227, 1},      {"l1_latch", 1228, 1},
      {"l2_latch", 1229, 1},    {"r1_latch", 1230, 1},       {"r2_latch", 1231, 1},
      {"start_held", 1240, 1},  {"start_button", 1242, 1},   {"slipping", 1249, 1},
      {"listener", 1266, 1},    {"kills", 1275, 1},          {"lap_banner", 1276, 1},
      {"look_active", 1277, 1}, {"wrong_way", 1283, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    // Without this flag a name missing from the field table would run no check at all and pass
    // unnoticed. The inner loop has no early exit, so a second entry of the same name is checked
    // as well.
    bool found = false;
    for (const KartField& f : kart_record_fields()) {
      if (f.name != c.field) continue;
      found = true;
      EXPECT_EQ(f.offset, c.offset);
      EXPECT_EQ(f.size, c.size);
    }
    EXPECT_TRUE(found);
  }
}

// What the kart keeps beside its record: values no record offset holds. Moving one into the
// record, or adding one here, changes this list (and the size check) on purpose.
TEST(KartSideFields, OnlyWhatTheRecordHasNoPlaceFor) {
  // None of these names may turn up in the record's field table; a field that moves into the
  // record has to leave this list.
  const char* const side[] = {
      "carry_valid",   "carry_vel",     "carry_frac",   "script_point", "script_turn",
      "float_level",   "anchor_prev",   "path_left",    "path_right",   "attitude_a",
      "attitude_b",    "ring_index",    "start_boost",  "rev",          "steer_prev",
      "lean_angle",    "wheels_down",   "terrain_bits", "contact",      "scale_step",
      "scale_steps",   "accel_time",    "coast_time",   "brake_time",   "air_hop",
      "boost_glow",    "hop_state",     "skid_sound_on", "script_path", "warp_kind",
      "repair_velocity", "view_toggle", "boost_flame",  "path_inside",  "place_flash",
      "splash_size",   "kart_word",     "splash_gate",  "splash_flag",
  };
  for (const char* name : side) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(std::ranges::none_of(kart_record_fields(),
                                     [&](const KartField& f) { return f.name == name; }));
  }
  // The loop above can only check names it already knows, so the size of the struct is what
  // reveals a field newly added to KartSide.
  EXPECT_EQ(sizeof(KartSide), 108u) << "a side field was added or removed: update the list";
}

}  // namespace
}  // namespace kart_record_test
}  // namespace gw::sim
