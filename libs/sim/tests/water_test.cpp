// libs/sim/tests/water_test.cpp: the water record, its phases and eased values, and the targets
// drawn from the executable's byte stream.
#include "sim/water.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "base/fault.hpp"
#include "testkit/bytes.hpp"
#include "testkit/exe.hpp"

namespace gw::sim {
namespace water_test {
namespace {

// The record the title comparison loads.
testkit::Bytes title_record() {
  // Fourteen 16-bit values, low byte first, 28 bytes in all: six phases, then four pairs of value
  // and target.
  testkit::Bytes b;
  for (const std::int16_t v :
       {2048, 0, 0, 1408, 1728, 3200, -332, -44, 168, -488, 4, -44, 60, -332}) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8));
  }
  return b;
}

struct Fixture {
  ExeText exe;
  TrigTables tables;
  std::uint32_t table = 0;  // address of the bytes handed to fixture()
};

// Places the given bytes in the executable and remembers their address, which the tests use as the
// starting cursor. An empty list suits tests in which no target is drawn.
Fixture fixture(std::vector<std::uint8_t> bytes) {
  testkit::ExeBuilder b;
  b.standard_tables();
  Fixture f;
  f.table = b.alloc(static_cast<std::uint32_t>(bytes.size()));
  b.put_bytes(f.table, bytes);
  f.exe = exe_text_from_psx(b.build()).value();
  f.tables = world_tables(f.exe);
  return f;
}

TEST(WaterState, ReadsTheGameLayout) {
  const WaterState w = water_state(title_record());
  WaterState want;
  want.phase_0 = 2048;
  want.phase_1 = 0;
  want.phase_fixed = 0;
  want.phase_2 = 1408;
  want.phase_3 = 1728;
  want.phase_4 = 3200;
  want.value_0 = -332;
  want.target_0 = -44;
  want.value_1 = 168;
  want.target_1 = -488;
  want.value_2 = 4;
  want.target_2 = -44;
  want.value_3 = 60;
  want.target_3 = -332;
  EXPECT_EQ(w, want);

  testkit::Bytes short_record = title_record();
  // Cuts the high byte of the last value, target_3. The reader must stop at index 27 rather than
  // return a half-read record.
  short_record.pop_back();
  try {
    water_state(short_record);
    FAIL() << "no fault";
  } catch (const base::TickFault& f) {
    EXPECT_EQ(f.text, "index out of bounds: the len is 27 but the index is 27");
  }
}

TEST(CameraOscillate, AdvancesPhasesAndEasesValues) {
  const Fixture f = fixture({});
  WaterState w = water_state(title_record());
  std::uint32_t cursor = f.table;
  // Two VBlanks, so each phase moves by twice its own rate: 32, 64, 38, 67 and 34 for phases 0 to
  // 4. phase_fixed stays put.
  const WaterVectors v = camera_oscillate(w, f.tables, 2, cursor, f.exe);
  EXPECT_EQ(w.phase_0, 2048 + 64);
  EXPECT_EQ(w.phase_1, 128);
  EXPECT_EQ(w.phase_fixed, 0);
  EXPECT_EQ(w.phase_2, 1408 + 76);
  EXPECT_EQ(w.phase_3, 1728 + 134);
  EXPECT_EQ(w.phase_4, 3200 + 68);
  // Values 2 and 3 move 16 a VBlank, 0 and 1 move 32; none reaches its target.
  EXPECT_EQ(w.value_2, 4 - 32);
  EXPECT_EQ(w.value_3, 60 - 32);
  EXPECT_EQ(w.value_0, -332 + 64);
  EXPECT_EQ(w.value_1, 168 - 64);
  // A byte is drawn only when a value sits on its target. The closest here is value 2, which
  // covers 32 of the 48 down to -44, so the cursor stays.
  EXPECT_EQ(cursor, f.table);
  EXPECT_EQ(v.first, trig_angles_vector(f.tables.sin, 4 - 32, 60 - 32, 6));
  EXPECT_EQ(v.second, trig_angles_vector(f.tables.sin, -332 + 64, 168 - 64, 5));
}

TEST(CameraOscillate, PhasesWrapAt4096) {
  const Fixture f = fixture({});
  WaterState w;
  w.phase_0 = 4090;
  w.phase_4 = 4095;
  w.value_0 = w.value_1 = w.value_2 = w.value_3 = 1000;  // far off target: no draws
  std::uint32_t cursor = f.table;
  camera_oscillate(w, f.tables, 1, cursor, f.exe);
  // 4090 + 32 = 4122, less 4096 is 26. Phase 4 likewise goes from 4095 + 34 to 33.
  EXPECT_EQ(w.phase_0, 26);
  EXPECT_EQ(w.phase_4, 33);
}

TEST(CameraOscillate, ValuesOnTargetDrawNewTargetsInOrder) {
  // With 0 VBlanks nothing moves, but every value on its target draws: 2, 3, then 0, 1.
  const Fixture f = fixture({0xFE, 0x03, 0x80, 0x7F});
  WaterState w;
  w.phase_1 = 77;
  std::uint32_t cursor = f.table;
  camera_oscillate(w, f.tables, 0, cursor, f.exe);
  EXPECT_EQ(w.phase_1, 77);
  EXPECT_EQ(w.value_2, 0);
  // Each byte is taken as signed and multiplied by 4: FE is -2 and gives -8, and 80 is -128 and
  // gives -512. Only the target changes; the value stays until a later step.
  EXPECT_EQ(w.target_2, -8);
  EXPECT_EQ(w.target_3, 12);
  EXPECT_EQ(w.target_0, -512);
  EXPECT_EQ(w.target_1, 508);
  EXPECT_EQ(cursor, f.table + 4);
}

TEST(CameraOscillate, LandingOnTheTargetDrawsTheNextOne) {
  const Fixture f = fixture({0x05});
  WaterState w;
  w.value_3 = 90;
  w.target_3 = 100;  // 10 below, step 16
  w.value_2 = 200;
  w.target_2 = 0;
  w.value_0 = w.value_1 = 1000;
  std::uint32_t cursor = f.table;
  camera_oscillate(w, f.tables, 1, cursor, f.exe);
  // The step of 16 would overshoot the 10 left, so the value stops on the target. It then draws
  // within the same call: 5 * 4 = 20, without moving towards it yet.
  EXPECT_EQ(w.value_3, 100);
  EXPECT_EQ(w.target_3, 20);
  EXPECT_EQ(w.value_2, 184);
  EXPECT_EQ(w.value_0, 968);
  EXPECT_EQ(cursor, f.table + 1);
}

TEST(CameraOscillate, ReadingOutsideTheTextStopsTheTick) {
  const Fixture f = fixture({});
  // Every value and target starts at 0, so value 2 is already on its target and draws at once.
  // That draw is what makes the call read at the bad cursor.
  WaterState w;
  std::uint32_t cursor = 0x7FFFFFFF;
  try {
    camera_oscillate(w, f.tables, 1, cursor, f.exe);
    FAIL() << "no fault";
  } catch (const base::TickFault& e) {
    EXPECT_EQ(e.text, "address 7FFFFFFF outside ZQVX_518.26 text");
  }
}

}  // namespace
}  // namespace water_test
}  // namespace gw::sim
