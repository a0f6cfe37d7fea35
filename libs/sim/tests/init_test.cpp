// libs/sim/tests/init_test.cpp: racer draws, model paths, fresh kart records and the start pass.
#include "sim/init.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string_view>

#include "base/fault.hpp"
#include "sim/tests/actor_world.hpp"
#include "testkit/course_fixture.hpp"
#include "testkit/disc.hpp"
#include "testkit/exe.hpp"
#include "testkit/mdl.hpp"
#include "testkit/tempdir.hpp"

namespace gw::sim {
namespace init_test {
namespace {

// Accepts any id, so that the flags in the executable's tables and the taken list alone decide.
const IdAccept ANY = [](std::uint8_t) { return true; };

// Characters 5 (no own vehicle) and 7 (own vehicle 3) can be picked; vehicle 9 can be drawn.
ExeText racer_exe(bool drawable_vehicle = true) {
  // Character records are 20 bytes apart: byte 0 holds the flags and byte 1 the own vehicle, with
  // 255 for none. Vehicle flags are 4 bytes apart. So few entries qualify that a draw's result can
  // be known without knowing the random sequence.
  testkit::ExeBuilder b;
  b.put_u8(CHARACTER_TABLE_ADDR + 20 * 5, 1);
  b.put_u8(CHARACTER_TABLE_ADDR + 20 * 5 + 1, 255);
  b.put_u8(CHARACTER_TABLE_ADDR + 20 * 7, 3);  // only bit 0 counts
  b.put_u8(CHARACTER_TABLE_ADDR + 20 * 7 + 1, 3);
  b.put_u8(CHARACTER_TABLE_ADDR + 20 * 8, 2);  // bit 0 clear: never picked
  if (drawable_vehicle) b.put_u8(VEHICLE_FLAGS_ADDR + 4 * 9, 1);
  return exe_text_from_psx(b.build()).value();
}

// The pair is the bit 0 flag and the own vehicle byte. Character 7 has flag byte 3 and still reads
// as true, while character 8 has 2 and reads as false.
TEST(RacerDraw, CharacterFlags) {
  const ExeText exe = racer_exe();
  EXPECT_EQ(character_vehicle_flags(exe, 5), std::pair(true, std::uint8_t{255}));
  EXPECT_EQ(character_vehicle_flags(exe, 7), std::pair(true, std::uint8_t{3}));
  EXPECT_EQ(character_vehicle_flags(exe, 8), std::pair(false, std::uint8_t{0}));
}

// With all 48 characters flagged and nothing taken, the first draw must be accepted. Dividing by
// 683 maps a draw of 0 to 32767 onto 0 to 47, since 32767 / 683 is 47 after truncation.
TEST(RacerDraw, FirstDrawThatQualifiesWins) {
  testkit::ExeBuilder b;
  for (std::uint32_t c = 0; c < 48; ++c) b.put_u8(CHARACTER_TABLE_ADDR + 20 * c, 1);
  const ExeText exe = exe_text_from_psx(b.build()).value();
  for (const std::uint32_t seed : {1u, 0x12345678u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(seed);
    PsRand rand{seed};
    PsRand expect{seed};
    EXPECT_EQ(pick_random_character(exe, {}, ANY, rand).value(), expect.next() / 683);
    // Equal generators prove that exactly one number was drawn; an extra draw would shift later
    // random choices.
    EXPECT_EQ(rand, expect);
  }
}

// Each success case marks one of the two pickable characters as taken, leaving a single possible
// answer. The character is settled first, then its own vehicle is tried, and a vehicle is drawn
// when there is none or it is refused.
TEST(RacerDraw, CharacterAndVehicleChoice) {
  struct Case {
    const char* name;
    bool drawable;
    std::vector<std::uint8_t> taken;
    // The vehicle test applies to the own vehicle and to drawn ones alike: refusing 3 makes
    // character 7 fall back to vehicle 9, and refusing everything ends in an error instead of an
    // endless draw.
    IdAccept accept_vehicle;
    std::expected<std::pair<std::uint8_t, std::uint8_t>, InitError> want;
  };
  const Case cases[] = {
      {"own vehicle", true, {5}, ANY, std::pair<std::uint8_t, std::uint8_t>{7, 3}},
      {"no own vehicle: drawn", true, {7}, ANY, std::pair<std::uint8_t, std::uint8_t>{5, 9}},
      {"own vehicle refused: drawn",
       true,
       {5},
       [](std::uint8_t v) { return v != 3; },
       std::pair<std::uint8_t, std::uint8_t>{7, 9}},
      {"every character taken",
       true,
       {5, 7},
       ANY,
       std::unexpected(InitError{"no character can be picked"})},
      {"no vehicle can be drawn",
       false,
       {7},
       ANY,
       std::unexpected(InitError{"character 5: no vehicle can be drawn"})},
      {"drawable vehicle refused",
       true,
       {7},
       [](std::uint8_t) { return false; },
       std::unexpected(InitError{"character 5: no vehicle can be drawn"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ExeText exe = racer_exe(c.drawable);
    // Two seeds show that the outcome follows from the tables and not from a lucky draw.
    for (const std::uint32_t seed : {3u, 99u}) {
      PsRand rand{seed};
      EXPECT_EQ(character_pick(exe, c.taken, ANY, c.accept_vehicle, rand), c.want);
    }
  }
}

// Both tests must pass. Accepting just 7 skips the pickable character 5, and accepting just 8
// finds nobody because its table flag is clear.
TEST(RacerDraw, CharacterAcceptTestIsHonoured) {
  const ExeText exe = racer_exe();
  PsRand rand{42};
  EXPECT_EQ(pick_random_character(
                exe, {}, [](std::uint8_t c) { return c == 7; }, rand)
                .value(),
            7);
  EXPECT_EQ(pick_random_character(
                exe, {}, [](std::uint8_t c) { return c == 8; }, rand),
            std::unexpected(InitError{"no character can be picked"}));
}

// The table is an array of 4-byte text pointers indexed by id. A usable text needs a directory and
// a file name; without either, or with a pointer outside the text, there is no path.
TEST(ModelPaths, TableTexts) {
  testkit::ExeBuilder b;
  b.put_pointer_to_text(VEHICLE_MODEL_PATHS_ADDR + 0, "vehic_a\\racer");
  b.put_pointer_to_text(VEHICLE_MODEL_PATHS_ADDR + 4, "racer");
  b.put_pointer_to_text(VEHICLE_MODEL_PATHS_ADDR + 8, "vehic_a\\");
  b.put_u32(VEHICLE_MODEL_PATHS_ADDR + 12, 0x1F000000);  // outside the text
  b.put_pointer_to_text(VEHICLE_MODEL_PATHS_ADDR + 16, "chars_a\\b\xE9t");
  const ExeText exe = exe_text_from_psx(b.build()).value();
  // Letters are upper-cased, backslashes become slashes and the extension is appended. The single
  // byte E9 becomes the UTF-8 pair C3 A9, so the result is text that can match a disc path.
  const std::optional<std::string> want[] = {"VEHIC_A/RACER.MDL", std::nullopt, std::nullopt,
                                             std::nullopt, "CHARS_A/B\xC3\xA9T.MDL"};
  for (std::uint32_t id = 0; id < std::size(want); ++id) {
    SCOPED_TRACE(id);
    EXPECT_EQ(model_path(exe, VEHICLE_MODEL_PATHS_ADDR, id, "MDL"), want[id]);
  }
}

// The anchor height is bytes 4 to 7 of the first part's f4, read as a signed little-endian number:
// D4 FE FF FF is 0xFFFFFED4, or -300. A model without parts gives an error that carries its path.
TEST(ModelPaths, AnchorFromTheFirstPart) {
  assets::MdlFile model;
  EXPECT_EQ(model_anchor_y(model, "CHARS_A/ZEBLOT.MDL"),
            std::unexpected(InitError{"CHARS_A/ZEBLOT.MDL: the model has no parts"}));
  model.parts.resize(2);
  model.parts[0].header.f4 = {1, 2, 3, 4, 0xD4, 0xFE, 0xFF, 0xFF};
  EXPECT_EQ(model_anchor_y(model, "X").value(), -300);
}

// A small world with the kart template, a character word and a stream of table bytes.
struct InitWorld {
  CourseWorld world;
  // Address of the eight table bytes that kart_init reads through its cursor; tests subtract it
  // from the final cursor to count bytes read.
  std::uint32_t stream = 0;
  std::array<std::uint8_t, 372> vehicle{};
  InitWorld() {
    testkit::ExeBuilder b;
    b.standard_tables();
    // Template bytes run from 0x40 to 0x51, all different and nonzero, so a shifted copy or an
    // empty slot shows up in the record.
    for (std::uint32_t i = 0; i < 18; ++i)
      b.put_u8(KART_INIT_TEMPLATE_ADDR + i, static_cast<std::uint8_t>(0x40 + i));
    b.put_u32(CHARACTER_WORDS_ADDR + 4 * 3, 0xBEEF1234);
    stream = b.alloc(8);
    // The opening bytes differ, so a step that reads them in the wrong order gives a different
    // result.
    const std::uint8_t bytes[] = {0x80, 0xFF, 0xC0, 0x80, 0x00, 0x00, 0x00, 0x00};
    b.put_bytes(stream, bytes);
    world.exe = exe_text_from_psx(b.build()).value();
    world.tables = world_tables(world.exe);
    world.terrain = actors_test::small_terrain(2);
    // The one start pair is in course units: 16 x 32 = 512 is the position the tests expect, and
    // the second point, farther along z, sets the heading.
    world.paths.kind1_pairs = {{Point3{16, 0, 16}, Point3{16, 0, 32}}};
    // Fills the record with a pattern that wraps at 256, so that a byte copied to the wrong place
    // is very likely to differ.
    for (std::size_t i = 0; i < vehicle.size(); ++i) vehicle[i] = static_cast<std::uint8_t>(i * 7);
    vehicle[348] = 2;  // two wheel records
    // Wheel records lie 44 bytes apart, so byte 38 of wheel 0 and byte 82 of wheel 1 are the same
    // field. Zero there asks for a random angle; nonzero leaves the angle from the record.
    vehicle[38] = 0;   // wheel 0: angle drawn
    vehicle[82] = 64;  // wheel 1: kept
    const std::pair<std::size_t, std::int16_t> stats[] = {
        {358, 200}, {360, -100}, {362, 101}, {364, 1000}};
    // Each statistic overwrites two pattern bytes, low byte first, and the unsigned cast keeps
    // -100 intact through the shift.
    for (const auto& [at, v] : stats) {
      vehicle[at] = static_cast<std::uint8_t>(v);
      vehicle[at + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8);
    }
  }
  // With one player and two racers, index 1 is a computer kart that still races. Tests change a
  // few fields of this request to reach the other cases.
  KartInitRequest request() const {
    KartInitRequest q{world, vehicle};
    q.players = 1;
    q.racers = 2;
    q.anchor_y = -300;
    q.mood = 1;
    q.index = 1;
    q.character = 3;
    q.vehicle = 4;
    return q;
  }
};

// The field table's offset for a name (the case's own offset when the name is a part of one).
std::uint32_t offset_of_field(std::string_view name, std::uint32_t own) {
  // Looks the name up in the record's field table. Labels for array elements, such as \"roulette
  // timer 1\", are not field names, so they get the case's own offset back.
  for (const KartField& f : kart_record_fields())
    if (f.name == name) return f.offset;
  return own;
}

// The top byte is made unsigned before the shift by 24, because as a plain int a value of 0x80 or
// more would not fit.
std::int32_t rd32(std::span<const std::uint8_t> r, std::size_t at) {
  return static_cast<std::int32_t>(r[at] | (r[at + 1] << 8) | (r[at + 2] << 16) |
                                   (static_cast<std::uint32_t>(r[at + 3]) << 24));
}
// Sign-extends the two bytes, for fields that can be negative such as the scaled statistics.
std::int32_t rd16(std::span<const std::uint8_t> r, std::size_t at) {
  return static_cast<std::int16_t>(r[at] | (r[at + 1] << 8));
}
// The same two bytes without sign: 0xBEEF reads as 48879 here but as -16657 through rd16.
std::int32_t ru16(std::span<const std::uint8_t> r, std::size_t at) {
  return r[at] | (r[at + 1] << 8);
}

// The state kart_init returns holds, by name, what its steps write (the record is the same bytes
// under those names): a field set in the wrong place or never shows here.
TEST(KartInit, NamedFieldsHoldWhatTheStepsWrite) {
  const InitWorld iw;
  std::uint32_t cursor = iw.stream;
  PsRand rand{7};
  const KartState k = kart_init(iw.request(), cursor, rand);
  const KartState& st = k;
  struct Case {
    const char* field;
    // Byte offset in the kart record, compared with the field table so that moving a named field
    // is noticed.
    std::uint32_t offset;
    std::int64_t value;  // the named field's value
    std::int64_t named;
    // Number of the kart_init step that writes the field; it appears in the failure message and is
    // not checked.
    int step;
  };
  const Case cases[] = {
      {"index", 1239, 1, st.index, 1},
      {"heading", 14, 2048, st.heading, 3},
      {"warp", 1254, 255, st.warp, 6},
      {"stunt_zone", 1255, -1, st.stunt_zone, 6},
      {"hook", 1256, 255, st.hook, 6},
      {"roulette timer 1", 1236, 255, st.roulette_timer[0], 6},
      {"roulette timer 2", 1237, 255, st.roulette_timer[1], 6},
      {"roulette a shown", 1232, 255, st.roulette_a[0], 6},
      {"roulette b next", 1235, 255, st.roulette_b[1], 6},
      {"meter_gauge", 1150, 96, st.meter_gauge, 6},
      {"ground_contact", 1248, 1, st.ground_contact, 6},
      {"scale_now", 1044, 4096, st.scale_now[0], 6},
      {"scale_to", 1068, 4096, st.scale_to[5], 6},
      {"item_effect", 1265, 255, st.item_effect, 6},
      {"idle_timer", 1100, 1, st.idle_timer, 9},
      {"look_mode", 1278, 255, st.look_mode, 9},
      {"path_section", 1176, -1, st.path_section, 9},
      {"mood", 1174, 1, st.mood, 9},
      {"blend", 1090, 4096, st.blend, 13},
      {"stats_index", 1201, 4, st.stats_index, 13},
      {"character", 1202, 3, st.character, 13},
      {"top_base", 376, 64, st.top_base, 16},
      {"depth_stat", 384, 1280, st.depth_stat, 16},
      {"place", 1214, 1, st.place, 18},
      {"camera_pair second", 1193, 64, st.camera_pair[1], 20},
      {"trail_on", 732, static_cast<std::int32_t>(TRAIL_POINTER_BASE + 192), st.trail_on, 21},
      {"stunt_gate", 1168, 0, st.stunt_gate, 23},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.field << " (step " << c.step << ")");
    // `named` was read through the struct member, so this covers the member's value, while the
    // next check ties its name to the byte offset.
    EXPECT_EQ(c.named, c.value);
    EXPECT_EQ(offset_of_field(c.field, c.offset), c.offset);
  }
}

// Checks the raw record byte by byte, which also covers bytes that have no name. A second
// generator with the same seed predicts the random draw.
TEST(KartInit, GridKartBytes) {
  const InitWorld iw;
  std::uint32_t cursor = iw.stream;
  PsRand rand{7};
  PsRand expect{7};
  const KartState k = kart_init(iw.request(), cursor, rand);
  const auto& r = k.bytes;
  // Race kind 0 reads three bytes: two small choices and the direction byte.
  EXPECT_EQ(cursor, iw.stream + 3);

  // The expected floor height comes from the same probe at the start position, so the test does
  // not depend on the terrain's actual height.
  const std::int32_t h = assets::ter_ground_probe(iw.world.terrain, 512, 0, 512).floor_height;
  EXPECT_EQ(rd32(r, 0), 512);
  EXPECT_EQ(rd32(r, 4), h);
  EXPECT_EQ(rd32(r, 8), 512);
  EXPECT_EQ(ru16(r, 14), 2048);
  EXPECT_EQ(rd32(r, 796), h);
  EXPECT_EQ(rd32(r, 800), h);
  EXPECT_EQ(rd32(r, 744), 512);
  EXPECT_EQ(rd32(r, 748), h);
  EXPECT_EQ(r[1239], 1);
  EXPECT_EQ(r[1268], 0x80 & 3);  // the stream: b1, b2, then the direction byte
  // The later stream bytes are reduced by shifts: 0xFF >> 6 = 3, and 0xC0 >> 7 = 1.
  EXPECT_EQ(r[1242], 0xFF >> 6);
  EXPECT_EQ(r[1247], 0xC0 >> 7);
  EXPECT_EQ(ru16(r, 1174), 1);
  EXPECT_EQ(r[1201], 4);
  EXPECT_EQ(r[1202], 3);
  EXPECT_EQ(r[1214], 1);
  EXPECT_EQ(r[1226], 1);
  EXPECT_EQ(r[1216], 6);
  EXPECT_EQ(r[1193], 64);
  EXPECT_EQ(r[1266], 0);  // not a human kart
  EXPECT_EQ(ru16(r, 1042), 2);
  EXPECT_EQ(ru16(r, 1090), 4096);
  for (std::size_t i = 0; i < 18; ++i) EXPECT_EQ(ru16(r, 1044 + 2 * i), 4096);

  // The vehicle record, with the statistics scaled and the anchor and character word after it.
  for (std::size_t i = 0; i < 356; ++i) {
    if (i == 30 || i == 31 || i == 353) continue;  // wheel 0's drawn angle, byte 373
    ASSERT_EQ(r[20 + i], iw.vehicle[i]) << "vehicle byte " << i;
  }
  // Dividing a draw of 0 to 32767 by 8 gives an angle of 0 to 4095, the 4096 steps of a full turn.
  EXPECT_EQ(ru16(r, 50), static_cast<std::int32_t>(expect.next() / 8));
  // One draw in all: wheel 0 took it, and wheel 1 kept its angle without touching the generator.
  EXPECT_EQ(rand, expect);
  EXPECT_EQ(rd16(r, 376), 64);
  // The statistics given at vehicle offsets 358 to 364 appear 20 bytes later: 200 became 150, -100
  // became -96, 101 became 36 and 1000 became 1280.
  EXPECT_EQ(rd16(r, 378), 150);
  EXPECT_EQ(rd16(r, 380), -96);
  EXPECT_EQ(rd16(r, 382), 36);
  EXPECT_EQ(rd16(r, 384), 1280);
  // The anchor of -300 is stored without its sign.
  EXPECT_EQ(ru16(r, 392), 300);
  // Just the upper half of the character word 0xBEEF1234 is kept.
  EXPECT_EQ(ru16(r, 394), 0xBEEF);
  EXPECT_EQ(r[373], 4);

  // Nine template copies; the eighth slot stays zero. The matrices take its first 18 bytes.
  for (std::size_t k2 = 0; k2 < 10; ++k2)
    for (std::size_t i = 0; i < 18; ++i)
      ASSERT_EQ(r[524 + 18 * k2 + i], k2 == 7 ? 0 : 0x40 + i) << k2 << " " << i;
  for (std::size_t i = 0; i < 18; ++i) {
    EXPECT_EQ(r[396 + i], 0x40 + i);
    EXPECT_EQ(r[460 + i], 0x40 + i);
  }

  // The seat point starts above the floor by the seat height.
  const std::int32_t s388 = rd16(r, 388);
  EXPECT_EQ(rd32(r, 824), s388 * 32 + h);
  EXPECT_EQ(rd32(r, 816), 512);
  EXPECT_EQ(rd32(r, 836), 512);
  // The sum 300 + 0xBEEF is 49179, taken as unsigned 16 bits. The product is then cut to 16 bits
  // again, so the expectation needs both casts to match.
  EXPECT_EQ(rd16(r, 1080),
            static_cast<std::int16_t>((s388 - static_cast<std::uint16_t>(300 + 0xBEEF)) * 32));

  // A racing kart gets its trail pointer and a trail behind it.
  EXPECT_EQ(static_cast<std::uint32_t>(rd32(r, 732)), TRAIL_POINTER_BASE + 192);
  EXPECT_EQ(k.trail[0].tag, 2);
  // The last trail point equals the first: a new kart has no path behind it yet, so the trail
  // starts out on one point.
  EXPECT_EQ(k.trail[23], k.trail[0]);
  // This world has no kind5 points, and -1 says that no ring was found.
  EXPECT_EQ(k.ring_index, -1);
  EXPECT_EQ(k.stunt_gate, 0);
}

// Each row changes one request field and lists what follows from it: stream bytes read, position,
// heading and trail. The byte count matters because the next reader continues from the same
// cursor.
TEST(KartInit, GridSlotsHeadingsAndStreamUse) {
  struct Case {
    const char* name;
    std::uint16_t race_kind;
    std::int32_t slot;
    std::uint8_t index;
    std::uint32_t bytes_read;
    Point3 pos;  // x and z only are checked
    std::int32_t heading;
    bool trail;
  };
  const Case cases[] = {
      {"start pair", 0, 0, 0, 3, {512, 0, 512}, 2048, true},
      {"beyond the pairs: terrain centre", 0, 4, 0, 3, {0, 0, 0}, 0, true},
      {"race kind 14: heading from the stream", 14, 0, 0, 4, {512, 0, 512}, 1536, true},
      {"race kind 1: no direction byte", 1, 0, 0, 2, {512, 0, 512}, 2048, true},
      {"extra kart: no trail", 0, 0, 2, 3, {512, 0, 512}, 2048, false},
  };
  const InitWorld iw;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh request for each row keeps one row's slot, index or race kind from leaking into the
    // next.
    KartInitRequest q = iw.request();
    q.race_kind = c.race_kind;
    q.slot = c.slot;
    q.index = c.index;
    std::uint32_t cursor = iw.stream;
    PsRand rand{1};
    const KartState k = kart_init(q, cursor, rand);
    EXPECT_EQ(cursor, iw.stream + c.bytes_read);
    EXPECT_EQ(rd32(k.bytes, 0), c.pos[0]);
    EXPECT_EQ(rd32(k.bytes, 8), c.pos[2]);
    EXPECT_EQ(ru16(k.bytes, 14), c.heading);
    // With two racers, index 2 is an extra kart: its trail pointer stays zero and its trail points
    // are never tagged.
    EXPECT_EQ(rd32(k.bytes, 732) != 0, c.trail);
    EXPECT_EQ(k.trail[0].tag, c.trail ? 2 : 0);
  }
}

TEST(KartInit, RingAndProgressHook) {
  InitWorld iw;
  // The last two points are equally near the kart and the first is far off, so the expected index
  // 1 shows that a tie goes to the earlier point.
  iw.world.paths.kind5_points = {{1000, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  KartInitRequest q = iw.request();
  int calls = 0;
  // The callback writes into the record while it is being set up; finding 77 afterwards proves
  // that no later step overwrites it.
  q.progress_start = [&](KartState& s) {
    ++calls;
    kart_set_u16(s, 1162, 77);
  };
  std::uint32_t cursor = iw.stream;
  PsRand rand{1};
  const KartState k = kart_init(q, cursor, rand);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ru16(k.bytes, 1162), 77);
  EXPECT_EQ(k.ring_index, 1);  // the first of the two nearest
}

// The wheel table has 28 entries. A count of 29 passes indexes 0 to 27 and must stop with a fault
// at 28 instead of running past the end.
TEST(KartInit, TooManyWheelRecordsFault) {
  InitWorld iw;
  iw.vehicle[348] = 29;
  std::uint32_t cursor = iw.stream;
  PsRand rand{1};
  try {
    kart_init(iw.request(), cursor, rand);
    ADD_FAILURE() << "no fault";
  } catch (const base::TickFault& f) {
    EXPECT_EQ(f.text, "index out of bounds: the len is 28 but the index is 28");
  }
}

// Each kart reads one byte that gives it either an attitude bit in its mood or a timer, and a
// timer takes a second byte. The number of bytes used therefore depends on their values.
TEST(StartTiming, AttitudeOrTimer) {
  struct Case {
    const char* name;
    std::uint16_t game_type, race_kind;
    std::vector<std::uint8_t> bytes;
    std::array<std::uint16_t, 3> mood;
    std::array<std::uint16_t, 3> timer;
    std::uint32_t read;
  };
  const Case cases[] = {
      {"race", 0, 0, {0x00, 0x40, 0x80, 0x50}, {1 | 2, 4, 0}, {0, 0, 2340}, 4},
      {"race kind 7, kart 2 is extra",
       0,
       7,
       {0x00, 0x40, 0x00, 0x08},
       {1 | 2, 4, 0},
       {0, 0, 1800},
       4},
      {"arena race kind 7",
       2,
       7,
       {0x40, 0x80, 0x00, 0x00, 0x00},
       {1 | 4, 0, 0},
       {0, 1740, 1740},
       5},
      {"arena", 3, 0, {0x7F, 0x80, 0xF8, 0x10}, {1 | 4, 0, 4}, {0, 1740 + 31 * 60, 0}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::ExeBuilder b;
    const std::uint32_t at = b.alloc(static_cast<std::uint32_t>(c.bytes.size()));
    b.put_bytes(at, c.bytes);
    const ExeText exe = exe_text_from_psx(b.build()).value();
    std::array<KartState, 3> karts{};
    for (std::uint8_t i = 0; i < 3; ++i) {
      kart_set_u8(karts[i], KART_NUMBER_AT, i);
      // The timer starts at 5 so that an expected 0 proves it was cleared and not just left alone.
      kart_set_u16(karts[i], KART_MOOD_TIMER, 5);
    }
    kart_set_u16(karts[0], KART_MOOD, 7);  // bits 1 and 2 of kart 0 are cleared first
    std::array<KartState*, 3> ptrs{&karts[0], &karts[1], &karts[2]};
    std::uint32_t cursor = at;
    // The 2 is the racer count, so kart 2 is an extra one. In race kind 7 it gets a timer even
    // when its first byte is 00.
    karts_start_timing(ptrs, 2, c.game_type, c.race_kind, exe, cursor);
    EXPECT_EQ(cursor, at + c.read);
    for (std::size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(kart_u16(karts[i], KART_MOOD), c.mood[i]);
      EXPECT_EQ(kart_u16(karts[i], KART_MOOD_TIMER), c.timer[i]);
    }
  }
}

}  // namespace
}  // namespace init_test
}  // namespace gw::sim

namespace gw::sim {
namespace init_test {
namespace {

// A session on the small world and a disc holding the models the path tables name.
struct RacerDisc {
  // Declared before the disc, so it is destroyed after it: the image is closed before its
  // directory is removed.
  testkit::TempDir dir;
  SimSession session;
  std::optional<disc::DiscImage> disc;
  // An empty vehicle_model means a valid model is used; other bytes go onto the disc as they are,
  // so a test can supply a broken file.
  explicit RacerDisc(bool with_character_model, testkit::Bytes vehicle_model = {}) {
    testkit::ExeBuilder b;
    b.standard_tables();
    // Just vehicle 4 and character 3 get a path, so other ids have no model.
    b.put_pointer_to_text(VEHICLE_MODEL_PATHS_ADDR + 4 * 4, "vehic_a\\racer");
    b.put_pointer_to_text(CHARACTER_MODEL_PATHS_ADDR + 4 * 3, "chars_a\\zeblot");
    session.world.exe = exe_text_from_psx(b.build()).value();
    session.world.tables = world_tables(session.world.exe);
    session.world.terrain = actors_test::small_terrain(2);
    session.world.paths.kind1_pairs = {{Point3{16, 0, 16}, Point3{16, 0, 32}}};
    session.race.rand_cursor = 0x8001F94C;
    session.rand_seed = 5;
    testkit::DiscBuilder db;
    const testkit::MdlBuilder model = testkit::race_course_model();
    db.add_file("VEHIC_A/RACER.MDL", vehicle_model.empty() ? model.build() : vehicle_model);
    if (with_character_model) db.add_file("CHARS_A/ZEBLOT.MDL", model.build());
    disc = disc::disc_open(testkit::write_disc(dir.path(), "racer", db.build()).string()).value();
  }
};

// The record is made from the session's course and random state, but the draws must not reach the
// session, or looking at a racer would change the race that follows.
TEST(MakeRacer, PreviewRecordLeavesTheSessionAlone) {
  RacerDisc rd(true);
  const SimSession before = rd.session;
  const auto r = session_make_racer(rd.session, *rd.disc, 0, 3, 4);
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->size(), RECORD_SIZE);
  EXPECT_EQ((*r)[1201], 4);
  EXPECT_EQ((*r)[1202], 3);
  EXPECT_EQ(rd32(*r, 0), 512);
  // The anchor comes from the model read off the disc; its height is stored without sign in 16
  // bits.
  EXPECT_EQ(ru16(*r, 392), static_cast<std::uint16_t>(std::abs(testkit::RACE_COURSE_ANCHOR[1])));
  EXPECT_EQ(rd.session.race.rand_cursor, before.race.rand_cursor);
  EXPECT_EQ(rd.session.rand_seed, before.rand_seed);
}

// The failures run from early to late: no path for the vehicle, no path for the character, then a
// path whose file is not on the disc.
TEST(MakeRacer, Failures) {
  RacerDisc rd(false);
  EXPECT_EQ(session_make_racer(rd.session, *rd.disc, 0, 3, 5),
            std::unexpected(std::string("vehicle 5: no model")));
  // Vehicle 4 has a path and a model, so the character is what fails here.
  EXPECT_EQ(session_make_racer(rd.session, *rd.disc, 0, 2, 4),
            std::unexpected(std::string("character 2: no model")));
  // Reading the same path directly yields the expected error text, so the test checks that the
  // path is put in front without fixing the disc reader's wording.
  const auto missing = disc::disc_read_file(*rd.disc, "CHARS_A/ZEBLOT.MDL");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(session_make_racer(rd.session, *rd.disc, 0, 3, 4),
            std::unexpected("CHARS_A/ZEBLOT.MDL: " + disc::debug(missing.error())));
}

// The character model is valid and present, so the error can come from the vehicle file alone.
// Parsing the same three bytes directly gives the expected text.
TEST(MakeRacer, MalformedModelIsReportedWithItsPath) {
  const testkit::Bytes broken{1, 2, 3};
  RacerDisc rd(true, broken);
  const auto parsed = assets::mdl_parse(broken);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(session_make_racer(rd.session, *rd.disc, 0, 3, 4),
            std::unexpected("VEHIC_A/RACER.MDL: " + assets::debug(parsed.error())));
}

// The 14 words come back as 28 bytes, low byte first. Word 13 is 0x0D01, so byte 26 is 1 and byte
// 27 is 13.
TEST(CameraWobble, FourteenWordsAsBytes) {
  testkit::ExeBuilder b;
  for (std::uint32_t i = 0; i < 14; ++i)
    b.put_u16(CAMERA_WOBBLE_ADDR + 2 * i, static_cast<std::uint16_t>(0x0100 * i + 1));
  const auto w = camera_wobble_from_exe(exe_text_from_psx(b.build()).value());
  EXPECT_EQ(w[0], 1);
  EXPECT_EQ(w[1], 0);
  EXPECT_EQ(w[26], 1);
  EXPECT_EQ(w[27], 13);
}

}  // namespace
}  // namespace init_test
}  // namespace gw::sim
