// The texture animation: its counters and clock, the tables of a test course, and the frames
// and scrolls written into video memory, and a frame of the application scrolling to the shown
// tick.
#include "scene/animtex.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "assets/raw.hpp"
#include "engine/app/app.hpp"
#include "engine/ecs/world.hpp"
#include "fx/effects.hpp"
#include "services/boot.hpp"
#include "shell/capture.hpp"
#include "shell/startup.hpp"
#include "shell/tests/race_fixture.hpp"
#include "testkit/course_fixture.hpp"
#include "testkit/disc.hpp"
#include "testkit/exe_effects.hpp"
#include "testkit/exe_hud.hpp"
#include "testkit/scene_fixture.hpp"
#include "testkit/tempdir.hpp"

namespace gw::game {
namespace {

constexpr std::uint8_t SCROLL_COURSE = 4;  // one scroll of slot 5

TEST(AnimTexCounters, ReplayAtTickZero) {
  // The clock is an unsigned word that can stand below zero. Kind 11 has to take it as signed: -2
  // modulo 54 stays -2 and halves to the expected -1, which an unsigned remainder could not give.
  const std::uint32_t t = 0xFFFFFFFE;  // T = -2
  const struct {
    std::uint32_t kind;
    std::optional<std::int32_t> counter;
  } cases[] = {{10, 15}, {13, 15}, {11, -1}, {12, 7}, {25, 15}, {39, 15}, {30, 0}, {14, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(strip_counter(c.kind, t), c.counter);
  }
  EXPECT_EQ(strip_counter(11, 109), 0);  // 109 mod 54 = 1
  // Clock 53 ends kind 11's period of 54, and half of it rounded down is 26. A strip of the test
  // course has 16 frames, so a counter is not yet a frame index.
  EXPECT_EQ(strip_counter(11, 53), 26);
  EXPECT_EQ(strip_counter(30, 2), 6);
  EXPECT_EQ(scroll_counter(ScrollCounter::Up1, 65), 1u);
  // The backward counters run down from 63 and stay within 0 to 63: 63 - 2 * 1 is 61 here, and
  // Back4 at clock 17 gives 63 - 68 = -5, which is 59 modulo 64.
  EXPECT_EQ(scroll_counter(ScrollCounter::Back2, 1), 61u);
  EXPECT_EQ(scroll_counter(ScrollCounter::Back4, 17), 59u);
  EXPECT_EQ(scroll_counter(ScrollCounter::Up4Slow, 40), 4u);
}

// An optional sign must be followed by digits alone. A bare sign, a trailing letter, a leading
// space or a value beyond 32 bits gives 0, the same as an unset variable.
TEST(AnimTexOffset, SignedDecimalOrZero) {
  const struct {
    std::optional<std::string> text;
    std::int32_t value;
  } cases[] = {{std::nullopt, 0}, {"", 0},   {"+", 0},  {"-", 0},  {"-3", -3},
               {"5", 5},          {"+7", 7}, {"5x", 0}, {" 5", 0}, {"4294967296", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("(unset)"));
    EXPECT_EQ(animtex_offset(c.text), c.value);
  }
}

// The set-up's switches come from the environment: any text, the empty one included, turns
// GWR_NO_SCROLL and GWR_ANIM_DEBUG on; GWR_ANIM_DUMP names the dump's path.
TEST(AnimTexSwitchesDeathTest, ReadFromTheEnvironment) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto exit_with = [](const char* dump, const char* no_scroll, const char* debug) {
    const auto put = [](const char* name, const char* value) {
      // Null removes the variable while empty text sets it to nothing. The cases below depend on
      // that difference, so a variable inherited from the caller has to be removed and not just
      // left alone.
      if (value != nullptr) {
        ::setenv(name, value, 1);
      } else {
        ::unsetenv(name);
      }
    };
    put("GWR_ANIM_DUMP", dump);
    put("GWR_NO_SCROLL", no_scroll);
    put("GWR_ANIM_DEBUG", debug);
    const AnimTexSwitches s = animtex_switches();
    // The exit code carries the switches back to the parent: the dump adds 1, no_scroll 2 and
    // debug 4, so each combination has its own code and all three give 7.
    std::exit((s.dump == std::optional<std::string>("strips.json") ? 1 : 0) +
              (s.no_scroll ? 2 : 0) + (s.debug ? 4 : 0));
  };
  EXPECT_EXIT(exit_with(nullptr, nullptr, nullptr), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(exit_with("strips.json", nullptr, nullptr), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(exit_with(nullptr, "", nullptr), ::testing::ExitedWithCode(2), "");
  EXPECT_EXIT(exit_with(nullptr, nullptr, ""), ::testing::ExitedWithCode(4), "");
  EXPECT_EXIT(exit_with("strips.json", "1", "1"), ::testing::ExitedWithCode(7), "");
}

// The set-up at boot takes its switches from the environment: with GWR_ANIM_DUMP it writes the
// course's strips where the switch says.
TEST(AnimTexSetupDeathTest, TheBootSetUpDumpsWhereTheSwitchSays) {
  const testkit::TempDir dir;
  const std::string path = (dir.path() / "strips.json").string();
  testing::in_child([&path] {
    engine::World world;
    testing::boot_for_driver(world,
                             {"--skip-title", "--course", std::to_string(testkit::RACE_COURSE_ID)});
    ::setenv("GWR_ANIM_DUMP", path.c_str(), 1);
    // GWR_ANIM_DUMP is set after the boot has finished, so it is this call that picks it up.
    animtex_setup(world);
    ::unsetenv("GWR_ANIM_DUMP");
    EXPECT_TRUE(world.has_resource<AnimTexTables>());
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(text.starts_with("{")) << text;
  });
  EXPECT_TRUE(std::filesystem::exists(path));
}

// The scene course on a disc, its decoded RAW and the tables read from it.
struct AnimCourse {
  // Declared first and so destroyed last: the disc image is opened from a file in this directory
  // and must go before it.
  testkit::TempDir dir;
  disc::DiscImage disc;
  assets::RawPack pack;

  explicit AnimCourse(std::uint8_t id = SCROLL_COURSE,
                      testkit::SceneBreak broken = testkit::SceneBreak::None) {
    testkit::DiscBuilder b;
    for (auto& f : testkit::scene_course_files(id, broken)) b.add_file(f.path, std::move(f.bytes));
    disc = disc::disc_open(testkit::write_disc(dir.path(), "anim", b.build()).string()).value();
    pack = assets::raw_decode(testkit::scene_course_raw(), assets::raw_course_options(id, 0, {}))
               .value();
  }
};

TEST(AnimTexTablesRead, StripsPlacedByTheExecutable) {
  AnimCourse c;
  std::vector<std::string> lines;
  // The switches are, in order, the dump path, no_scroll and debug. Debug alone is on here and
  // yields one line for each strip kept, hence 8 of both.
  const auto t = animtex_tables_read(c.disc, SCROLL_COURSE, {std::nullopt, false, true}, lines);
  ASSERT_TRUE(t.has_value()) << t.error();
  // The strips of keys 20 (no pointer) and 21 (a slot without a page) are left out.
  ASSERT_EQ(t->strips.size(), 8u);
  ASSERT_EQ(lines.size(), 8u);
  const std::uint16_t tpage = c.pack.slots[testkit::FX_STRIP_SLOT].tpage;
  for (std::size_t i = 0; i < 8; ++i) {
    const std::uint32_t key = testkit::SCENE_STRIP_KEYS[i];
    SCOPED_TRACE(key);
    const AnimStrip& s = t->strips[i];
    EXPECT_EQ(s.kind, key);
    // The low four bits of the page word count columns of 64 halfwords, and bit 4 moves down by
    // 0x10 << 4 = 256 rows. Key 10 then lies 10 % 4 = 2 halfwords right and 4 * 10 = 40 rows down,
    // the place the debug line names.
    EXPECT_EQ(s.x, (tpage & 0xFu) * 64 + key % 4);
    EXPECT_EQ(s.y, ((tpage & 0x10u) << 4) + 4 * key);
    EXPECT_EQ(s.w, 4u);
    EXPECT_EQ(s.h, 4u);
    EXPECT_FALSE(s.applied);
    ASSERT_EQ(s.frames.size(), testkit::SCENE_STRIP_FRAMES);
    EXPECT_EQ(s.frames[3], testkit::scene_strip_frame(key, 3));
  }
  EXPECT_EQ(lines[0], fmt::format("animtex strip 0xA: vram ({}, 40) 4x4 halfwords, 16 frames",
                                  (tpage & 0xFu) * 64 + 2));
  EXPECT_EQ(t->scrolls.size(), 1u);
}

TEST(AnimTexTablesRead, ScrollsOfTheCourseAndTheirSwitch) {
  AnimCourse c;
  std::vector<std::string> lines;
  const auto t = animtex_tables_read(c.disc, SCROLL_COURSE, {}, lines);
  ASSERT_TRUE(t.has_value());
  ASSERT_EQ(t->scrolls.size(), 1u);
  const assets::RawSlot& slot = c.pack.slots[5];
  const AnimScroll& s = t->scrolls[0];
  // Rows 0 to 63 of the slot are the source and rows 64 to 127 the target, in the same columns.
  // The two do not overlap, so a copy leaves the rows it reads intact for the next offset.
  EXPECT_EQ(s.dst_x, slot.x + 16u);
  EXPECT_EQ(s.dst_y, slot.y + 64u);
  EXPECT_EQ(s.src_x, s.dst_x);
  EXPECT_EQ(s.src_y, slot.y + 0u);
  EXPECT_EQ(s.w, 2u);
  EXPECT_EQ(s.h, 64u);
  EXPECT_TRUE(lines.empty());

  const auto off = animtex_tables_read(c.disc, SCROLL_COURSE, {std::nullopt, true, false}, lines);
  ASSERT_TRUE(off.has_value());
  EXPECT_TRUE(off->scrolls.empty());
  EXPECT_EQ(off->strips.size(), 8u);

  // Course 23: six scrolls driven by objects and one by the slow counter; course 1 has none.
  EXPECT_EQ(animtex_scrolls(23, c.pack.slots).size(), 7u);
  EXPECT_TRUE(animtex_scrolls(1, c.pack.slots).empty());
  // A definition naming an empty slot is dropped.
  auto no_five = c.pack.slots;
  no_five[5].state = assets::SLOT_EMPTY;
  EXPECT_TRUE(animtex_scrolls(SCROLL_COURSE, no_five).empty());
}

TEST(AnimTexTablesRead, DumpAndItsFailure) {
  AnimCourse c;
  std::vector<std::string> lines;
  const auto path = (c.dir.path() / "strips.json").string();
  ASSERT_TRUE(animtex_tables_read(c.disc, SCROLL_COURSE, {path, false, false}, lines));
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(
      text.starts_with("{\"10\": [[" + std::to_string(testkit::scene_strip_frame(10, 0)[0])));
  // The dump holds key 21 although the tables leave it out, so it lists more than the strips that
  // get animated.
  EXPECT_NE(text.find("\"21\": [["), std::string::npos);
  EXPECT_TRUE(text.ends_with("]]}"));
  EXPECT_TRUE(lines.empty());

  // The directory "missing" is never created, so the dump cannot be written. The tables load all
  // the same: the failure costs one warning line and not the course.
  const auto bad = (c.dir.path() / "missing" / "strips.json").string();
  ASSERT_TRUE(animtex_tables_read(c.disc, SCROLL_COURSE, {bad, false, false}, lines));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("\tWARNING: texture animation dump " + bad + ": ")) << lines[0];
}

TEST(AnimTexTablesRead, StopsWithTheLoadersMessages) {
  AnimCourse c(SCROLL_COURSE, testkit::SceneBreak::ShortExe);
  std::vector<std::string> lines;
  const auto t = animtex_tables_read(c.disc, SCROLL_COURSE, {}, lines);
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error(), "env");
  // This disc was built for course 4 and its executable is short as well, yet the answer is
  // "course" and not "env": the course's failure takes precedence.
  const auto none = animtex_tables_read(c.disc, 10, {}, lines);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "course");
}

TEST(AnimTexStrips, APointerOutsideTheExecutableSkipsTheStrip) {
  AnimCourse c;
  const testkit::Bytes& exe = testkit::standard_exe_file();
  // Cut inside the record of key 39: the others stay.
  const std::uint64_t at = testkit::fx_sprite_pointer(39) - 0x80010000u + 2048u;
  const auto strips = animtex_strips(std::span(exe.data(), at + 9), c.pack, nullptr);
  ASSERT_EQ(strips.size(), 7u);
  EXPECT_EQ(strips.back().kind, 30u);
  // The pointer table itself cut away: no strip at all.
  EXPECT_TRUE(animtex_strips(std::span(exe.data(), 4096), c.pack, nullptr).empty());
}

// Video memory of the scene course's RAW (so pages convert) and the stores the update writes.
struct AnimVram {
  // A new vector holds zeros, so an area that still reads zero has not been written. The check of
  // kind 14 relies on this.
  VramTextures textures = vramtex_create(std::vector<std::uint16_t>(VRAM_HALFWORDS));
  ImageStore images;
  FxPages fx;
  // Copies row by row in halfwords, so row r, column j lands at r * w + j. The index is unchecked:
  // the rectangle must lie inside video memory, and one too wide would run on into the next row.
  std::vector<std::uint16_t> rect(std::uint64_t x, std::uint64_t y, std::uint64_t w,
                                  std::uint64_t h) const {
    std::vector<std::uint16_t> out;
    for (std::uint64_t r = 0; r < h; ++r)
      for (std::uint64_t j = 0; j < w; ++j) out.push_back(textures.vram[(y + r) * VRAM_W + x + j]);
    return out;
  }
};

AnimTexTables course_tables(const AnimCourse& c) {
  std::vector<std::string> lines;
  return animtex_tables_read(c.disc, SCROLL_COURSE, {}, lines).value();
}

TEST(AnimTexApply, StripsShowTheirCountersFrame) {
  AnimCourse c;
  AnimTexTables tables = course_tables(c);
  tables.scrolls.clear();
  AnimVram v;
  const std::uint32_t t = 0xFFFFFFFE;
  ASSERT_TRUE(animtex_due(tables, t, std::nullopt));
  animtex_apply(tables, t, std::nullopt, v.textures, v.images, &v.fx.pages);
  // Kind 11's counter is -1 at this clock, yet frame 15 is shown: counters are brought into the 16
  // frames before use, and -1 modulo 16 is 15.
  const std::map<std::uint32_t, std::size_t> expected = {{10, 15}, {11, 15}, {12, 7}, {13, 15},
                                                         {25, 15}, {30, 0},  {39, 15}};
  for (const AnimStrip& s : tables.strips) {
    SCOPED_TRACE(s.kind);
    // Kind 14 has no counter here, so its strip is passed over and the 4 by 4 area keeps its 16
    // zeros.
    if (s.kind == 14) {
      EXPECT_FALSE(s.applied);
      EXPECT_EQ(v.rect(s.x, s.y, s.w, s.h), std::vector<std::uint16_t>(16, 0));
      continue;
    }
    EXPECT_TRUE(s.applied);
    EXPECT_EQ(s.last_frame, expected.at(s.kind));
    EXPECT_EQ(v.rect(s.x, s.y, s.w, s.h), testkit::scene_strip_frame(s.kind, expected.at(s.kind)));
  }
  // Nothing changes at the same clock; four VBlanks on, kinds 10 and 13 move to frame 0.
  EXPECT_FALSE(animtex_due(tables, t, std::nullopt));
  animtex_apply(tables, 2, std::nullopt, v.textures, v.images, &v.fx.pages);
  EXPECT_EQ(tables.strips[0].last_frame, 0u);
  EXPECT_EQ(v.rect(tables.strips[0].x, tables.strips[0].y, 4, 4),
            testkit::scene_strip_frame(10, 0));
}

TEST(AnimTexApply, ScrollsRotateRows) {
  AnimCourse c;
  AnimTexTables tables = course_tables(c);
  tables.strips.clear();
  AnimVram v;
  const AnimScroll s = tables.scrolls[0];
  // Source row r is painted 100 + r, so a value found in the target tells which source row it came
  // from.
  for (std::uint64_t r = 0; r < s.h; ++r)
    for (std::uint64_t j = 0; j < s.w; ++j)
      v.textures.vram[(s.src_y + r) * VRAM_W + s.src_x + j] = static_cast<std::uint16_t>(100 + r);
  animtex_apply(tables, 69, std::nullopt, v.textures, v.images, &v.fx.pages);  // 69 & 63 = 5
  EXPECT_EQ(tables.scrolls[0].last_offset, 5u);
  const auto rows = v.rect(s.dst_x, s.dst_y, s.w, s.h);
  // Target row i shows source row (i + 5) modulo 64. Rows are two halfwords wide, so row 58 starts
  // at 2 * 58 and holds 100 + 63, the last source row.
  EXPECT_EQ(rows[0], 105);
  EXPECT_EQ(rows[2 * 58], 163);
  EXPECT_EQ(rows[2 * 59], 100);  // row 59 wraps to source row 0
  // 69 + 64 leads to offset 5 again, so nothing is due: the offset decides, not the clock having
  // moved on.
  EXPECT_FALSE(animtex_due(tables, 69 + 64, std::nullopt));
}

TEST(AnimTexFrameSteps, AFrameScrollsTheCoursesTextureToTheShownTick) {
  AnimCourse c;
  AnimTexTables tables = course_tables(c);
  tables.strips.clear();
  // Copied before the tables move into the world, because the checks still need the target's
  // position.
  const AnimScroll s = tables.scrolls[0];
  AnimVram v;
  for (std::uint64_t r = 0; r < s.h; ++r)
    for (std::uint64_t j = 0; j < s.w; ++j)
      v.textures.vram[(s.src_y + r) * VRAM_W + s.src_x + j] = static_cast<std::uint16_t>(100 + r);

  engine::App app;
  app.add_plugins(engine::default_plugins());
  app.insert_resource(Resets{});
  animtex_plugin(app);
  engine::World& w = app.world();
  w.insert_resource(std::move(tables));
  w.insert_resource(std::move(v.textures));
  w.insert_resource(std::move(v.images));
  RaceRes race{ReplaySource{}};
  // A replay's clock is twice the tick less 2, so tick 36 gives 2 * 36 - 2 = 70, and 70 & 63 = 6.
  race.app_tick = 36;  // clock 70: offset 6
  w.insert_resource(std::move(race));
  const auto first_row = [&] {
    return w.resource<VramTextures>().vram[s.dst_y * VRAM_W + s.dst_x];
  };

  app.update();
  EXPECT_EQ(first_row(), 106);
  w.resource_mut<RaceRes>().app_tick = 37;  // clock 72: offset 8
  app.update();
  EXPECT_EQ(first_row(), 108);
  // GWR_ANIM_OFFSET shows the animation that many VBlanks behind the shown tick.
  ::setenv("GWR_ANIM_OFFSET", "4", 1);
  // The variable is set between two updates and takes effect in the next one, so it is read while
  // a frame runs and not when the plugin is added. 68 & 63 = 4.
  app.update();  // clock 72 - 4: offset 4
  ::unsetenv("GWR_ANIM_OFFSET");
  EXPECT_EQ(first_row(), 104);
}

TEST(AnimTexApply, ObjectScrollsNeedALiveSession) {
  AnimCourse c;
  AnimTexTables tables;
  tables.scrolls = animtex_scrolls(23, c.pack.slots);
  AnimVram v;
  animtex_apply(tables, 0, std::nullopt, v.textures, v.images, nullptr);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_FALSE(tables.scrolls[i].has_last);
  EXPECT_TRUE(tables.scrolls[6].has_last);

  std::vector<sim::LiftRecord> lifts(8);  // indices 3 to 7 exist, 8 does not
  // The step's sign gives the direction and the 2 in AnimLive the distance: a positive step takes
  // the counter back by 2, a negative one moves it on by 2, and step 0 leaves it. The size 57 does
  // not enter.
  lifts[3].step = 57;
  lifts[3].counter = 10;
  lifts[4].step = -57;
  lifts[4].counter = 62;
  lifts[5].counter = 7;
  animtex_apply(tables, 0, AnimLive{lifts, 2}, v.textures, v.images, nullptr);
  EXPECT_EQ(tables.scrolls[0].last_offset, 8u);  // 10 - 2
  EXPECT_EQ(tables.scrolls[1].last_offset, 0u);  // (62 + 2) & 63
  EXPECT_EQ(tables.scrolls[2].last_offset, 7u);  // standing still
  EXPECT_FALSE(tables.scrolls[5].has_last);      // no record 8
}

// A world with a race resource of the given source.
struct ClockWorld : engine::World {
  explicit ClockWorld(RaceSource source) { insert_resource(RaceRes{std::move(source)}); }
};

TEST(AnimTexClock, FromTheReplayTheSessionOrTheCapture) {
  {
    ClockWorld w{ReplaySource{}};
    EXPECT_EQ(animtex_clock(w), 0xFFFFFFFEu);
    w.resource_mut<RaceRes>().app_tick = 5;
    EXPECT_EQ(animtex_clock(w), 8u);
  }
  {
    auto live = std::make_unique<LiveRace>();
    live->session.race.frame_counter = 100;
    live->session.race.vblanks = 2;
    ClockWorld w{std::move(live)};
    EXPECT_EQ(animtex_clock(w), 98u);
    std::get<std::unique_ptr<LiveRace>>(w.resource_mut<RaceRes>().source)->session.race.vblanks = 0;
    // The clock is the frame counter less the tick's VBlanks, which count as at least 1: 100 - 2 =
    // 98 before, 100 - 1 = 99 now.
    EXPECT_EQ(animtex_clock(w), 99u);
  }
  {
    // The capture's shown frame: its VBlank word less its clamped tick length.
    testkit::TempDir dir;
    std::ofstream(dir.path() / "meta.json")
        << R"({"regions": [2148404256, 4, 2148207340, 4, 2148208016, 4], "vb": [7]})";
    std::ofstream bin(dir.path() / "frames.bin", std::ios::binary);
    // One recorded VBlank holds the three regions of 4 bytes in turn, little-endian, so the last
    // word is 44 + 1 * 256 = 300.
    const std::uint8_t bytes[12] = {0, 0, 0, 0, 9, 0, 0, 0, 44, 1, 0, 0};  // step 9, word 300
    bin.write(reinterpret_cast<const char*>(bytes), sizeof bytes);
    // Closed here so that the bytes are in the file before capture_frames_open reads it; the
    // destructor would run only at the end of the block.
    bin.close();
    std::vector<std::string> warnings;
    ClockWorld w{ReplaySource{}};
    w.insert_resource(std::move(*capture_frames_open(dir.path().string(), warnings)));
    CaptureRun shown;
    shown.shown_vb = 7;
    w.insert_resource(std::move(shown));
    // The recorded step of 9 is cut to 4, the upper end of the clamp.
    EXPECT_EQ(animtex_clock(w), 296u);  // 300 - 4
    CaptureRun unrecorded;
    unrecorded.shown_vb = 8;  // not recorded: the replay's clock
    w.insert_resource(std::move(unrecorded));
    EXPECT_EQ(animtex_clock(w), 0xFFFFFFFEu);
  }
}

}  // namespace
}  // namespace gw::game
