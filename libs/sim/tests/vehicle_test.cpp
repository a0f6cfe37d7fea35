// libs/sim/tests/vehicle_test.cpp: the vehicle templates from hand-assembled store runs, the fit
// to a model and the built-in record.
#include "sim/vehicle.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/actors_fixture.hpp"
#include "testkit/exe.hpp"
#include "testkit/exe_tables.hpp"

namespace gw::sim {
namespace vehicle_test {
namespace {

using namespace gw::testkit;

// The expected error texts below put this address at 0x80088018: a bad first word is reported
// there and a bad second word 4 bytes on, at 0x8008801C.
constexpr std::uint32_t RUN = VEHICLE_STORE_RUN_ADDR;
// Register numbers, passed as operands to the instruction builders. Register 0 is written as a
// plain 0 in the runs.
constexpr std::uint32_t T1 = 1, T2 = 2, T3 = 3, T4 = 4, T5 = 5;

// Reads two bytes low byte first and narrows to signed, so FF FF gives -1. The offset need not be
// even: the field at 351 is read this way too.
std::int16_t get16(const VehicleRecord& r, std::size_t at) {
  return static_cast<std::int16_t>(r[at] | (r[at + 1] << 8));
}

// Lays the words out from RUN, 4 bytes apart, on top of the standard tables. The tables have to be
// there as well, because the tests build their WorldTables from the same executable.
ExeText exe_with_run(const std::vector<std::uint32_t>& words) {
  ExeBuilder b;
  b.standard_tables();
  for (std::size_t i = 0; i < words.size(); ++i)
    b.put_u32(RUN + 4 * static_cast<std::uint32_t>(i), words[i]);
  return exe_text_from_psx(b.build()).value();
}

// The template area's base address in register r.
std::vector<std::uint32_t> base_in(std::uint32_t r) {
  // The addiu immediate is sign-extended, so the upper half has to be one higher than in the
  // wanted address: 0x800E0000 - 0x7030 = 0x800D8FD0.
  return {mips_lui(r, 0x800E), mips_addiu(r, r, -0x7030)};
}

// The first list is taken by value and extended in place, so a base_in() result can be passed
// straight in.
std::vector<std::uint32_t> join(std::vector<std::uint32_t> a, const std::vector<std::uint32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The reach of the default outline: 45000 on the table routine (m = 175, shift 7).
std::int32_t default_reach() { return (sqrt_entry(175) << 7) >> 12; }

TEST(VehicleSqrt, FollowsTheTableRoutine) {
  ExeBuilder b;
  b.standard_tables();
  const WorldTables t = world_tables(exe_text_from_psx(b.build()).value());
  EXPECT_EQ(vehicle_sqrt(t.sqrt, 0), 0);
  EXPECT_EQ(vehicle_sqrt(t.sqrt, 1), 1);
  EXPECT_EQ(vehicle_sqrt(t.sqrt, 4096), 64);
  EXPECT_EQ(vehicle_sqrt(t.sqrt, 45000), default_reach());
  // 45000 >> 8 is 175, the table index. The dropped low bits and the final shift make the result
  // 211, where the exact root is about 212.1. The literal also pins sqrt_entry, which the line
  // above uses on its expected side.
  EXPECT_EQ(default_reach(), 211);
}

TEST(AiSetup, AnEmptyRunLeavesTheDefaults) {
  const ExeText exe = exe_with_run({});
  const WorldTables t = world_tables(exe);
  const auto list = ai_setup(exe, t);
  ASSERT_TRUE(list.has_value()) << list.error();
  ASSERT_EQ(list->size(), 48u);
  // The first and the last record stand for the whole list, so a fill that stops early shows up at
  // 47.
  for (std::size_t i : {0u, 47u}) {
    SCOPED_TRACE(i);
    const VehicleRecord& r = (*list)[i];
    EXPECT_EQ(r[348], 0);
    EXPECT_EQ(r[349], 0);
    EXPECT_EQ(get16(r, 282), 8192);
    EXPECT_EQ(r[287], 50);
    EXPECT_EQ(get16(r, 306), 8192);
    EXPECT_EQ(r[335], 50);
    EXPECT_EQ(get16(r, 351), 320);
    EXPECT_EQ(get16(r, 336), -200);
    EXPECT_EQ(get16(r, 342), -200);
    EXPECT_EQ(get16(r, 344), 160);
    EXPECT_EQ(get16(r, 346), 87);
    // The reach is worked out from the outline rather than stored by the run. 45000 is 150^2 +
    // 150^2, and 150 is three quarters of the 200 held, negated, at 336 and 342.
    EXPECT_EQ(get16(r, 354), default_reach());
    EXPECT_EQ(get16(r, 356), 100);  // the kit's vehicle statistics bytes
    EXPECT_EQ(get16(r, 364), 100);
    EXPECT_EQ(get16(r, 368), -175);
  }
}

TEST(AiSetup, InterpretsStoresLoadsAndArithmetic) {
  // A straight run that uses each kind of load and store, then sets up three parts. T1 holds the
  // table base throughout. Records are 372 bytes apart, so offset 372 + 2 lands in record 1. Part
  // entries start at byte 24 and are 44 bytes apart (24, 68, 112), with the value at +12 and the
  // byte that decides whether the part is plain at +14.
  const std::vector<std::uint32_t> body = {
      0,                              // skipped
      mips_ori(T2, 0, 0x00FF),        // r2 = 255
      mips_mem(40, T2, T1, 100),      // sb  -> t0[100] = 0xFF
      mips_mem(32, T3, T1, 100),      // lb  -> r3 = -1
      mips_mem(43, T3, T1, 104),      // sw  -> t0[104..107] = FF FF FF FF
      mips_mem(36, T4, T1, 100),      // lbu -> r4 = 255
      mips_addu(T4, T4, T4),          // r4 = 510
      mips_mem(41, T4, T1, 108),      // sh  -> t0[108] = 510
      mips_mem(33, T5, T1, 104),      // lh  -> r5 = -1
      mips_mem(37, T5, T1, 104),      // lhu -> r5 = 0xFFFF
      mips_or(T5, T5, T4),            // r5 = 0xFFFF
      mips_mem(41, T5, T1, 372 + 2),  // t1[2] = 0xFFFF
      mips_mem(35, T2, T1, 104),      // lw  -> r2 = 0xFFFFFFFF
      mips_addiu(0, T2, 5),           // names r0: reads back as 0
      mips_mem(43, 0, T1, 112),       // t0[112..115] = 0 over the defaults
      mips_ori(T2, 0, 3),
      mips_mem(40, T2, T1, 348),  // three parts
      mips_ori(T2, 0, 0x08),
      mips_mem(40, T2, T1, 24 + 14),  // part 0: not a plain part
      mips_ori(T2, 0, 10),
      mips_mem(41, T2, T1, 68 + 12),  // part 1: plain, value 10 -> 64
      mips_ori(T2, 0, 100),
      mips_mem(41, T2, T1, 112 + 12),  // part 2: plain, value 100 stays
      mips_ori(T2, 0, 400),
      mips_mem(41, T2, T1, 336),  // outline a = 400 -> 300
  };
  const ExeText exe = exe_with_run(join(base_in(T1), body));
  const auto list = ai_setup(exe, world_tables(exe));
  ASSERT_TRUE(list.has_value()) << list.error();
  const VehicleRecord& t0 = (*list)[0];
  EXPECT_EQ(t0[100], 0xFF);
  EXPECT_EQ(t0[104], 0xFF);
  // The byte FF must load as -1 for the word store to fill all four bytes; a zero-extending lb
  // would leave 104 at FF but 107 at 0.
  EXPECT_EQ(t0[107], 0xFF);
  // lbu must not extend the sign: 255 + 255 = 510, whereas -1 + -1 would store -2.
  EXPECT_EQ(get16(t0, 108), 510);
  // Had register 0 kept the addiu result, 0xFFFFFFFF + 5 would wrap to 4 and this byte would be 4.
  EXPECT_EQ(t0[112], 0);
  EXPECT_EQ(get16((*list)[1], 2), -1);
  EXPECT_EQ(t0[348], 3);
  // Byte 349 is derived after the run: of the three parts counted by byte 348, part 0 has 0x08 at
  // +14 and drops out, which leaves 2.
  EXPECT_EQ(t0[349], 2);
  EXPECT_EQ(get16(t0, 24 + 12), 0);
  // A plain part's value is raised to at least 64, so 10 becomes 64 and the 100 of part 2 is kept.
  // Part 0 is not plain and keeps its 0.
  EXPECT_EQ(get16(t0, 68 + 12), 64);
  EXPECT_EQ(get16(t0, 112 + 12), 100);
  // max(300^2 + 150^2, 150^2 + 150^2) = 112500: m = 109, shift 8.
  EXPECT_EQ(get16(t0, 354), (sqrt_entry(109) << 8) >> 12);
}

TEST(AiSetup, StoresUpToTheLastByteOfTheTable) {
  // 0x800DD58C = 0x800E0000 - 0x2A74.
  const ExeText exe = exe_with_run({mips_lui(T1, 0x800E), mips_addiu(T1, T1, -0x2A74),
                                    mips_ori(T2, 0, 0xBEEF), mips_mem(43, T2, T1, 0)});
  const auto list = ai_setup(exe, world_tables(exe));
  ASSERT_TRUE(list.has_value()) << list.error();
  // The store address lies 0x45BC = 17852 bytes into the table, which is 47 * 372 + 368: the last
  // four bytes of the last record.
  EXPECT_EQ(get16((*list)[47], 368), static_cast<std::int16_t>(0xBEEF));
  // ori zero-extends its immediate, so the upper half of the stored word is 0 and not FFFF.
  EXPECT_EQ(get16((*list)[47], 370), 0);
}

TEST(AiSetup, FailsWithTheFaultingWord) {
  // Leaves T1 four bytes before the end of the table, so an aligned word store at offset 0 is the
  // last one that fits.
  const std::uint32_t end_base[] = {mips_lui(T1, 0x800E), mips_addiu(T1, T1, -0x2A74)};
  struct Case {
    const char* name;
    std::vector<std::uint32_t> words;
    const char* text;
  };
  // Instruction errors name the address of the word, RUN plus 4 per word before it; access errors
  // name the data address instead. A zero word is passed over, yet a nonzero word with function 0
  // is an error. The access cases start inside or just below the table: a word at 800DD58D would
  // need bytes up to 800DD590, one past the last. The part count is a property of the finished
  // record, so its error names the template.
  const Case cases[] = {
      {"special funct", {0x00000020}, "80088018: special funct 0x20"},
      {"shift word",
       {0, mips_special(0x00) | (1u << 11) | (1u << 6)},
       "8008801C: special funct 0x0"},
      {"branch", {mips_itype(4, 0, 0, 1)}, "80088018: opcode 0x4 in the store run"},
      {"coprocessor", {0, 0, mips_itype(18, 0, 0, 0)}, "80088020: opcode 0x12 in the store run"},
      {"word one past the end",
       {end_base[0], end_base[1], mips_mem(43, 0, T1, 1)},
       "access 800DD58D outside the template table"},
      {"half at the end",
       {end_base[0], end_base[1], mips_mem(41, 0, T1, 3)},
       "access 800DD58F outside the template table"},
      {"byte below the table", join(base_in(T1), {mips_mem(32, T2, T1, -1)}),
       "access 800D8FCF outside the template table"},
      {"null base", {mips_mem(43, 0, 0, 0)}, "access 00000000 outside the template table"},
      {"nine parts", join(base_in(T1), {mips_ori(T2, 0, 9), mips_mem(40, T2, T1, 348)}),
       "vehicle template 0: part count 9 above 8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ExeText exe = exe_with_run(c.words);
    const auto list = ai_setup(exe, world_tables(exe));
    ASSERT_FALSE(list.has_value());
    EXPECT_EQ(list.error(), c.text);
  }
}

TEST(AiSetup, ACodeWordOutsideTheTextIsALoadError) {
  ExeBuilder b;
  b.standard_tables();
  // The tables come from the complete executable, so only the fetch of code words can fail below.
  const WorldTables t = world_tables(exe_text_from_psx(b.build()).value());
  // Sixteen zero bytes make four skipped words. The fifth fetch, at 0x80088018 + 0x10 =
  // 0x80088028, is the first one outside.
  const ExeText shortened{std::vector<std::uint8_t>(16, 0), RUN};
  const auto list = ai_setup(shortened, t);
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error(), "address 80088028 outside ZQVX_518.26 text");

  WorldTables few = t;
  // Each of the 48 records takes its own statistics entry, so a list of 47 is refused as a whole
  // instead of leaving the last record without one.
  few.vehicle_stats.resize(47);
  EXPECT_EQ(ai_setup(exe_with_run({}), few).error(), "vehicle byte list has 47 entries, 48 needed");
}

TEST(VehicleTemplate, NumbersPastTheListFail) {
  const std::vector<VehicleRecord> list(48);
  EXPECT_TRUE(vehicle_template(list, 47).has_value());
  EXPECT_EQ(vehicle_template(list, 48).error(), "vehicle 48: no template");
}

// Builds a model part with only its position set: x and y as little-endian words in f4, z as a
// whole word in f12. The casts to unsigned keep the shifts and the byte split well defined for
// negative coordinates.
assets::MdlPart part_at(std::int32_t x, std::int32_t y, std::int32_t z) {
  assets::MdlPart p;
  for (std::size_t i = 0; i < 4; ++i) {
    p.header.f4[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(x) >> (8 * i));
    p.header.f4[4 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(y) >> (8 * i));
  }
  p.header.f12 = static_cast<std::uint32_t>(z);
  return p;
}

TEST(AiPlaceRacer, FitsThePartsToTheModel) {
  const std::vector<assets::MdlPart> model = {part_at(10, -20, 30), part_at(-5, -40, 7),
                                              part_at(0x12345, 100, -1), part_at(1, 1, 1)};
  EXPECT_EQ(vehicle_part_position(model[2]), (std::array<std::int32_t, 3>{0x12345, 100, -1}));
  VehicleRecord r{};
  r[348] = 3;
  ai_place_racer(r, model);
  // x and z change sign on the way into the record while y is copied as it is: (10, -20, 30)
  // becomes (-10, -20, -30). The field at +10 is |y|, but at least 32.
  EXPECT_EQ(get16(r, 24), -10);
  EXPECT_EQ(get16(r, 26), -20);
  EXPECT_EQ(get16(r, 28), -30);
  EXPECT_EQ(get16(r, 34), 32);  // |-20| raised to 32
  EXPECT_EQ(get16(r, 68 + 10), 40);
  EXPECT_EQ(get16(r, 68), 5);
  // Only the low 16 bits fit: -0x12345 is stored as 0xDCBB.
  EXPECT_EQ(get16(r, 112), static_cast<std::int16_t>(-0x12345));
  EXPECT_EQ(get16(r, 112 + 4), 1);
  EXPECT_EQ(get16(r, 112 + 10), 100);
  EXPECT_EQ(get16(r, 156 + 10), 0);  // the fourth entry is not in use

  VehicleRecord none{};
  // With a part count of 0 nothing may be written, although the model has four parts.
  ai_place_racer(none, model);
  EXPECT_EQ(none, VehicleRecord{});
}

TEST(AiPlaceRacer, AShortModelRewritesOnlyTheEntriesItHas) {
  const std::vector<assets::MdlPart> model = {part_at(1, 2, 3), part_at(4, 0x1FFFF, 6)};
  VehicleRecord r{};
  r[348] = 3;
  r[112 + 10] = 77;  // the third entry, which the model lacks
  ai_place_racer(r, model);
  EXPECT_EQ(get16(r, 24), -1);
  EXPECT_EQ(get16(r, 68), -4);
  // The radius is |y| = 0x1FFFF, kept as its low 16 bits (not |int16(y)| = 1 raised to 32).
  EXPECT_EQ(get16(r, 68 + 10), -1);
  EXPECT_EQ(get16(r, 112 + 10), 77);
  // A count past the record's eight entries stops at the eighth.
  VehicleRecord big{};
  big[348] = 9;
  ai_place_racer(big, std::vector<assets::MdlPart>(9, part_at(1, 40, 1)));
  // The eighth entry starts at 24 + 44 * 7 = 332. A ninth would start at 376, beyond the 372-byte
  // record.
  EXPECT_EQ(get16(big, 24 + 44 * 7 + 10), 40);
  // The eighth entry's span runs over the count at 348, but the fit writes only its position (332
  // to 337) and its radius (342), so the count survives.
  EXPECT_EQ(big[348], 9);
}

TEST(VehicleRecordFromTemplate, PatchesAndFitsFourParts) {
  ExeBuilder b;
  b.standard_tables();
  const WorldTables t = world_tables(exe_text_from_psx(b.build()).value());
  const std::vector<assets::MdlPart> model = {part_at(100, -50, 200), part_at(-100, -50, 200),
                                              part_at(100, -10, -200), part_at(-100, -10, -200)};
  const auto r = vehicle_record_from_template(t, model);
  ASSERT_TRUE(r.has_value()) << r.error();
  // Offsets 36 and 38 are +12 and +14 of part 0, and 170 is +14 of part 3. They come from the
  // built-in patches, while the positions further down come from the model.
  EXPECT_EQ(get16(*r, 36), 65);
  EXPECT_EQ(get16(*r, 38), 2);
  EXPECT_EQ(get16(*r, 170), 1);
  EXPECT_EQ(get16(*r, 280), -298);
  EXPECT_EQ(get16(*r, 282), 0x2000);
  EXPECT_EQ(get16(*r, 336), -192);
  EXPECT_EQ(get16(*r, 342), -229);
  EXPECT_EQ(get16(*r, 344), 0x2020);
  EXPECT_EQ(get16(*r, 351), 0x110);
  EXPECT_EQ(r->at(348), 4);
  EXPECT_EQ(r->at(349), 4);
  EXPECT_EQ(r->at(350), 2);
  EXPECT_EQ(get16(*r, 354), 254);  // not recomputed
  EXPECT_EQ(get16(*r, 356), 100);
  EXPECT_EQ(get16(*r, 368), -145);
  EXPECT_EQ(get16(*r, 370), 5);
  EXPECT_EQ(get16(*r, 24), -100);
  EXPECT_EQ(get16(*r, 34), 50);
  EXPECT_EQ(get16(*r, 156 + 4), 200);
  // Part 3 has y = -10, so its radius is raised to 32; part 0 above, with y = -50, keeps 50.
  EXPECT_EQ(get16(*r, 156 + 10), 32);

  // Unlike ai_place_racer, which fits as many parts as a short model has, this call refuses a
  // model with fewer than the record's four.
  EXPECT_EQ(vehicle_record_from_template(t, {}).error(),
            "vehicle model has 0 parts, the record uses 4");
  WorldTables empty = t;
  empty.vehicle_stats.clear();
  EXPECT_EQ(vehicle_record_from_template(empty, model).error(), "vehicle byte list is empty");
}

}  // namespace
}  // namespace vehicle_test
}  // namespace gw::sim
