/*
 * Checks the loading screen from its parts up to the whole: the darkening quad, the picture
 * decoding, the choice of picture, the frame counting, and then the phase machine that runs them
 * in order. The phase tests share a fixture whose hooks record fades, movies, shots and pauses, so
 * a run can be judged by what it asked for as well as by the state it left. Phases that wait for
 * another system are moved on by hand, by writing the phase between runs. One test goes through
 * the global load phase and the pending slot, and sets that phase back to 0 at its end.
 */
#include "screens/loading.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "screens/menus.hpp"
#include "services/loadphase.hpp"
#include "testkit/raw.hpp"
#include "testkit/screen_pictures.hpp"

namespace gw::game {
namespace loading_test {
namespace {

using Args = std::vector<std::string>;

// Each pixel holds its source index plus one, so a decoded value tells which source pixel was
// read, and 0 can only mean that none was. The count is separate from w times h so that a payload
// can be shorter than its header claims. Values stay distinct up to 65535 pixels; 320 * 200 =
// 64000 still fits.
std::vector<std::uint8_t> picture_file(std::uint32_t kind, std::uint32_t w, std::uint32_t h,
                                       std::size_t count) {
  std::vector<std::uint16_t> pixels(count);
  for (std::size_t i = 0; i < count; ++i) pixels[i] = static_cast<std::uint16_t>(i + 1);
  return testkit::picture_raw(kind, w, h, pixels);
}

TEST(FadeQuad, DarkensBySubtractionInTheHudView) {
  FxPrims prims;
  // Level 256 is full brightness and anything above counts the same, so neither call adds a
  // primitive.
  fade_quad(prims, 256, LOADING_FADE_ORDER);
  fade_quad(prims, 300, LOADING_FADE_ORDER);
  EXPECT_TRUE(prims.prims.empty());
  fade_quad(prims, 255, LOADING_FADE_ORDER);  // rounded down to 254: 2 / 255
  fade_quad(prims, 0, TITLE_FADE_ORDER);      // 256 clamps to 255: full black
  ASSERT_EQ(prims.prims.size(), 2u);
  const FxPrim& half = prims.prims[0];
  EXPECT_FLOAT_EQ(half.corners[0].r, 2.0f / 255.0f);
  EXPECT_EQ(half.layer, 101);
  const FxPrim& black = prims.prims[1];
  EXPECT_EQ(black.semi, 1);
  EXPECT_EQ(black.abr, 2);
  EXPECT_EQ(black.texture, 0);
  EXPECT_EQ(black.depth_test, 1);
  EXPECT_EQ(black.view, FX_VIEW_HUD);
  EXPECT_EQ(black.layer, 100);
  EXPECT_EQ(black.ground_eps, -1.0f);
  const float xy[4][2] = {{-4096, 4096}, {4096, 4096}, {-4096, -4096}, {4096, -4096}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(black.corners[i], (FxCorner{0, 0, xy[i][0], xy[i][1], 40, 1, 1, 1}));
  }
}

// A pixel holds five bits per channel, red lowest. The level is turned into a step d = (256 -
// level) / 8 that is taken off each channel, stopping at 0, before the result is multiplied by 8.
// At level 176 white gives (31 - 10) * 8 = 168, while red 3 and green 10 both end at 0. Alpha
// stays 255 even at level 0.
TEST(PictureToRgba, LowersEachChannelByTheLevel) {
  const std::vector<std::uint16_t> px = {0x7FFF,
                                         static_cast<std::uint16_t>(3 | 10 << 5 | 31 << 10)};
  EXPECT_EQ(picture_to_rgba(px, 256),
            (std::vector<std::uint8_t>{248, 248, 248, 255, 24, 80, 248, 255}));
  // Level 177 counts as 176: d = 80 / 8 = 10.
  EXPECT_EQ(picture_to_rgba(px, 177),
            (std::vector<std::uint8_t>{168, 168, 168, 255, 0, 0, 168, 255}));
  EXPECT_EQ(picture_to_rgba(px, 0), (std::vector<std::uint8_t>{0, 0, 0, 255, 0, 0, 0, 255}));
}

TEST(RawPictureDecode, TakesRowsFromEightAndRepeatsTheLastPixel) {
  const auto file = picture_file(0x25, 320, 200, 320 * 200);
  const auto out = raw_picture_decode(file, 320);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 320u * 240);
  // Output row y reads source row y + 8, so the first pixel is index 8 * 320, stored as that plus
  // one.
  EXPECT_EQ((*out)[0], 8 * 320 + 1);
  EXPECT_EQ((*out)[191 * 320 + 319], 199 * 320 + 320);  // source row 199, the last
  EXPECT_EQ((*out)[192 * 320], 320 * 200);              // past the source: the last pixel
  EXPECT_EQ((*out)[239 * 320 + 5], 320 * 200);
  // Columns repeat a narrower source; a wider output reads column j mod w.
  const auto narrow = raw_picture_decode(picture_file(0x20, 4, 248, 4 * 248), 512);
  ASSERT_TRUE(narrow);
  // Column 5 of a source 4 wide reads column 5 mod 4 = 1, and row 0 reads row 8: index 33, value
  // 34.
  EXPECT_EQ((*narrow)[5], 8 * 4 + 2);
  EXPECT_EQ(narrow->size(), 512u * 240);
  // Pixels the payload does not hold read as 0.
  const auto shorter = raw_picture_decode(picture_file(0x20, 320, 248, 320 * 9), 320);
  ASSERT_TRUE(shorter);
  EXPECT_EQ((*shorter)[0], 8 * 320 + 1);
  // The payload ends after source row 8, which fills output row 0. Output row 1 needs row 9, which
  // the header promises but the data lacks.
  EXPECT_EQ((*shorter)[320], 0);
}

// A missing chunk, a zero side or a payload too small for its header gives no picture at all. A
// huge size is different: it still decodes, but its pixels lie past the payload and read as 0.
TEST(RawPictureDecode, RefusesFilesWithoutAPicture) {
  std::vector<std::uint8_t> table = {0x22, 0, 0, 0, 1, 2, 3, 4};
  std::vector<std::uint8_t> short_payload = {0x20, 0, 0, 0, 64, 0, 0, 0};
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
  };
  const Case cases[] = {
      {"no picture chunk", testkit::RawBuilder().add(table).build()},
      {"zero width", picture_file(0x20, 0, 200, 10)},
      {"zero height", picture_file(0x20, 320, 0, 10)},
      {"payload under 12 bytes", testkit::RawBuilder().add(short_payload).build()},
      {"not a RAW file", {1, 2, 3}},
      // A size whose product overflows 32 bits chooses no pixel outside the payload.
      {"huge size", picture_file(0x20, 0xFFFFFFFF, 0xFFFFFFFF, 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = raw_picture_decode(c.file, 320);
    if (std::string(c.name) == "huge size") {
      ASSERT_TRUE(out);
      EXPECT_EQ((*out)[0], 0);
    } else {
      EXPECT_FALSE(out);
    }
  }
}

// The tighter side sets the size: 1920x1080 is limited by its height, 1080 * 4 / 3 = 1440, and
// 1024x1024 by its width. The result is rounded to nearest, as 1001 * 3 / 4 = 750.75 gives 751.
TEST(LoadingPicture, IsTheLargestFourByThreeRectangle) {
  EXPECT_EQ(loading_picture_size(1920, 1080), (PictureSize{1440, 1080}));
  EXPECT_EQ(loading_picture_size(1024, 1024), (PictureSize{1024, 768}));
  EXPECT_EQ(loading_picture_size(640, 480), (PictureSize{640, 480}));
  EXPECT_EQ(loading_picture_size(1001, 1000), (PictureSize{1001, 751}));
}

TEST(LoadingPicture, NeverRepeatsTheLastPick) {
  // From 491 the first step gives 126967637 (mod 22 = 5), which is stepped again: 2735129704.
  std::uint32_t rng = 491;
  std::int32_t last = 5;
  // Both arguments are updated: rng keeps the state after the extra step, and last takes the new
  // pick, 2735129704 mod 22 = 10.
  EXPECT_EQ(loading_next_pick(rng, last), 10u);
  EXPECT_EQ(rng, 2735129704u);
  EXPECT_EQ(last, 10);
  rng = 1;
  // A last of -1 equals no pick, so the first step is accepted: 270369 mod 22 = 11.
  last = -1;
  EXPECT_EQ(loading_next_pick(rng, last), 11u);  // 270369
  for (int i = 0; i < 200; ++i) {
    // The old value must be copied first, because the call overwrites last.
    const std::int32_t before = last;
    EXPECT_NE(static_cast<std::int32_t>(loading_next_pick(rng, last)), before);
  }
  EXPECT_EQ(loading_picture_path(7), "GFX/LOAD_07.RAW");
  EXPECT_EQ(card_picture_path(3), "FRONTEND/MEM_03.RAW");
}

// Frames are the whole part of delta * 60 plus the carried fraction: 0.025 s gives 1.5, so one
// frame and 0.5 left, and the same delta again then gives two. A long delta is cut to 4 frames and
// its rest dropped, so a stall cannot skip the fade. Negative and NaN deltas give no frames and
// also clear the carry.
TEST(LoadingFadeSteps, CountsWholeSixtiethsAndCarriesTheRest) {
  struct Case {
    float delta, frac;
    std::int32_t frames;
    float left;
  };
  const Case cases[] = {
      {1.0f / 60, 0, 1, 0}, {0.025f, 0, 1, 0.5f}, {0.025f, 0.5f, 2, 0},       {1.0f, 0, 4, 0},
      {0, 0.25f, 0, 0.25f}, {-1.0f, 0, 0, 0},     {std::nanf(""), 0.5f, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delta);
    const FadeSteps s = loading_fade_steps(c.delta, c.frac);
    EXPECT_EQ(s.frames, c.frames);
    EXPECT_NEAR(s.frac, c.left, 1e-4);
  }
}

// The phase machine at 60 Hz (g = 1) with recording hooks.
struct Machine {
  LoadingState s;
  std::uint8_t phase = 1;
  std::optional<RelaunchArgs> slot = RelaunchArgs{{"gw", "--course", "BOG"}, false, 0};
  IntroDue due;
  bool movie_playing = false;
  std::vector<std::int32_t> fades;
  std::vector<std::uint8_t> movies;
  int shots = 0;
  int prepared = 0;
  std::vector<bool> pauses;
  // The hooks capture this, so the Machine must stay in place for as long as they are used.
  LoadingHooks hooks() {
    LoadingHooks h;
    h.fade = [this](std::int32_t l) { fades.push_back(l); };
    // The exchange empties the slot, so a request is handed over once.
    h.take_pending = [this] { return std::exchange(slot, std::nullopt); };
    h.movie_due = [this](const LoadingState& st) {
      // A movie named by the request itself wins over the one the test set as due.
      return st.movie_first ? IntroDue{true, st.movie} : due;
    };
    h.movie_request = [this](std::uint8_t m) { movies.push_back(m); };
    h.movie_playing = [this] { return movie_playing; };
    h.card_prepare = [this](LoadingState& st) {
      ++prepared;
      loading_card_pick(st, [](std::uint32_t) { return std::vector<std::uint16_t>(320 * 240, 1); });
    };
    h.shot = [this] { ++shots; };
    h.pause_virtual = [this](bool p) { pauses.push_back(p); };
    return h;
  }
  // Runs until the phase leaves `from`; returns the runs it took (at most 1000).
  int run_while(std::uint8_t from, std::int32_t g = 1) {
    const LoadingHooks h = hooks();
    int runs = 0;
    while (phase == from && runs < 1000) {
      loading_phase_step(s, phase, g, -1, h);
      ++runs;
    }
    return runs;
  }
};

TEST(LoadingPhaseStep, FollowsTheSequenceIntoARace) {
  Machine m;
  // 32 frames to black, then the third frame after that decides.
  EXPECT_EQ(m.run_while(1), 32 + 3);
  EXPECT_EQ(m.s.pending, (Args{"gw", "--course", "BOG"}));
  EXPECT_EQ(m.phase, 3);
  EXPECT_EQ(m.prepared, 1);
  EXPECT_EQ(m.fades.front(), 248);
  EXPECT_EQ(m.fades.back(), 0);
  // 16 frames to full brightness plus 4 at full; the shot on the second of them.
  EXPECT_EQ(m.run_while(3), 16 + 4);
  EXPECT_EQ(m.shots, 1);
  EXPECT_EQ(m.phase, 4);
  EXPECT_EQ(m.run_while(4), 1000);  // waits for the relaunch system
  // Stands in for the relaunch system, which ends the wait in phase 4 by moving the phase on.
  m.phase = 5;
  m.s.level = 256;
  m.s.frames = 0;
  m.s.to_title = false;
  // 32 frames of fade-out, 4 at black; the game clock paused meanwhile.
  EXPECT_EQ(m.run_while(5), 32 + 4);
  EXPECT_EQ(m.pauses, (std::vector<bool>{true, false}));
  EXPECT_EQ(m.phase, 6);
  EXPECT_EQ(m.s.level, 0);
  EXPECT_EQ(m.run_while(6), 32);
  EXPECT_EQ(m.phase, 0);
  EXPECT_EQ(m.s.level, 256);
  EXPECT_EQ(m.fades.back(), 256);
  EXPECT_TRUE(m.movies.empty());
  // Every run but phase 4's darkens the game: black while the picture shows.
  EXPECT_EQ(m.fades.size(), std::size_t{35 + 20 + 36 + 32});
  // Skips the 35 fades of phase 1; the next 56, from phases 3 and 5, must all be 0.
  EXPECT_EQ(std::count(m.fades.begin() + 35, m.fades.begin() + 35 + 20 + 36, 0), 20 + 36);
}

// With to_title set, phase 5 goes straight to 0 instead of fading the game in through phase 6, and
// the pause must still be released on that path.
TEST(LoadingPhaseStep, TheTitleEndsRightAfterThePictureFades) {
  Machine m;
  m.phase = 5;
  m.s.level = 256;
  m.s.to_title = true;
  EXPECT_EQ(m.run_while(5), 32 + 4);
  EXPECT_EQ(m.phase, 0);
  EXPECT_FALSE(m.s.paused);
}

TEST(LoadingPhaseStep, PlaysTheDueMovieFirst) {
  Machine m;
  m.slot = RelaunchArgs{{"gw"}, true, 9};
  m.movie_playing = true;
  m.run_while(1);
  EXPECT_EQ(m.phase, 2);
  EXPECT_EQ(m.movies, (std::vector<std::uint8_t>{9}));
  // The flag is cleared once the movie is requested, so the same request cannot start it twice.
  EXPECT_FALSE(m.s.movie_first);
  EXPECT_EQ(m.run_while(2, 1), 1000);
  // The picture is prepared only after the movie has stopped, not while phase 2 waits.
  EXPECT_EQ(m.prepared, 0);
  m.movie_playing = false;
  EXPECT_EQ(m.run_while(2), 1);
  EXPECT_EQ(m.phase, 3);
  EXPECT_EQ(m.prepared, 1);
}

TEST(LoadingPhaseStep, StepsFourFramesAtMostAndTakesTheRaceDriversLevel) {
  Machine m;
  // Four frames a run take 32 off the level, so black comes after 256 / 32 = 8 runs. The three
  // runs that follow are not shortened by g.
  EXPECT_EQ(m.run_while(1, 4), 8 + 3);
  // The race driver's fade: phase 7 from 256 to black, four frames, then the hold.
  Machine race;
  race.phase = 7;
  // The fourth argument replaces the level before the step is taken: 256 - 8 = 248, leaving 31
  // runs to black. In phase 6 below, an override of 0 gives 0 + 8 = 8.
  loading_phase_step(race.s, race.phase, 1, 256, race.hooks());
  EXPECT_EQ(race.s.level, 248);
  EXPECT_EQ(race.run_while(7), 31 + 3);
  EXPECT_EQ(race.phase, 8);
  EXPECT_EQ(race.run_while(8), 1000);
  EXPECT_EQ(race.fades.back(), 0);
  race.phase = 6;
  loading_phase_step(race.s, race.phase, 1, 0, race.hooks());
  EXPECT_EQ(race.s.level, 8);
  // Nothing in phase 0, not even the override.
  race.phase = 0;
  loading_phase_step(race.s, race.phase, 1, 100, race.hooks());
  EXPECT_EQ(race.s.level, 8);
}

TEST(LoadingPhaseStep, ARequestWhileFadingInRestartsFromFullLevel) {
  Machine m;
  m.phase = 6;
  m.slot.reset();
  m.s.level = 128;
  // Storing a request reads and changes the global phase, so it has to show the fade-in first; the
  // machine then copies the phase and the slot from the service.
  LoadPhase.store(6);
  ASSERT_TRUE(relaunch_pending_store({"gw", "--course", "DOCK"}, false, 0));
  m.phase = loading_phase();
  m.slot = relaunch_pending_take();
  loading_phase_step(m.s, m.phase, 1, -1, m.hooks());
  // Carrying on from 128 would give 120 or 136; 248 shows that the level was put back to 256
  // before the first step.
  EXPECT_EQ(m.s.level, 248);
  EXPECT_EQ(m.s.pending, (Args{"gw", "--course", "DOCK"}));
  LoadPhase.store(0);
}

TEST(LoadingMovieDue, MatchesCourseNamesWithoutCaseAndSkipsTheEnding) {
  std::vector<sim::CourseRow> rows(2);
  rows[0].id = 4;
  rows[0].name = "Bog";
  rows[1].id = 8;
  rows[1].name = "DOCK";
  std::vector<std::uint8_t> asked;
  const auto intro = [&](const sim::CourseRow& row) {
    asked.push_back(row.id);
    return IntroDue{true, static_cast<std::uint8_t>(row.id + 10)};
  };
  LoadingState s;
  s.pending = Args{"gw", "--course", "bOG"};
  EXPECT_EQ(loading_movie_due_in(s, rows, intro), (IntroDue{true, 14}));
  s.pending = Args{"gw", "--course", "DOCKS"};
  EXPECT_EQ(loading_movie_due_in(s, rows, intro), IntroDue{});
  s.pending = Args{"gw", "--course", "dock", "--ending"};
  EXPECT_EQ(loading_movie_due_in(s, rows, intro), IntroDue{});
  s.pending = Args{"gw", "--menu"};
  EXPECT_EQ(loading_movie_due_in(s, rows, intro), IntroDue{});
  // The intro lookup ran for the first request alone: a longer name, the ending flag and a missing
  // course are turned away before it.
  EXPECT_EQ(asked, (std::vector<std::uint8_t>{4}));
  s.movie_first = true;
  s.movie = 3;
  EXPECT_EQ(loading_movie_due_in(s, rows, intro), (IntroDue{true, 3}));
}

// Pixels come back only when a new number has to be loaded. An empty result means nothing to
// upload, either because that picture is already up or because none is wanted; shown tells the two
// apart.
TEST(CardPicture, LoadsOnlyWhatIsWantedAndNotShown) {
  CardPic card;
  std::vector<std::uint32_t> read;
  const auto reader = [&](std::uint32_t n) {
    read.push_back(n);
    return std::vector<std::uint16_t>(4, static_cast<std::uint16_t>(n));
  };
  EXPECT_FALSE(card_picture_step(card, {}, reader));
  EXPECT_FALSE(card.shown);
  EXPECT_EQ(card_picture_step(card, {true, 3}, reader), (std::vector<std::uint16_t>(4, 3)));
  EXPECT_TRUE(card.shown);
  EXPECT_FALSE(card_picture_step(card, {true, 3}, reader));
  EXPECT_TRUE(card_picture_step(card, {true, 5}, reader));
  EXPECT_FALSE(card_picture_step(card, {false, 5}, reader));
  EXPECT_FALSE(card.shown);
  EXPECT_EQ(read, (std::vector<std::uint32_t>{3, 5}));
  MenuState menus;
  menus.card_picture = 4;
  menus.card_picture_on = 1;
  // The flag alone is not enough: the memory card page must be open as well.
  EXPECT_FALSE(card_wanted(menus).wanted);
  menus.page = menu_page(MenuPageTag::MemoryCard);
  EXPECT_TRUE(card_wanted(menus).wanted);
  EXPECT_EQ(card_wanted(menus).number, 4);
  menus.card_picture_on = 0;
  EXPECT_FALSE(card_wanted(menus).wanted);
}

TEST(BootSoak, AlternatesCoursesAndTheTitleUpToItsCount) {
  std::vector<std::optional<std::size_t>> targets;
  for (std::uint32_t k = 0; k < 8; ++k) targets.push_back(boot_soak_target(k, 12));
  // Even boots take a course and odd ones the title. Each course boot moves on 5 rows and wraps at
  // the row count: 0, 5, 10, then 15 mod 12 = 3.
  EXPECT_EQ(targets, (std::vector<std::optional<std::size_t>>{0, std::nullopt, 5, std::nullopt, 10,
                                                              std::nullopt, 3, std::nullopt}));
  EXPECT_EQ(boot_soak_limit(Args{"gw", "--boot-soak"}), 20u);
  EXPECT_EQ(boot_soak_limit(Args{"gw", "--boot-soak", "6"}), 6u);
  // A count that is not a number falls back to 20, as does a missing one.
  EXPECT_EQ(boot_soak_limit(Args{"gw", "--boot-soak", "x"}), 20u);
  EXPECT_EQ(boot_soak_limit(Args{"gw"}), 20u);
  EXPECT_EQ(boot_soak_line(3, "DOCK", "entities 1"), "soak: boot 3 DOCK settled: entities 1");
}

}  // namespace
}  // namespace loading_test
}  // namespace gw::game
