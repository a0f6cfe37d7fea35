// The whole program on the test kit's disc with no display: the title shot freezes the title and
// saves it, with the main menu over the scene once START was forced, the confirmation sound heard
// on the disk driver; a shot that cannot be written ends the run with code 1. In this process, on
// a hand-moved clock: the idle title relaunches into the attract demo, and START brings it back.
// A demo started from the command line shows "DEMO" over its race; the ending scrolls its credits,
// opens its bonus menu on START and leaves for the title from its last row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "assets/hud.hpp"
#include "assets/hud_text.hpp"
#include "audio/tests/log_capture.hpp"
#include "engine/app/time.hpp"
#include "screens/demo.hpp"
#include "screens/menus.hpp"
#include "screens/save.hpp"
#include "screens/title.hpp"
#include "services/courses.hpp"
#include "services/loadphase.hpp"
#include "services/pad.hpp"
#include "services/racestate.hpp"
#include "services/settings.hpp"
#include "shell/main.hpp"
#include "sim/save_store.hpp"
#include "shell/tests/e2e/game_run.hpp"
#include "shell/tests/race_fixture.hpp"
#include "testkit/menu_script.hpp"
#include "testkit/tempdir.hpp"
#include "testkit/tone.hpp"

namespace title_e2e {
namespace {

namespace fs = std::filesystem;
using gw::game::testing::environment_with;
using gw::game::testing::GameRun;
using gw::game::testing::Png;

constexpr char SETTINGS[] = "resolution = 320x240\nskip_intro_movies = true\n";

struct TitleRun {
  GameRun run;
  std::optional<Png> png;
  std::vector<float> left;  // the disk driver's left channel
};

TitleRun title_run(const fs::path& data, const std::string& shot, std::vector<std::string> extra) {
  const fs::path raw = data / "disk.raw";
  std::vector<std::string> args = {"--title-shot", shot, "--title-shot-at", "100"};
  args.insert(args.end(), extra.begin(), extra.end());
  TitleRun out;
  out.run = gw::game::testing::run_game(
      data, args, SETTINGS,
      environment_with({"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + raw.string(),
                        "GWR_LOG=info"},
                       {"SDL_DISKAUDIODELAY"}));
  out.png = gw::game::testing::png_load(shot);
  if (const auto samples = gw::testkit::read_disk_audio(raw))
    out.left = gw::testkit::stereo_channel(*samples, 0);
  return out;
}

// The strongest share of the confirmation sound's low sweep (90 down to 50 Hz) in any 0.1 s of
// what was rendered: the silent stretches the device filled in while the program fell behind
// (the test build runs slower than real time) are taken out, for their edges would count as low
// tones.
double loudest_thud(const std::vector<float>& left) {
  constexpr std::size_t GAP = 16;  // exact zeros in a row that no sounding voice makes
  std::vector<float> heard;
  std::size_t zeros = 0;
  for (const float x : left) {
    if (x == 0.0f) {
      ++zeros;
      continue;
    }
    if (zeros < GAP && !heard.empty()) heard.insert(heard.end(), zeros, 0.0f);
    zeros = 0;
    heard.push_back(x);
  }
  constexpr std::size_t WINDOW = 4410;
  double best = 0.0;
  for (std::size_t at = 0; at + WINDOW <= heard.size(); at += WINDOW / 2)
    best = std::max(best,
                    gw::testkit::tone_power(std::span(heard).subspan(at, WINDOW), 75.0));
  return best;
}

TEST(TitleE2e, TheShotShowsTheMainMenuOverTheTitleAfterAForcedStart) {
  gw::testkit::TempDir data;
  const fs::path with_menu = data.path() / "t.png";
  const TitleRun start = title_run(data.path(), with_menu.string(), {"--title-press-start", "40"});
  ASSERT_EQ(start.run.exit_code, 0) << start.run.err;
  EXPECT_NE(start.run.err.find("title: START -> main menu (counter 4"), std::string::npos)
      << start.run.err;
  ASSERT_TRUE(start.png.has_value());
  EXPECT_EQ(start.png->width, 320u);
  EXPECT_EQ(start.png->height, 240u);

  const fs::path bare = data.path() / "bare.png";
  const TitleRun title = title_run(data.path(), bare.string(), {});
  ASSERT_EQ(title.run.exit_code, 0) << title.run.err;
  EXPECT_EQ(title.run.err.find("title: START"), std::string::npos) << title.run.err;
  ASSERT_TRUE(title.png.has_value());

  // The title has faded in: the scene is not black. The menu's rows lie in the middle of the
  // picture; the frames are otherwise the same title scene at the same VBlank.
  std::size_t lit = 0;
  std::size_t rows_differ = 0;
  for (std::uint32_t y = 0; y < 240; ++y) {
    for (std::uint32_t x = 0; x < 320; ++x) {
      const std::uint8_t* a = start.png->at(x, y);
      const std::uint8_t* b = title.png->at(x, y);
      lit += (b[0] | b[1] | b[2]) != 0 ? 1 : 0;
      if (y >= 60 && y < 200 && x >= 60 && x < 260 &&
          (a[0] != b[0] || a[1] != b[1] || a[2] != b[2]))
        ++rows_differ;
    }
  }
  EXPECT_GT(lit, 320u * 240u / 2);
  EXPECT_GT(rows_differ, 200u);

  // The confirmation sound is heard in the run that pressed START. A run without START can hear
  // the same sound too, for the menus play it when they ask for their track while no music plays
  // (the kit's disc has none), so only its presence is checked here; that the title plays it on
  // START alone is pinned where the title's frame runs on its own. Late blocks on a loaded machine
  // cut the sweep up, so its share falls well below a quiet run's (about 0.14); silence gives 0.
  ASSERT_FALSE(start.left.empty());
  EXPECT_GT(loudest_thud(start.left), 0.01);
}

TEST(TitleE2e, AShotIntoAMissingFolderEndsTheRunWithCode1) {
  gw::testkit::TempDir data;
  const fs::path out = data.path() / "missing" / "t.png";
  const GameRun run = gw::game::testing::run_game(
      data.path(), {"--title-shot", out.string(), "--title-shot-at", "40"}, SETTINGS);
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_NE(run.err.find("shot: cannot write " + out.string()), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(out));
}

// Pixels in the rectangle [x0, x1) x [y0, y1) that are not sky: the sky of the test courses is a
// pale blue, bluer than it is red or green.
std::size_t not_sky(const Png& png, std::uint32_t x0, std::uint32_t x1, std::uint32_t y0,
                    std::uint32_t y1) {
  std::size_t n = 0;
  for (std::uint32_t y = y0; y < y1; ++y) {
    for (std::uint32_t x = x0; x < x1; ++x) {
      const std::uint8_t* p = png.at(x, y);
      n += p[2] > p[0] && p[2] >= p[1] ? 0 : 1;
    }
  }
  return n;
}

TEST(TitleE2e, ADemoRaceShowsDemoOverTheRace) {
  gw::testkit::TempDir data;
  const fs::path shot = data.path() / "d.png";
  const GameRun run = gw::game::testing::run_game(
      data.path(), {"--skip-title", "--demo", "--menu-shots", "120:" + shot.string()}, SETTINGS);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto png = gw::game::testing::png_load(shot);
  ASSERT_TRUE(png.has_value());
  ASSERT_EQ(png->width, 320u);
  // "DEMO" stands centred at y 30 of the 240 lines, in front of the sky; nothing above it.
  EXPECT_GT(not_sky(*png, 140, 180, 15, 45), 30u);
  EXPECT_EQ(not_sky(*png, 140, 180, 0, 12), 0u);
}

TEST(TitleE2e, TheEndingScrollsItsCreditsOpensItsMenuAndLeavesForTheTitle) {
  gw::testkit::TempDir data;
  const fs::path credits = data.path() / "c.png";
  const fs::path menu = data.path() / "m.png";
  const fs::path title = data.path() / "t.png";
  // Steps a second apart, the first well after the slow first frames of the test build.
  constexpr std::int32_t GAP = 60;
  gw::testkit::MenuScript keys;
  keys.press(600, "start", GAP / 2);
  for (std::int32_t i = 0; i < 6; ++i) keys.press(600 + GAP * (i + 1), "down", GAP / 2);
  keys.press(600 + GAP * 8, "cross", GAP / 2);
  gw::testkit::MenuScript shots;
  shots.shot(550, credits.string()).shot(600 + GAP * 7, menu.string());
  shots.shot(600 + GAP * 8 + 600, title.string());
  const GameRun run = gw::game::testing::run_game(
      data.path(), {"--ending", "--menu-keys", keys.text(), "--menu-shots", shots.text()},
      SETTINGS, environment_with({"GWR_LOG=info"}, {}));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err.find("the end:"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("boot 1: TITLE in"), std::string::npos) << run.err;
  const auto c = gw::game::testing::png_load(credits);
  const auto m = gw::game::testing::png_load(menu);
  const auto t = gw::game::testing::png_load(title);
  ASSERT_TRUE(c && m && t);
  // Above the horizon the ending course shows only sky: there the rising credit lines stand (the
  // slow first frames hold the scene back, so they may stand anywhere from the middle up), and
  // later the menu's prompt and first rows, once the credits have passed.
  EXPECT_GT(not_sky(*c, 100, 220, 0, 100), 40u);
  EXPECT_GT(not_sky(*m, 100, 220, 20, 100), 40u);
}

// The assembled program in this process: frames of a quarter second each (the fixed loop runs 15
// ticks in one), player 1's pad word set by hand after the pads are sampled.
struct InProcessRun {
  gw::engine::App app;
  std::shared_ptr<gw::engine::Duration> now = std::make_shared<gw::engine::Duration>(0);
  std::shared_ptr<std::uint16_t> held = std::make_shared<std::uint16_t>(0);

