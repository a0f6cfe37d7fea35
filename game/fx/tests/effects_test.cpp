// The effects tables read from the test kit's executable and course, the capture frames of a
// comparison run, and the set-up's stop messages.
#include "fx/effects.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "assets/raw.hpp"
#include "disc/lib.hpp"
#include "karts/effects_plugin.hpp"
#include "scene/scene.hpp"
#include "testkit/disc.hpp"
#include "testkit/exe_effects.hpp"
#include "testkit/exe_hud.hpp"
#include "testkit/exe_tables.hpp"
#include "testkit/scene_fixture.hpp"
#include "testkit/tempdir.hpp"

namespace gw::game {
namespace effects_test {
namespace {

constexpr std::uint8_t COURSE = 1;

std::uint64_t file_at(std::uint32_t addr) { return addr - 0x80010000u + 2048u; }

TEST(FxSpriteRecords, LengthsFollowTheGapToTheNextPointer) {
  const auto recs = fx_sprite_records(testkit::standard_exe_file());
  const struct {
    std::uint32_t sprite;
    std::size_t uvs;
  } cases[] = {
      {0, 1},                        // 8 bytes to the next record
      {1, 1},                        // 9 bytes
      {2, 16},                       // 40 bytes: 16 words at most
      {3, 2},                        // shares its address with 4: runs to the next larger one
      {4, 2},                        //
      {5, 4},                        // 16 bytes
      {testkit::FX_SPRITE_LAST, 2},  // no successor: 12 bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sprite);
    ASSERT_TRUE(recs[c.sprite].has_value());
    EXPECT_EQ(recs[c.sprite]->uvs.size(), c.uvs);
    EXPECT_EQ(recs[c.sprite]->slot, testkit::fx_sprite_slot(c.sprite));
    EXPECT_EQ(recs[c.sprite]->width, testkit::FX_SPRITE_SIZE);
    EXPECT_EQ(recs[c.sprite]->height, testkit::FX_SPRITE_SIZE);
  }
  EXPECT_EQ(recs[3], recs[4]);
  EXPECT_EQ(recs[5]->uvs,
            (std::vector<std::uint16_t>{testkit::fx_sprite_uv(5, 0), testkit::fx_sprite_uv(5, 1),
                                        testkit::fx_sprite_uv(5, 2), testkit::fx_sprite_uv(5, 3)}));
  // A record 8 bytes long reads its one word out of the next record's slot.
  EXPECT_EQ(recs[0]->uvs[0], testkit::fx_sprite_slot(1));
  // A zero pointer, and the last one (the first particle word, far below the text), give none.
  EXPECT_FALSE(recs[testkit::FX_SPRITE_NONE].has_value());
  EXPECT_FALSE(recs[47].has_value());
}

TEST(FxSpriteRecords, ARecordRunningPastTheFileIsAbsent) {
  const testkit::Bytes& exe = testkit::standard_exe_file();
  const std::uint32_t last = testkit::fx_sprite_pointer(testkit::FX_SPRITE_LAST);
  // The last record's 12 bytes end one byte past the cut; the one before it still fits.
  const std::span<const std::uint8_t> cut(exe.data(), file_at(last) + 11);
  const auto recs = fx_sprite_records(cut);
  EXPECT_FALSE(recs[testkit::FX_SPRITE_LAST].has_value());
  EXPECT_TRUE(recs[testkit::FX_SPRITE_LAST - 1].has_value());
}

TEST(FxTables, CopiedFromTheExecutable) {
  std::array<TexSlot, 32> slots{};
  slots[20] = {1, 0x0005, 1, 0, 0x7800, 320, 0};
  const auto t = fx_tables_build(testkit::standard_exe_file(), slots);
  ASSERT_TRUE(t.has_value()) << t.error();
  for (std::size_t i = 0; i < 4; ++i) {
    for (std::size_t j = 0; j < 8; ++j)
      EXPECT_EQ(t->emitter_kinds[i][j], testkit::HUD_ICON_RECORDS[8 * i + j]);
  }
  ASSERT_EQ(t->sine.size(), 5120u);
  EXPECT_EQ(t->sine[1024], testkit::sine_entry(1024));
  ASSERT_EQ(t->particle_params.size(), 41u);
  // Words 31 to 40 are the league and code-row tables' bytes.
  EXPECT_EQ(t->particle_params[0], static_cast<std::int32_t>(testkit::standard_particle_word(0)));
  EXPECT_EQ(t->particle_params[30], static_cast<std::int32_t>(testkit::standard_particle_word(30)));
  const auto frame = testkit::hud_spin_frame(3);
  EXPECT_EQ(t->chicken_frames[3], frame);
  EXPECT_EQ(t->tex_slots[20].tpage, slots[20].tpage);
  EXPECT_EQ(t->tex_slots[20].clut, slots[20].clut);
  const KartfxTables& k = t->kartfx;
  const auto body = testkit::fx_body_tint(31);
  EXPECT_EQ(k.body_tints[31][0], body[0]);
  EXPECT_EQ(k.body_tints[31][2], body[2]);
  const auto pair = testkit::fx_pair_tint_first(40);
  EXPECT_EQ(k.pair_tints[40][1], pair[1]);
  EXPECT_EQ(k.pair_tints[7][3], testkit::hud_racer_row(7, 15));
  EXPECT_EQ(k.box_quads, testkit::FX_BOX_QUADS);
  EXPECT_EQ(k.grid_quads, testkit::FX_GRID_QUADS);
  EXPECT_EQ(k.corner_pairs, testkit::FX_CORNER_PAIRS);
  EXPECT_EQ(k.far_sprite, testkit::FX_FAR_SPRITE);
}

TEST(FxTables, AnExecutableTooShortForTheKartTablesStops) {
  const testkit::Bytes& exe = testkit::standard_exe_file();
  const std::span<const std::uint8_t> cut(exe.data(), KARTFX_MIN_EXE_BYTES - 1);
  const auto t = fx_tables_build(cut, {});
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error(), "kart effect tables: executable of 659383 bytes, need 659384");
  EXPECT_TRUE(fx_tables_build(std::span(exe.data(), KARTFX_MIN_EXE_BYTES), {}).has_value());
}

// A disc holding the scene course's files, broken as asked.
disc::DiscImage course_disc(const testkit::TempDir& dir, testkit::SceneBreak broken,
                            std::uint8_t id = COURSE) {
  testkit::DiscBuilder b;
  for (auto& f : testkit::scene_course_files(id, broken)) b.add_file(f.path, std::move(f.bytes));
  return disc::disc_open(testkit::write_disc(dir.path(), "fx", b.build()).string()).value();
}

TEST(FxTablesRead, EachStepStopsWithItsMessage) {
  using testkit::SceneBreak;
  const struct {
    SceneBreak broken;
    std::uint8_t id;
    std::string text;  // the whole message, or its start before the reader's error
  } cases[] = {
      {SceneBreak::NoExe, COURSE, "read the executable ZQVX_518.26: "},
      {SceneBreak::None, 10, "course"},
      {SceneBreak::NoRaw, COURSE, "read RAW " + testkit::scene_course_path(COURSE) + ".RAW: "},
      {SceneBreak::ShortExe, COURSE, "env"},
      {SceneBreak::BadRaw, COURSE,
       "decode RAW " + testkit::scene_course_path(COURSE) + ".RAW: Crc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    testkit::TempDir dir;
    const auto t = fx_tables_read(course_disc(dir, c.broken, c.id), c.id);
    ASSERT_FALSE(t.has_value());
    if (c.text.ends_with(": ") || c.text.ends_with("Crc")) {
      EXPECT_TRUE(t.error().starts_with(c.text)) << t.error();
      EXPECT_GT(t.error().size(), c.text.size());
    } else {
      EXPECT_EQ(t.error(), c.text);
    }
  }
}

TEST(FxTablesRead, TheCourseSlotsComeFromItsRaw) {
  testkit::TempDir dir;
  const auto t = fx_tables_read(course_disc(dir, testkit::SceneBreak::None), COURSE);
  ASSERT_TRUE(t.has_value()) << t.error();
  EXPECT_EQ(t->tex_slots[20].state, assets::SLOT_SET);
  EXPECT_EQ(t->tex_slots[testkit::SCENE_RAW_ABSENT].state, assets::SLOT_EMPTY);
}

TEST(EffectsJsonList, IntegersOfTheBracketedListAfterTheKey) {
  const std::string meta = R"({"vb": [1, -2, [3, 4]], "regions": [2148404256, 4360, 5]})";
  EXPECT_EQ(effects_json_list(meta, "regions"), (std::vector<std::int64_t>{2148404256, 4360, 5}));
  EXPECT_EQ(effects_json_list(meta, "vb"), (std::vector<std::int64_t>{1, -2, 3, 4}));
  EXPECT_TRUE(effects_json_list(meta, "frames").empty());
  EXPECT_TRUE(effects_json_list(R"({"vb": 3})", "vb").empty());
}

// A capture folder: meta.json as given and `frames` frames of the listed region sizes, each byte
// (frame x 16 + position) & 0xFF.
struct CaptureDir {
  testkit::TempDir dir;
  CaptureDir(const std::string& meta, std::size_t frame_bytes, std::size_t frames) {
    std::ofstream(dir.path() / "meta.json") << meta;
    std::ofstream bin(dir.path() / "frames.bin", std::ios::binary);
    for (std::size_t f = 0; f < frames; ++f) {
      for (std::size_t i = 0; i < frame_bytes; ++i) bin.put(static_cast<char>((f * 16 + i) & 0xFF));
    }
  }
  std::string path() const { return dir.path().string(); }
};

TEST(CaptureFrames, RegionsArePairedAndReadByFrame) {
  // The particle pool's region (2148404256 = 0x800E0C20) and a dangling 5; a word of the
  // scratchpad; frames at VBlanks 10 and 12.
  const CaptureDir d(R"({"regions": [2148404256, 8, 528482304, 4, 5], "vb": [10, 12]})", 12, 2);
  std::vector<std::string> warnings;
  const auto c = capture_frames_open(d.path(), warnings);
  ASSERT_TRUE(c.has_value());
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(c->regions, (std::vector<std::pair<std::uint32_t, std::uint64_t>>{{0x800E0C20, 8},
                                                                              {0x1F800000, 4}}));
  EXPECT_EQ(c->frames, (std::vector<std::uint64_t>{10, 12}));
  EXPECT_EQ(c->frame_size, 12u);
  EXPECT_EQ(capture_read_u32(*c, 10, 0x800E0C24), 0x07060504u);
  EXPECT_EQ(capture_read_u32(*c, 12, 0x1F800000), 0x1B1A1918u);   // frame 1, its bytes 8 to 11
  EXPECT_EQ(capture_read_u32(*c, 11, 0x800E0C20), std::nullopt);  // no such frame
  EXPECT_EQ(capture_read_u32(*c, 10, 0x800E0C26), std::nullopt);  // runs past the region
}

TEST(CaptureFrames, MissingPartsLeaveNoCapture) {
  std::vector<std::string> warnings;
  const CaptureDir no_pool(R"({"regions": [2148404260, 8], "vb": [1]})", 8, 1);
  EXPECT_FALSE(capture_frames_open(no_pool.path(), warnings).has_value());
  EXPECT_FALSE(capture_frames_open((no_pool.dir.path() / "none").string(), warnings));
  EXPECT_TRUE(warnings.empty());

  // A frame of 4360 + 8 bytes in a file of 100.
  const CaptureDir short_file(R"({"regions": [2148404256, 4360, 2148404256, 8], "vb": [1]})", 100,
                              1);
  EXPECT_FALSE(capture_frames_open(short_file.path(), warnings).has_value());
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0],
            "\tWARNING: capture frame of 4368 bytes is larger than frames.bin (100 bytes): no "
            "capture frames");
}

TEST(CaptureFrames, RegionsOutsideRamAndScratchpadKeepTheirPlaceInTheFrame) {
  // 0x801FFFF0 + 32 runs past the end of RAM; 0x1F8003FC + 8 past the scratchpad: both stay in
  // the layout. A length of -1 is no length and is dropped.
  const CaptureDir d(
      R"({"regions": [2149580784, 32, 528483324, 8, 2148404256, -1, 2148404256, 4], "vb": [0]})",
      44, 1);
  std::vector<std::string> warnings;
  const auto c = capture_frames_open(d.path(), warnings);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->regions, (std::vector<std::pair<std::uint32_t, std::uint64_t>>{
                            {0x801FFFF0, 32}, {0x1F8003FC, 8}, {0x800E0C20, 4}}));
  EXPECT_EQ(c->frame_size, 44u);
  EXPECT_EQ(capture_read_u32(*c, 0, 0x800E0C20), 0x2B2A2928u);  // the frame's bytes 40 to 43
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_EQ(warnings[0],
            "\tWARNING: capture region 2149580784 (+32 bytes) lies neither in RAM nor in the "
            "scratchpad: skipped");
  EXPECT_EQ(warnings[2],
            "\tWARNING: capture region 2148404256 (+-1 bytes) lies neither in RAM nor in the "
            "scratchpad: dropped");
}

}  // namespace
}  // namespace effects_test
}  // namespace gw::game
