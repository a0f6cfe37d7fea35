// libs/sim/tests/tables_test.cpp: the executable's tables and the angle, distance and random
// stream routines that run on them, on synthetic executables from the test kit.
#include "sim/tables.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "base/fault.hpp"
#include "sim/fixed.hpp"
#include "testkit/bytes.hpp"
#include "testkit/exe.hpp"
#include "testkit/exe_tables.hpp"

namespace gw::sim {
namespace tables_test {
namespace {

using testkit::ExeBuilder;

// Runs f and returns the text of the TickFault it throws, or "no fault" when f returns normally,
// so a missing fault shows up as a failed text comparison. Other exception types pass through to
// the test.
template <typename F>
std::string fault_text(F&& f) {
  try {
    f();
  } catch (const base::TickFault& e) {
    return e.text;
  }
  return "no fault";
}

ExeText text_of(const ExeBuilder& b) { return exe_text_from_psx(b.build()).value(); }

// Built once, on first use, and shared by the tests. A test that needs a damaged file changes a
// copy.
const testkit::Bytes& standard_file() {
  static const testkit::Bytes file = [] {
    ExeBuilder b;
    b.standard_tables();
    return b.build();
  }();
  return file;
}

const ExeText& standard_exe() {
  static const ExeText exe = exe_text_from_psx(standard_file()).value();
  return exe;
}

const WorldTables& standard_tables() {
  static const WorldTables t = world_tables(standard_exe());
  return t;
}

// Evaluates f from first up to but not including end. The range matters for the square roots,
// whose table starts at value 64: formula(64, 256, ...) gives 192 entries, with entry 0 belonging
// to 64.
std::vector<std::int16_t> formula(std::uint32_t first, std::uint32_t end,
                                  std::int16_t (*f)(std::uint32_t)) {
  std::vector<std::int16_t> out;
  for (std::uint32_t i = first; i < end; ++i) out.push_back(f(i));
  return out;
}

TEST(TrigTablesFromExe, ReadsTheThreeTablesTheKitWrote) {
  const auto t = trig_tables_from_exe(standard_file());
  ASSERT_TRUE(t.has_value());
  // The 5120 entries are a full turn of 4096 plus a quarter turn of 1024, so a cosine can be read
  // 1024 entries further on without wrapping a second time.
  EXPECT_EQ(t->sin, formula(0, 5120, testkit::sine_entry));
  EXPECT_EQ(t->atan, formula(0, 1025, testkit::atan_entry));
  EXPECT_EQ(t->sqrt, formula(64, 256, testkit::sqrt_entry));
  EXPECT_EQ(t->sqrt[0], 4096);
  // The cast limits the comparison to the trigonometric part, since WorldTables holds further
  // tables that the file reader does not return.
  EXPECT_EQ(static_cast<const TrigTables&>(standard_tables()), *t);
}

TEST(TrigTablesFromExe, RefusesShortFilesBadMagicAndACosinePointerOutsideTheSineTable) {
  const testkit::Bytes& good = standard_file();
  // The cases below cut the file at lengths up to 0xA0724 and rewrite the four bytes at 0xA0720.
  // With a shorter file those accesses would run past its end.
  ASSERT_GE(good.size(), 0xA0724u);
  auto with_pointer = [&](std::uint32_t p) {
    testkit::Bytes f = good;
    testkit::put_le32(f, 0xA0720, p);
    return f;
  };
  struct Case {
    const char* name;
    testkit::Bytes file;
    bool ok;
  };
  testkit::Bytes bad_magic = good;
  bad_magic[3] = 'Y';
  // The accepted pointers run from the first sine entry, 0x800A88C0, to 0x800A90C1. That last one
  // is 0x801 bytes in, still within entry 1024, which leaves 5120 - 1024 = 4096 entries, a full
  // turn of cosines. 0x800A90C2 starts at entry 1025 and leaves one too few. The sine table alone
  // is refused because the pointer lies beyond it in the file.
  const Case cases[] = {
      {"seven bytes", testkit::Bytes(good.begin(), good.begin() + 7), false},
      {"bad magic", bad_magic, false},
      {"one byte short of the sine table", testkit::Bytes(good.begin(), good.begin() + 0x9B8BF),
       false},
      {"sine table only", testkit::Bytes(good.begin(), good.begin() + 0x9B8C0), false},
      {"pointer 0x800A90C2", with_pointer(0x800A90C2), false},
      {"pointer 0x800A88BF", with_pointer(0x800A88BF), false},
      {"pointer 0x800A88C0", with_pointer(0x800A88C0), true},
      {"pointer 0x800A90C1", with_pointer(0x800A90C1), true},
      {"exactly through the pointer", testkit::Bytes(good.begin(), good.begin() + 0xA0724), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trig_tables_from_exe(c.file).has_value(), c.ok);
  }
}

TEST(TrigLookups, MaskTheAngleAndFaultOutsideTheTable) {
  const TrigTables& t = standard_tables();
  EXPECT_EQ(trig_sin(t, 1024), 16384);
  EXPECT_EQ(trig_cos(t, 0), 16384);
  // Angles wrap in both directions: 4097 & 4095 is 1, and -1 & 4095 is 4095.
  EXPECT_EQ(trig_sin(t, 4096 + 1), t.sin[1]);
  EXPECT_EQ(trig_sin(t, -1), t.sin[4095]);
  // A cosine is the sine entry 1024 further on, so 3072 + 1024 reads entry 4096, in the extra
  // quarter turn.
  EXPECT_EQ(trig_cos(t, 3072), t.sin[4096]);
  // With 100 entries the masked angle alone would fit, but 5 + 1024 = 1029 does not.
  const TrigTables short_t{std::vector<std::int16_t>(100), {}, {}};
  EXPECT_EQ(fault_text([&] { trig_cos(short_t, 5); }),
            "index out of bounds: the len is 100 but the index is 1029");
}

TEST(FixedRatan2, EdgeCases) {
  const TrigTables& t = standard_tables();
  // The expected values use the table's own first entry instead of assuming 0. An angle on the y
  // axis is counted back from a quarter turn, 1024, and one with negative x from a half turn,
  // 2048; a negative y negates the result.
  const std::int32_t a0 = t.atan[0];
  EXPECT_EQ(fixed_ratan2(t, 0, 0), 0);
  EXPECT_EQ(fixed_ratan2(t, 0, 5), a0);
  EXPECT_EQ(fixed_ratan2(t, 5, 0), 1024 - a0);
  EXPECT_EQ(fixed_ratan2(t, 0, -5), 2048 - a0);
  EXPECT_EQ(fixed_ratan2(t, -5, 5), -fixed_ratan2(t, 5, 5));
  // |y| = |x| takes the second branch with v = 1024.
  EXPECT_EQ(fixed_ratan2(t, 7, 7), 1024 - t.atan[1024]);
  // All three rules combine: 1024 - atan[1024] from the second branch, taken from 2048 for the
  // negative x, then negated for the negative y.
  EXPECT_EQ(fixed_ratan2(t, -7, -7), -(2048 - (1024 - t.atan[1024])));
  // Large values divide by the other value >> 10 instead of shifting left.
  EXPECT_EQ(fixed_ratan2(t, 0x300000, 0x400000), t.atan[768]);
  // Both calls reach the same entry, 0x300000 / (0x400000 >> 10) = 3145728 / 4096 = 768. Here y is
  // the larger value, so the entry is taken from 1024.
  EXPECT_EQ(fixed_ratan2(t, 0x400000, 0x300000), 1024 - t.atan[768]);
}

TEST(FixedRatan2, TheGamesTrapsAndTableEndAreTickFaults) {
  const TrigTables& t = standard_tables();
  const std::int32_t min32 = std::numeric_limits<std::int32_t>::min();
  // |-2147483648| stays negative: y = min, x = 0 divides (y << 10) by x = 0.
  EXPECT_EQ(fault_text([&] { fixed_ratan2(t, min32, 0); }),
            "division by zero (the game would trap: break 0x1c00)");
  // |x| stays negative here as well, but the divisor is now y = 1, so nothing traps and the result
  // is a quarter turn.
  EXPECT_EQ(fixed_ratan2(t, 1, min32), 1024);
  // The quotient for (1, 2) is (1 << 10) / 2 = 512, far past an arctangent table cut to 10
  // entries.
  const TrigTables short_atan{t.sin, std::vector<std::int16_t>(10), t.sqrt};
  EXPECT_EQ(fault_text([&] { fixed_ratan2(short_atan, 1, 2); }),
            "index out of bounds: the len is 10 but the index is 512");
}

TEST(FixedRatan2, StaysWithinTwoStepsOfTheTrueAngle) {
  const TrigTables& t = standard_tables();
  std::uint32_t seed = 7;
  for (int i = 0; i < 2000; ++i) {
    seed = ps_rand_next(seed).seed;
    // seed >> 8 keeps 24 bits, 0 to 16777215, and subtracting 2^23 centres them on 0, so the
    // points can fall in all four quadrants. The fixed starting seed repeats the same points on
    // each run.
    const auto y = static_cast<std::int32_t>(seed >> 8) - (1 << 23);
    seed = ps_rand_next(seed).seed;
    const auto x = static_cast<std::int32_t>(seed >> 8) - (1 << 23);
    // Converts radians to the table's units, where pi is 2048 and a full turn is 4096. The
    // tolerance of 2 is about 0.18 degrees.
    const double want = std::atan2(double(y), double(x)) * 2048.0 / std::numbers::pi;
    SCOPED_TRACE(testing::Message() << "y " << y << " x " << x);
    EXPECT_NEAR(fixed_ratan2(t, y, x), want, 2.0);
  }
}

TEST(FixedDistance, NormalisesIntoTheSquareRootTable) {
  const WorldTables& t = standard_tables();
  struct Case {
    Point3 p, q;
    std::int32_t want;
  };
  // s is the sum of the squared differences, scaled by an even number of bits into the range 64 to
  // 255 that the table covers. For {3, 0, 4}, s = 25 has n = 26, becomes 25 << 2 = 100 and reads
  // entry 100 - 64 = 36; that entry is shifted left by 2, half of 30 - n, before the final shift
  // by 12.
  const Case cases[] = {
      {{5, 6, 7}, {5, 6, 7}, 0},
      {{0, 0, 0}, {1, 0, 0}, t.sqrt[0] >> 12},          // s = 1: n = 30, value 64
      {{0, 0, 0}, {0, 16, 0}, (t.sqrt[0] << 4) >> 12},  // s = 256: n = 22, value 64
      {{0, 0, 0}, {3, 0, 4}, 5},
      {{100, 200, 300}, {100, 200, 300 - 4096}, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.want);
    EXPECT_EQ(fixed_distance(t, c.p, c.q), c.want);
  }
  // 26000 lies close to the limit: 3 * 26000^2 = 2028000000 still fits in a signed 32-bit sum. The
  // next test covers sums that do not.
  for (std::int32_t d : {1000, 12345, 26000}) {
    SCOPED_TRACE(d);
    EXPECT_NEAR(fixed_distance(t, {0, 0, 0}, {d, d, d}), d * std::sqrt(3.0), d * 0.01);
  }
}

TEST(FixedDistance, AWrappedSumReadsTheEntriesBeforeTheTable) {
  WorldTables t = standard_tables();
  // A normalised value v reads entry v - 64, and a negative index continues into sqrt_before,
  // whose 192 entries end where the table begins. v = -128 gives -192, the first of them, where
  // the 7 is placed. v = -250 gives -314, which is -122 counted from the start of sqrt_before.
  t.sqrt_before.assign(192, 0);
  t.sqrt_before[0] = 7;
  // 46341^2 wraps to -2147479015: n = 0, normalised -128, entry 0 before the table.
  EXPECT_EQ(fixed_distance(t, {0, 0, 0}, {46341, 0, 0}), (7 << 15) >> 12);
  // 57000^2 wraps to -1045967296: n = 2, normalised -250, below the entries before the table.
  EXPECT_EQ(fault_text([&] {
              fixed_distance(t, {0, 0, 0}, {57000, 0, 0});
            }),
            "index out of bounds: the len is 192 but the index is -122");
}

TEST(TrigYawPitch, BetweenTwoPointsAndOfAVector) {
  // Point differences are divided by 32, and equal heights leave dy = 1024, which a y difference
  // of 32768 / 32 = 1024 cancels. The result packs the pitch in the upper 16 bits and the yaw in
  // the lower 16.
  const WorldTables& t = standard_tables();
  // Points that differ only in y by 32768 give dy = 0 and no direction at all.
  EXPECT_EQ(trig_yaw_pitch_between(t, {0, 32768, 0}, {0, 0, 0}), 0u);
  // dy = 1024, dz = 100: yaw from the arctangent of 100 / 1024.
  const std::uint32_t yaw = static_cast<std::uint32_t>(-testkit::atan_entry(100)) & 4095u;
  EXPECT_EQ(trig_yaw_pitch_between(t, {0, 0, 32 * 100}, {0, 0, 0}) & 0xFFFFu, yaw);
  // dx = 50 against m = 1024 gives the pitch.
  EXPECT_EQ(trig_yaw_pitch_between(t, {32 * 50, 0, 0}, {0, 0, 0}),
            static_cast<std::uint32_t>(testkit::atan_entry(50)) << 16);
  // The vector form takes its components as they are, without the division by 32 or the added
  // 1024. A z of 100 therefore gives the same yaw as the z difference of 3200 above.
  EXPECT_EQ(trig_yaw_pitch_of(t, {0, -1024, 0}), (YawPitch{0, 0}));
  EXPECT_EQ(trig_yaw_pitch_of(t, {100, -1024, 0}),
            (YawPitch{0, static_cast<std::uint16_t>(testkit::atan_entry(100))}));
  EXPECT_EQ(trig_yaw_pitch_of(t, {0, -1024, 100}).yaw, yaw);
}

TEST(TrigAnglesVector, BuildsAUnitVectorFromTwoSines) {
  const WorldTables& t = standard_tables();
  // Two sines scaled to 16384 are multiplied and shifted right by 16, so a vector of full length
  // measures 16384 * 16384 / 65536 = 4096.
  EXPECT_EQ(trig_angles_vector(t.sin, 0, 0, 5), (std::array<std::int16_t, 3>{0, -4096, 0}));
  // a = 1024: yaw = 16384 / 32 = 512 (45 degrees); b = 0: no pitch.
  const std::int32_t s45 = t.sin[512];
  const std::int32_t c45 = t.sin[512 + 1024];
  EXPECT_EQ(trig_angles_vector(t.sin, 1024, 0, 5),
            (std::array<std::int16_t, 3>{0, static_cast<std::int16_t>((-c45 * 16384) >> 16),
                                         static_cast<std::int16_t>((s45 * 16384) >> 16)}));
  // shift 6 halves the yaw; b = 3072 gives sine -16384, pitch (-512) & 4095 = 3584.
  const auto v = trig_angles_vector(t.sin, 1024, 3072, 6);
  // The shift argument acts on the yaw alone: 16384 >> 6 = 256, while the pitch is still -16384 /
  // 32 = -512. Shifting by 2 here equals multiplying by 16384 and shifting by 16.
  EXPECT_EQ(v[0], static_cast<std::int16_t>(-t.sin[3584] >> 2));
  EXPECT_EQ(v[2], static_cast<std::int16_t>((t.sin[256] * t.sin[3584 + 1024]) >> 16));
}

TEST(KartLeanAngleOf, LeansWithTheRollAndFaultsOutsideTheTable) {
  const WorldTables& t = standard_tables();
  EXPECT_EQ(kart_lean_angle_of(t, 0, 0, 0), 0);
  // A quarter-turn roll: m1 = -4096, m2 = 0, so the angle is that of (-4096, 0).
  EXPECT_EQ(kart_lean_angle_of(t, 0, 0, 1024), -1024);
  // The second angle wraps at 4096. The first angle and the roll do not, as the faults below show:
  // 4096 + 1024 = 5120 is one past the last sine entry, and 4200 + 1024 = 5224 lies further out.
  EXPECT_EQ(kart_lean_angle_of(t, 0, 1024, 1024), kart_lean_angle_of(t, 0, 1024 + 4096, 1024));
  EXPECT_EQ(fault_text([&] { kart_lean_angle_of(t, 0, 0, 4096); }),
            "index out of bounds: the len is 5120 but the index is 5120");
  EXPECT_EQ(fault_text([&] { kart_lean_angle_of(t, 4200, 0, 0); }),
            "index out of bounds: the len is 5120 but the index is 5224");
}

TEST(WorldTables, CompareEqualToWhatTheKitWrote) {
  const WorldTables& t = standard_tables();
  EXPECT_EQ(t.sin, formula(0, 5120, testkit::sine_entry));
  EXPECT_EQ(t.atan, formula(0, 1025, testkit::atan_entry));
  EXPECT_EQ(t.sqrt, formula(64, 256, testkit::sqrt_entry));
  EXPECT_EQ(t.sqrt_before.size(), 192u);
  ASSERT_EQ(t.surface_table.size(), 32u);
  EXPECT_EQ(t.surface_table[0],
            (std::array<std::uint8_t, 8>{128, 128, 128, 128, 0, 160, 150, 130}));
  ASSERT_EQ(t.vehicle_stats.size(), 48u);
  EXPECT_EQ(t.vehicle_stats[47], (std::array<std::uint8_t, 8>{100, 100, 100, 100, 100, 0, 0, 0}));
  // Surface records 24..31 are vehicle statistics 0..7.
  EXPECT_EQ(t.surface_table[24], t.vehicle_stats[0]);
  ASSERT_EQ(t.shorts_a.size(), 16u);
  // Entry 11 of shorts_a falls on the first sine entry, so that table begins 22 bytes before the
  // sine table and shares its last five shorts with it. Changing one in the executable changes the
  // other.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(t.shorts_a[11 + i], t.sin[i]);  // the same bytes
  ASSERT_EQ(t.item_draws.size(), 32u);
  EXPECT_GE(std::set<std::uint8_t>(t.item_draws.begin(), t.item_draws.end()).size(), 2u);
}

TEST(WorldTables, ATextThatEndsInsideATableIsTheAddressFault) {
  // The text holds just 0x100 bytes from SINE_ADDR on, so the sine table is cut short and the
  // fault names the first address after the text, SINE_ADDR + 0x100.
  const ExeText exe{std::vector<std::uint8_t>(0x100), SINE_ADDR};
  EXPECT_EQ(fault_text([&] { world_tables(exe); }), "address 800A89C0 outside ZQVX_518.26 text");
}

TEST(RaceTableNextTriple, DoublesSignedBytesAndAdvancesByThree) {
  ExeBuilder b;
  const std::uint32_t at = b.alloc(3);
  // The bytes are read as signed and then doubled: 1 gives 2, 0xFF is -1 and gives -2, and 0x80 is
  // -128 and gives -256.
  b.put_bytes(at, testkit::Bytes{0x01, 0xFF, 0x80});
  const ExeText exe = text_of(b);
  std::uint32_t cursor = at;
  EXPECT_EQ(race_table_next_triple(exe, cursor), (std::array<std::int32_t, 3>{2, -2, -256}));
  EXPECT_EQ(cursor, at + 3);
  // Address of the last byte in the text: the first of the three reads succeeds and the second
  // faults at end + 1.
  std::uint32_t end = exe.base + static_cast<std::uint32_t>(exe.bytes.size()) - 1;
  EXPECT_EQ(fault_text([&] { race_table_next_triple(exe, end); }),
            fmt::format("address {:08X} outside ZQVX_518.26 text", end + 1));
}

TEST(ExeCameraPair, SignExtendsBothWords) {
  EXPECT_EQ(
      exe_camera_pair(standard_exe()),
      (std::array<std::int32_t, 2>{testkit::STANDARD_CAMERA_LO, testkit::STANDARD_CAMERA_HI}));
  ExeBuilder b;
  // Both words have the top bit set, so an unsigned read would give 65535 and 32768 instead of -1
  // and -32768.
  b.put_u16(CAMERA_PAIR_ADDR, 0xFFFF);
  b.put_u16(CAMERA_PAIR_ADDR + 2, 0x8000);
  EXPECT_EQ(exe_camera_pair(text_of(b)), (std::array<std::int32_t, 2>{-1, -32768}));
}

TEST(SaveCourseTables, ReadsEveryRunInAddressOrder) {
  ExeBuilder b;
  for (std::uint32_t i = 0; i < 36; ++i) {
    b.put_u8(0x800AC1E4 + i, static_cast<std::uint8_t>(i + 1));
    // The high bits show that all four bytes are read and the sign is kept: time 0 becomes -256
    // and time 35 becomes -221.
    b.put_u32(0x80023678 + 4 * i, 0xFFFFFF00u + i);
  }
  for (std::uint32_t id = 0; id < 40; ++id)
    b.put_u8(0x800ACB3C + 12 * id, static_cast<std::uint8_t>(200 + id));
  // These records lie 20 bytes apart, with the flag and the vehicle in neighbouring bytes.
  // Starting the second run at 100 makes a swap of the two fields visible.
  for (std::uint32_t c = 0; c < 26; ++c) {
    b.put_u8(0x800AC22E + 20 * c, static_cast<std::uint8_t>(c));
    b.put_u8(0x800AC22F + 20 * c, static_cast<std::uint8_t>(100 + c));
  }
  for (std::uint32_t i = 0; i < 18; ++i)
    b.put_u8(0x800AD078 + i, static_cast<std::uint8_t>(50 + i));
  const SaveTables t = save_course_tables(text_of(b));
  for (std::uint32_t i = 0; i < 36; ++i) {
    EXPECT_EQ(t.slot_courses[i], i + 1);
    EXPECT_EQ(t.default_times[i], static_cast<std::int32_t>(0xFFFFFF00u + i));
  }
  for (std::uint32_t id = 0; id < 40; ++id) EXPECT_EQ(t.course_bytes[id], 200 + id);
  for (std::uint32_t c = 0; c < 26; ++c) {
    EXPECT_EQ(t.character_flags[c], c);
    EXPECT_EQ(t.character_vehicles[c], 100 + c);
  }
  for (std::uint32_t i = 0; i < 18; ++i) EXPECT_EQ(t.save_bytes[i], 50 + i);
}

TEST(SaveCourseTables, StandardExecutableGivesTheKitsCourseLayout) {
  const SaveTables t = save_course_tables(standard_exe());
  for (std::uint32_t i = 0; i < 36; ++i) {
    EXPECT_EQ(t.slot_courses[i], testkit::STANDARD_WORLD_TABLE[i]);
    EXPECT_EQ(t.default_times[i], static_cast<std::int32_t>(testkit::standard_record_time(i)));
  }
  EXPECT_EQ(t.course_bytes[10], 0xFF);
  EXPECT_EQ(t.save_bytes, testkit::STANDARD_LEAGUES);
}

TEST(TitleCodeMatcherNew, CopiesTheRowsWithLatchOneAndAnEmptyHistory) {
  const TitleCodeEntry e = title_code_matcher_new(standard_exe());
  EXPECT_EQ(e.latch, 1);
  // 0xFF fills the empty history. The row entries checked below are all less than 4, so an
  // unfilled place cannot equal one of them.
  for (std::uint8_t h : e.history) EXPECT_EQ(h, 0xFF);
  for (std::uint32_t row = 0; row < 7; ++row) {
    for (std::uint32_t j = 0; j < 10; ++j) {
      EXPECT_EQ(e.rows[row][j], exe_u8(standard_exe(), 0x800AD08C + 10 * row + j));
      EXPECT_LT(e.rows[row][j], 4);
    }
  }
}

// A builder with the standard world table and a stream of (b1, b2) pairs in the pool.
struct StreamExe {
  ExeText exe;
  std::uint32_t stream = 0;
};
// Places the pairs in a standard executable and returns the address of the first one, where a test
// starts its cursor.
StreamExe stream_exe(const testkit::Bytes& pairs) {
  ExeBuilder b;
  b.standard_tables();
  const std::uint32_t at = b.alloc(static_cast<std::uint32_t>(pairs.size()));
  b.put_bytes(at, pairs);
  return {text_of(b), at};
}

TEST(DemoNextCourse, SkipsStuntCellsClosedBonusCellsAndRecentCourses) {
  // (0, 3) is a stunt cell of world 0; (6, 0) a bonus cell; (1, 0) is course 4, (7, 1) world 0
  // slot 1 (7 mod 7 = 0) is course 1.
  const StreamExe s = stream_exe({0, 3, 0, 3, 6, 0, 1, 0, 8, 0, 7, 1});
  std::uint32_t cursor = s.stream;
  RecentCourses recent;
  // This call uses up four pairs: (0, 3) twice and the closed (6, 0) are skipped, then (1, 0) is
  // taken, so the cursor moves by 4 * 2 = 8 bytes. The second call carries on from there.
  EXPECT_EQ(demo_next_course(s.exe, cursor, {0, 1, 1, 1}, recent), 4);
  EXPECT_EQ(cursor, s.stream + 8);
  // (8, 0) is world 1 slot 0 again: course 4, recent, skipped.
  EXPECT_EQ(demo_next_course(s.exe, cursor, {0, 1, 1, 1}, recent), 1);
  // The list runs from newest to oldest: course 1 has moved course 4 back, and 0xFF marks a place
  // not yet filled.
  EXPECT_EQ(recent, (RecentCourses{{1, 4, 0xFF}}));
}

TEST(DemoNextCourse, NeverRepeatsOneOfTheLastThreeOnTheRandomStream) {
  std::uint32_t cursor = 0x8001FC4E;
  RecentCourses recent;
  std::vector<std::uint8_t> got;
  for (int i = 0; i < 40; ++i) {
    const std::uint8_t id = demo_next_course(standard_exe(), cursor, {0, 0, 0, 0}, recent);
    for (std::size_t back = 1; back <= 3 && back <= got.size(); ++back) {
      EXPECT_NE(id, got[got.size() - back]);
    }
    // Checks each cell that holds the drawn course, with cell / 4 as the world and cell % 4 as the
    // slot. With all four flags 0, world 6 must not appear at all.
    for (std::uint32_t cell = 0; cell < 36; ++cell) {
      if (testkit::STANDARD_WORLD_TABLE[cell] != id) continue;
      EXPECT_FALSE(cell / 4 <= 5 && cell % 4 == 3) << int(id);
      EXPECT_NE(cell / 4, 6u) << int(id);
    }
    got.push_back(id);
  }
}

TEST(DemoNextCourse, RunningOffTheTextIsTheAddressFault) {
  // An empty world table reads course 0 everywhere; with 0 recent every draw is skipped until
  // the cursor leaves the text.
  const ExeText exe = text_of(ExeBuilder{});
  // Four bytes leave room for two pairs. Both give course 0, which is recent, so the third draw
  // reads at 800B1000, the first address past the text.
  std::uint32_t cursor = ExeBuilder::DEFAULT_TEXT_END - 4;
  RecentCourses recent{{0, 0xFF, 0xFF}};
  EXPECT_EQ(fault_text([&] {
              demo_next_course(exe, cursor, {1, 1, 1, 1}, recent);
            }),
            "address 800B1000 outside ZQVX_518.26 text");
}

TEST(CourseMusicNext, ReturnsTracksOfOpenCellsWithoutRecentRepeats) {
  std::uint32_t cursor = 0x8001FC4E;
  RecentCourses recent;
  std::vector<std::pair<int, int>> asked;
  // Opens world 0 alone and records each question, so that the end of the test can check which
  // cells were asked about.
  auto world0 = [&](std::uint8_t w, std::uint8_t s) {
    asked.emplace_back(w, s);
    return w == 0;
  };
  // The tracks of the courses world 0 holds.
  std::set<std::uint8_t> world0_tracks;
  for (std::uint32_t cell = 0; cell < 4; ++cell)
    world0_tracks.insert(testkit::standard_music_track(testkit::STANDARD_WORLD_TABLE[cell]));
  // Four different tracks are needed, because the last three are barred: with fewer, no permitted
  // track would be left after three draws.
  ASSERT_EQ(world0_tracks.size(), 4u);
  std::vector<std::uint8_t> got;
  for (int i = 0; i < 12; ++i)
    got.push_back(course_music_next(standard_exe(), cursor, world0, recent));
  for (std::size_t i = 0; i < got.size(); ++i) {
    // From the fourth draw on, just one of the four tracks is permitted each time, so the list
    // repeats with a period of four.
    EXPECT_TRUE(world0_tracks.contains(got[i])) << int(got[i]);
    for (std::size_t back = 1; back <= 3 && back <= i; ++back) EXPECT_NE(got[i], got[i - back]);
  }
  // The callback is asked about worlds 0 to 5 and slots 0 to 3 alone, so a caller's function need
  // not handle the bonus world.
  for (const auto& [w, s] : asked) {
    EXPECT_LT(w, 6);
    EXPECT_LT(s, 4);
  }
}

}  // namespace
}  // namespace tables_test
}  // namespace gw::sim