  explicit InProcessRun(const std::vector<std::string>& args) {
    using namespace gw::game;
    args_set_process(args);
    save_install();
    app_build(app, settings_get(), 60, plugin_table());
    app.world().insert_resource(gw::engine::TimeSource{[now = now] { return *now; }});
    app.add_system(gw::engine::schedules::PRE_UPDATE, "test_pad",
                   [held = held](gw::engine::World& w) {
                     w.resource_mut<PadInput>().held[0] = *held;
                   })
        .after("input_sample");
  }
  void frame() {
    *now += gw::engine::duration_from_secs(0.25);
    app.update();
  }
  // Frames until `done` holds, at most `limit`; whether it came.
  template <class F>
  bool frames_until(F done, int limit) {
    for (int i = 0; i < limit; ++i) {
      if (done()) return true;
      frame();
    }
    return done();
  }
  std::uint32_t vblank() {
    const auto* race = app.world().get_resource<gw::game::RaceRes>();
    const auto* session = race != nullptr ? gw::game::race_live_session(*race) : nullptr;
    return session != nullptr ? session->race.vblank_total : 0;
  }
};

TEST(TitleE2e, AnIdleTitleRelaunchesIntoTheDemoAndStartBringsTheTitleBack) {
  gw::game::testing::in_child([] {
    using namespace gw::game;
    ::setenv("SDL_VIDEODRIVER", "dummy", 1);
    gw::game::testing::use_test_game_disc();
    const gw::testkit::TempDir data;
    ASSERT_TRUE(gw::base::write_file_atomic(data.path() / "settings.txt", SETTINGS, "txt.tmp"));
    // The title's random stream from a fixed seed, so the demo's course is always the same.
    InProcessRun run({"gw-game", "--data-dir", data.path().string(), "--title-oracle"});
    gw::game::testing::LogCapture log;  // after the start-up, which sets the program's logger
    gw::engine::World& w = run.app.world();
    // A save with every course closed: the demo's course is not the player's.
    gw::sim::save_store_with([](gw::sim::SaveStore& store) {
      for (std::size_t cell = 0; cell < 36; ++cell) gw::sim::save_set_u16(store.block, 6 + 8 * cell, 0);
    });
    ASSERT_TRUE(run.frames_until([&] { return run.vblank() > 0; }, 8));
    EXPECT_EQ(courses_current_row().id, COURSE_TITLE);

    // Nothing touched: the relaunch is asked for once 1800 VBlanks have passed.
    ASSERT_TRUE(run.frames_until([] { return loading_phase() != 0; }, 200));
    EXPECT_GE(run.vblank(), 1800u);
    EXPECT_LT(run.vblank(), 1800u + 16);
    EXPECT_TRUE(w.resource<DemoState>().requested);
    const std::vector<std::string> lines = log.sink->last_formatted();
    const auto idle_line = std::ranges::find_if(
        lines, [](const std::string& line) { return line.starts_with("demo: idle "); });
    ASSERT_NE(idle_line, lines.end());

    // The demo: a race course, "DEMO" over it.
    ASSERT_TRUE(run.frames_until(
        [] { return loading_phase() == 0 && courses_current_row().id != COURSE_TITLE; }, 200));
    EXPECT_TRUE(args_demo_mode(courses_current_row().id));
    EXPECT_NE(idle_line->find("attract demo on " + courses_current_row().name + " (recent ["),
              std::string::npos)
        << *idle_line;
    const auto hud = gw::assets::hud_tables_from_exe(menus_exe_read());
    ASSERT_TRUE(hud.has_value());
    std::vector<gw::assets::HudPrim> demo;
    gw::assets::hud_push_sprites(demo, gw::assets::hud_text(*hud, "DEMO", 256, 30, 0, 1, 6, 0x60));
    const auto shows_demo = [&] {
      const auto& prims = w.resource<TitlePrims>().prims;
      return prims && prims->size() >= demo.size() &&
             std::equal(demo.begin(), demo.end(), prims->begin());
    };
    ASSERT_TRUE(run.frames_until(shows_demo, 8));

    // START: back to the title, the course not being open in a new save.
    EXPECT_FALSE(gw::sim::save_store_course_open(courses_current_row().id));
    *run.held = PAD_START;
    ASSERT_TRUE(run.frames_until([] { return loading_phase() != 0; }, 8));
    *run.held = 0;
    const std::vector<std::string> after = log.sink->last_formatted();
    EXPECT_NE(std::ranges::find(after, "demo: START -> the title\n"), after.end());
    ASSERT_TRUE(run.frames_until(
        [&] { return courses_current_row().id == COURSE_TITLE && w.has_resource<TitleRes>(); },
        200));
    EXPECT_FALSE(args_demo_mode(courses_current_row().id));
    EXPECT_FALSE(w.resource<DemoState>().requested);
  });
}

}  // namespace
}  // namespace title_e2e
