// The whole program driven through its menus by a key script with no display: from the course
// browser on the title course to OPTIONS and SOUND, the music raised twice and written to
// settings.txt, each page saved by the screenshot script; and in a race, START standing the game
// still under the PAUSE menu.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "shell/tests/e2e/game_run.hpp"
#include "sim/save.hpp"
#include "testkit/exe_menus.hpp"
#include "testkit/menu_script.hpp"
#include "testkit/short_course.hpp"
#include "testkit/tempdir.hpp"
#include "testkit/tone.hpp"

namespace menus_e2e {
namespace {

namespace fs = std::filesystem;
using gw::game::testing::environment_with;
using gw::game::testing::GameRun;
using gw::game::testing::music_game_cue;
using gw::game::testing::png_load;
using gw::testkit::MenuScript;

std::string text_of(const fs::path& path) {
  const auto bytes = gw::base::read_file(path);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// The share of pixels in which two pictures of one size differ.
double differing_share(const gw::game::testing::Png& a, const gw::game::testing::Png& b) {
  std::size_t differ = 0;
  for (std::size_t i = 0; i < a.rgba.size(); i += 4)
    differ += std::equal(a.rgba.begin() + static_cast<long>(i),
                         a.rgba.begin() + static_cast<long>(i + 3),
                         b.rgba.begin() + static_cast<long>(i))
                  ? 0
                  : 1;
  return static_cast<double>(differ) / static_cast<double>(a.rgba.size() / 4);
}

constexpr std::size_t WINDOW = 4410;  // 0.1 s

// The levels of the 0.1 s windows of the left channel that hold nothing but one of the test
// music's tones (no menu sound mixed in, no gap of an empty queue), in their order.
std::vector<double> music_levels(const std::vector<float>& left) {
  std::vector<double> out;
  for (std::size_t w = 0; (w + 1) * WINDOW <= left.size(); ++w) {
    const std::span<const float> window = std::span(left).subspan(w * WINDOW, WINDOW);
    bool pure = false;
    for (std::uint32_t word = 0; word < 16 && !pure; ++word)
      pure = gw::testkit::tone_power(window, gw::testkit::standard_track_tone(word)) > 0.99;
    if (!pure) continue;
    double sum = 0.0;
    for (const float x : window) sum += double{x} * x;
    out.push_back(std::sqrt(sum / WINDOW));
  }
  return out;
}

double median_of(std::vector<double> v) {
  std::ranges::nth_element(v, v.begin() + static_cast<long>(v.size() / 2));
  return v[v.size() / 2];
}

// Steps far enough apart that a slow frame of the test build never swallows one, the first well
// after the first frames, which take seconds while the renderer prepares its pipelines (the
// script clock counts real time through them).
constexpr std::int32_t GAP = 60;
constexpr std::int32_t FIRST_STEP = 600;

TEST(MenusE2e, SoundRaisedTwiceFromTheTitleIsWrittenAndHeard) {
  gw::testkit::TempDir data;
  const fs::path dir = data.path();
  // The course browser opens on the title course; back leads to the main menu on its third row.
  MenuScript keys;
  std::int32_t t = FIRST_STEP;
  for (const char* key : {"triangle", "down", "down", "cross", "cross", "right", "right", "cross"}) {
    keys.press(t, key, GAP);
    t += 2 * GAP;
  }
  // Shots: the main menu, OPTIONS, SOUND at 12, SOUND at 14, OPTIONS again after the confirm.
  MenuScript shots;
  const std::vector<std::pair<std::int32_t, std::string>> pages = {
      {FIRST_STEP + GAP, "main"},
      {FIRST_STEP + 7 * GAP, "options"},
      {FIRST_STEP + 9 * GAP, "sound"},
      {FIRST_STEP + 13 * GAP, "sound14"},
      {FIRST_STEP + 17 * GAP, "after"}};
  for (const auto& [at, name] : pages) shots.shot(at, (dir / (name + ".png")).string());
  const fs::path raw = dir / "disk.raw";
  const GameRun run = gw::game::testing::run_game_on(
      music_game_cue().string(), dir,
      {"--open-page", "courses:0,0", "--menu-keys", keys.text(), "--menu-shots", shots.text()},
      "resolution = 320x240\n",
      environment_with({"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + raw.string()},
                       {"SDL_DISKAUDIODELAY"}));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string want[] = {"page Main row 2", "page Options row 0", "page Sound row 0",
                              "page Sound row 0", "page Options row 0"};
  std::size_t from = 0;
  for (const std::string& w : want) {
    from = run.err.find(w, from);
    ASSERT_NE(from, std::string::npos) << w << "\n" << run.err;
  }
  EXPECT_NE(run.err.find("menus: settings written to " + (dir / "settings.txt").string()),
            std::string::npos)
      << run.err;

  std::vector<gw::game::testing::Png> pictures;
  for (const auto& page : pages) {
    SCOPED_TRACE(page.second);
    const auto png = png_load(dir / (page.second + ".png"));
    ASSERT_TRUE(png.has_value());
    pictures.push_back(*png);
  }
  for (std::size_t i = 1; i < pictures.size(); ++i) {
    SCOPED_TRACE(pages[i].second);
    EXPECT_NE(pictures[i].rgba, pictures[i - 1].rgba);
  }
  // The music plays at level 12 from the start and at 14 from the second raise to the end.
  const auto samples = gw::testkit::read_disk_audio(raw);
  ASSERT_TRUE(samples.has_value()) << samples.error();
  const std::vector<double> levels = music_levels(gw::testkit::stereo_channel(*samples, 0));
  ASSERT_GE(levels.size(), 40u) << "the title's music was not heard";
  const double before = median_of({levels.begin(), levels.begin() + 10});
  const double after = median_of({levels.end() - 10, levels.end()});
  const double louder =
      double{gw::testkit::MENU_MUSIC_LEVELS[14]} / gw::testkit::MENU_MUSIC_LEVELS[12];
  EXPECT_NEAR(after / before, louder, louder * 0.05) << before << " then " << after;

  const std::string settings = text_of(dir / "settings.txt");
  EXPECT_NE(settings.find("\nmusic_volume = 14\n"), std::string::npos) << settings;
  EXPECT_NE(settings.find("\nsound_volume = 12\n"), std::string::npos) << settings;
  EXPECT_NE(settings.find("\nresolution = 320x240\n"), std::string::npos) << settings;
}

// Well into the race, past the slow first frames.
constexpr std::int32_t START_AT = 900;

TEST(MenusE2e, StartInARacePausesItAndTheGameStands) {
  gw::testkit::TempDir data;
  const fs::path dir = data.path();
  // A race frame of the test build may take longer than a short press: START stays held, which
  // opens the pause menu once.
  MenuScript keys;
  keys.hold(START_AT, "start");
  MenuScript shots;
  shots.shot(START_AT - GAP, (dir / "racing.png").string());
  shots.shot(START_AT + 3 * GAP, (dir / "paused.png").string());
  shots.shot(START_AT + 3 * GAP + 60, (dir / "still.png").string());
  const GameRun run = gw::game::testing::run_game(
      dir, {"--skip-title", "--menu-keys", keys.text(), "--menu-shots", shots.text()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto racing = png_load(dir / "racing.png");
  const auto paused = png_load(dir / "paused.png");
  const auto still = png_load(dir / "still.png");
  ASSERT_TRUE(racing && paused && still);
  EXPECT_NE(run.err.find("page None row 0"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("page Pause row 0"), std::string::npos) << run.err;
  // The menu's texts are drawn over the race; 60 VBlanks later only the blinking marker and the
  // cursor row's pulse may differ, the race behind them stands.
  EXPECT_GT(differing_share(*racing, *paused), 0.0);
  EXPECT_LT(differing_share(*paused, *still), 0.02);
}

// The short course won holding CROSS alone (about 35 s of racing from the start), then a new
// press of CROSS: the course menu opens over the race, and save.bin holds the race's best lap.
TEST(MenusE2e, AFinishedRaceGoesBackToTheCourseMenuAndIsSaved) {
  gw::testkit::TempDir data;
  const fs::path dir = data.path();
  constexpr std::int32_t RELEASE_AT = 2700;
  MenuScript keys;
  keys.hold(0, "cross");
  keys.hold(RELEASE_AT, "");
  keys.press(RELEASE_AT + GAP, "cross", 30);
  MenuScript shots;
  shots.shot(RELEASE_AT - GAP, (dir / "finished.png").string());
  shots.shot(RELEASE_AT + 4 * GAP, (dir / "menu.png").string());
  const std::string settings =
      "resolution = 320x240\ncourse = TRACK0" + std::to_string(gw::testkit::SHORT_COURSE_ID) + "\n";
  const GameRun run = gw::game::testing::run_game(
      dir, {"--skip-title", "--menu-keys", keys.text(), "--menu-shots", shots.text()}, settings);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::size_t none = run.err.find("page None");
  const std::size_t menu = run.err.find("page CourseMenu");
  ASSERT_NE(none, std::string::npos) << run.err;
  ASSERT_NE(menu, std::string::npos) << run.err;
  EXPECT_LT(none, menu);
  const auto bytes = gw::base::read_file(dir / "save.bin");
  ASSERT_TRUE(bytes.has_value());
  const auto block = gw::sim::save_file_read(*bytes);
  ASSERT_TRUE(block.has_value()) << block.error();
  // World 1's second slot: a lap of the short course is some 10 s (1/300 s units).
  const std::int32_t best = gw::sim::save_slot_time(*block, 1, 1);
  EXPECT_GT(best, 1500);
  EXPECT_LT(best, 4500);
  EXPECT_NE(gw::sim::save_slot_flags(*block, 1, 1) & 2, 0) << "the won mark";
}

}  // namespace
}  // namespace menus_e2e
