// The whole program racing on the test kit's disc with no display (SDL's dummy video driver, the
// frames drawn into an offscreen image): a route-driven race with its trace and shot, the same
// race again, the effects switches, split screen, border bars, the 30 Hz rate, a replay of the
// written trace, and the error when there is no display at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "shell/tests/e2e/game_run.hpp"
#include "sim/items/pickups.hpp"
#include "testkit/course_fixture.hpp"
#include "testkit/course_scenery.hpp"
#include "testkit/game.hpp"
#include "testkit/hud_pages.hpp"
#include "testkit/kart_record.hpp"
#include "testkit/tempdir.hpp"
#include "trace/trace.hpp"

namespace gw::game {
namespace {

namespace fs = std::filesystem;
using testing::CLOCK;
using testing::GameRun;
using testing::HudBoxes;
using testing::ink_in;
using testing::LAP_COUNTER;
using testing::Png;

// Cross held from the first VBlank (the countdown holds the karts until about VBlank 480), then
// some steering each way once the kart rolls among its rivals.
constexpr const char* ROUTE =
    "{\"steps\": [[0, \"cross\"], [520, \"cross+right\"], [550, \"cross\"], "
    "[570, \"cross+left\"], [590, \"cross\"]]}\n";
constexpr std::uint64_t SHOT_AT = 640;

// The environment of a run whose test reads no validation message: the validation layer checks
// every draw, and what it finds is logged nowhere the test looks (GWR_LOG=off).
std::vector<std::string> unvalidated(const std::vector<std::string>& set = {}) {
  return testing::environment_with(set, {"GW_VULKAN_VALIDATION"});
}

struct Race {
  GameRun run;
  std::optional<Png> png;
  std::optional<trace::Trace> trace;
};

// One race on the course tool runs race on, driven as `driving` says, shot at `shot_at` fixed
// steps.
Race driven_race(const fs::path& data, const std::vector<std::string>& driving,
                 std::vector<std::string> extra, std::int64_t shot_at,
                 const std::string& settings, const std::vector<std::string>& env) {
  std::vector<std::string> args = {"--skip-title", "--course",
                                   std::to_string(testkit::ORACLE_GRID_COURSE_ID)};
  args.insert(args.end(), driving.begin(), driving.end());
  args.insert(args.end(), {"--shot", (data / "shot.png").string(), "--shot-at",
                           std::to_string(shot_at)});
  args.insert(args.end(), extra.begin(), extra.end());
  Race out;
  out.run = testing::run_game(data, args, settings, env);
  out.png = testing::png_load(data / "shot.png");
  if (fs::exists(data / "trace.jsonl"))
    if (auto t = trace::trace_read(data / "trace.jsonl")) out.trace = std::move(*t);
  return out;
}

// The race driven by ROUTE.
Race race(const fs::path& data, std::vector<std::string> extra, std::int64_t shot_at = SHOT_AT,
          const std::string& settings = "resolution = 320x240\n",
          const std::vector<std::string>& env = unvalidated()) {
  (void)base::write_file_atomic(data / "route.json", std::string(ROUTE), "json.tmp");
  return driven_race(data, {"--route", (data / "route.json").string()}, std::move(extra),
                     shot_at, settings, env);
}

bool one_colour(const Png& png, std::uint32_t y0, std::uint32_t y1) {
  for (std::uint32_t y = y0; y < y1; ++y)
    for (std::uint32_t x = 0; x < png.width; ++x)
      if (std::memcmp(png.at(x, y), png.at(0, y0), 3) != 0) return false;
  return true;
}

std::size_t pixels_differing(const Png& a, const Png& b) {
  std::size_t n = 0;
  for (std::size_t i = 0; i + 4 <= a.rgba.size() && i + 4 <= b.rgba.size(); i += 4)
    n += std::memcmp(&a.rgba[i], &b.rgba[i], 3) != 0 ? 1 : 0;
  return n;
}

// The baseline race, run once for the suite with its trace written.
class RaceE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = std::make_unique<testkit::TempDir>();
    // With the validation layer on and its messages logged, and a line for every shadow drawn.
    first_ = std::make_unique<Race>(
        race(folder_->path(), {"--trace-out", (folder_->path() / "trace.jsonl").string()}, SHOT_AT,
             "resolution = 320x240\n",
             testing::environment_with(
                 {"GW_VULKAN_VALIDATION=1", "GWR_LOG=warn", "GWR_SHADOW_DEBUG=1"}, {})));
  }
  static void TearDownTestSuite() {
    first_.reset();
    folder_.reset();
  }
  static inline std::unique_ptr<testkit::TempDir> folder_;
  static inline std::unique_ptr<Race> first_;
};

TEST_F(RaceE2e, RouteRaceWritesItsShotAndTraceWithNoValidationMessage) {
  const Race& r = *first_;
  ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
  EXPECT_EQ(r.run.err.find("validation"), std::string::npos) << r.run.err;
  ASSERT_TRUE(r.png.has_value());
  EXPECT_EQ(r.png->width, 320u);
  EXPECT_EQ(r.png->height, 240u);
  bool opaque = true;
  for (std::size_t i = 3; i < r.png->rgba.size(); i += 4) opaque = opaque && r.png->rgba[i] == 255;
  EXPECT_TRUE(opaque);
  EXPECT_FALSE(one_colour(*r.png, 0, r.png->height));
  // The kart's shadow is drawn from the test disc's shadow texture.
  EXPECT_NE(r.run.err.find("shadow tick "), std::string::npos);

  ASSERT_TRUE(r.trace.has_value());
  const trace::Trace& t = *r.trace;
  ASSERT_GE(t.rows.size(), SHOT_AT);
  for (std::size_t i = 0; i < t.rows.size(); ++i) ASSERT_EQ(t.rows[i].tick, i + 1);
  const auto speed = trace::trace_column_index(t, "speed");
  ASSERT_TRUE(speed.has_value());
  EXPECT_EQ(t.rows.front().values[*speed], 0);
  std::int64_t fastest = 0;
  for (const auto& row : t.rows) fastest = std::max(fastest, row.values[*speed]);
  EXPECT_GT(fastest, 1000);
  EXPECT_EQ(t.rows.front().pad & 0x4000, 0x4000);  // cross
}

// Whether a line of `err` starts with `head` and holds `part`.
bool has_line(const std::string& err, const std::string& head, const std::string& part) {
  for (std::size_t at = err.find(head); at != std::string::npos; at = err.find(head, at + 1)) {
    if (at != 0 && err[at - 1] != '\n') continue;
    const std::string line = err.substr(at, err.find('\n', at) - at);
    if (line.find(part) != std::string::npos) return true;
  }
  return false;
}

// The test disc's boxes and charges lie ahead of the player's grid slot: both lists cast their
// shadows, at full size (a shown pickup), in a short race.
TEST_F(RaceE2e, PickupsAheadOfTheGridCastTheirShadows) {
  const std::string& err = first_->run.err;
  ASSERT_EQ(first_->run.exit_code, 0) << err;
  for (const std::size_t slot : {sim::items::BOX_FIRST, sim::items::CHARGE_FIRST})
    EXPECT_TRUE(has_line(err, "pickup shadow " + std::to_string(slot) + " key ", "scale: 128,"))
        << slot << "\n"
        << err;
}

// Pixels of the rows y0..y1 within 24 of one of the colours in every channel, the colours being
// the RAW palette's bytes as a 15-bit page colour shows them.
std::size_t pixels_near(const Png& png, std::uint32_t y0, std::uint32_t y1,
                        const std::array<std::array<std::uint8_t, 3>, 2>& colours) {
  std::size_t n = 0;
  for (std::uint32_t y = y0; y < y1; ++y) {
    for (std::uint32_t x = 0; x < png.width; ++x) {
      const std::uint8_t* p = png.at(x, y);
      n += std::ranges::any_of(colours, [&](const std::array<std::uint8_t, 3>& c) {
             for (std::size_t k = 0; k < 3; ++k) {
               const int shown = (c[k] >> 3) * 255 / 31;
               if (std::abs(int{p[k]} - shown) > 24) return false;
             }
             return true;
           })
               ? 1
               : 0;
    }
  }
  return n;
}

// A race the computer drives for the player, round the loop, shot at SHOT_AT.
Race autopilot_race(const fs::path& data, std::vector<std::string> extra,
                    const std::vector<std::string>& env) {
  return driven_race(data, {"--autopilot"}, std::move(extra), SHOT_AT, "resolution = 320x240\n",
                     env);
}

// The road's checker lies under the karts in the lower third, the sky (no road colour) at the
// top; the layer report lists the scenery's polygons; and with the road's object hidden the
// checker's pixels are gone, so it is the road they came from.
TEST(RaceSceneryE2e, TheRoadsCheckerLiesUnderTheKartsBelowTheSky) {
  testkit::TempDir data;
  const Race shown =
      autopilot_race(data.path(), {"--layer-report", (data.path() / "layers.txt").string()},
                     testing::environment_with({"GW_VULKAN_VALIDATION=1", "GWR_LOG=warn"}, {}));
  ASSERT_EQ(shown.run.exit_code, 0) << shown.run.err;
  EXPECT_EQ(shown.run.err.find("validation"), std::string::npos) << shown.run.err;
  ASSERT_TRUE(shown.png.has_value());
  const Png& png = *shown.png;
  const std::uint32_t third = png.height / 3;
  const std::size_t road = pixels_near(png, 2 * third, png.height, testkit::COURSE_ROAD_COLOURS);
  EXPECT_GE(road, std::size_t{png.width} * third / 20);
  EXPECT_EQ(pixels_near(png, 0, png.height / 6, testkit::COURSE_ROAD_COLOURS), 0u);

  testkit::DatBuilder dat = testkit::race_course_dat();
  const testkit::CourseScenery scenery = testkit::add_course_scenery(dat, testkit::CourseMirror::On);
  const auto report = base::read_file(data.path() / "layers.txt");
  ASSERT_TRUE(report.has_value());
  const std::string text(report->begin(), report->end());
  struct Line {
    std::size_t object;
    const char* counts;  // textured/all polygons
  };
  for (const Line& l : {Line{scenery.road, "32/32"}, Line{scenery.verges, "64/64"},
                        Line{scenery.tree, "2/3"}, Line{scenery.sign, "3/4"},
                        Line{scenery.post, "0/2"}, Line{scenery.board, "1/1"},
                        Line{scenery.hill, "1/1"}}) {
    SCOPED_TRACE(l.object);
    const std::string head = "\n" + std::to_string(l.object) + " ";
    const std::size_t at = text.find(head);
    ASSERT_NE(at, std::string::npos) << text;
    const std::string line = text.substr(at + 1, text.find('\n', at + 1) - at - 1);
    EXPECT_NE(line.find(std::string(" ") + l.counts + " "), std::string::npos) << line;
  }

  testkit::TempDir other;
  const Race hidden =
      autopilot_race(other.path(), {}, unvalidated({"GWR_HIDE=" + std::to_string(scenery.road)}));
  ASSERT_EQ(hidden.run.exit_code, 0) << hidden.run.err;
  ASSERT_TRUE(hidden.png.has_value());
  EXPECT_LT(pixels_near(*hidden.png, 2 * third, png.height, testkit::COURSE_ROAD_COLOURS),
            road / 20);
}

// The HUD's other boxes: the place badge round (256, 32), the item slots at x 48, and sky that no
// HUD part covers.
constexpr HudBoxes BADGE{240, 16, 272, 44};
constexpr HudBoxes SLOTS{24, 16, 72, 76};
constexpr HudBoxes SKY{100, 60, 200, 90};

// At the shot the race runs: its clock, lap counter, place badge and item slots are drawn from the
// disc's HUD pages, and nothing else of the picture is in their ink.
TEST_F(RaceE2e, TheHudShowsClockLapsPlaceAndSlotsInItsInk) {
  ASSERT_TRUE(first_->png.has_value());
  const Png& png = *first_->png;
  for (const auto& [what, box] : {std::pair{"clock", CLOCK},
                                  {"lap counter", LAP_COUNTER},
                                  {"badge", BADGE},
                                  {"slots", SLOTS}}) {
    SCOPED_TRACE(what);
    const float area = (box.x1 - box.x0) * (box.y1 - box.y0) * png.width * png.height / (512 * 240);
    EXPECT_GE(static_cast<float>(ink_in(png, box)), area / 8);
  }
  EXPECT_EQ(ink_in(png, SKY), 0u);
}

// In the countdown (tick 100) the laps text stands where the clock will, and no lap counter shows
// yet: a 640 x 480 picture.
TEST(RaceHudE2e, DuringTheCountdownTheLapsTextStandsWhereTheClockWill) {
  testkit::TempDir data;
  const Race r = race(data.path(), {}, 100, "resolution = 640x480\n");
  ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
  ASSERT_TRUE(r.png.has_value());
  ASSERT_EQ(r.png->width, 640u);
  EXPECT_GE(ink_in(*r.png, CLOCK), 640u * 480u / 400);
  EXPECT_EQ(ink_in(*r.png, LAP_COUNTER), 0u);
  EXPECT_EQ(ink_in(*r.png, SKY), 0u);
}

TEST_F(RaceE2e, RunsAlikeTwice) {
  testkit::TempDir data;
  const Race again = race(data.path(), {"--trace-out", (data.path() / "trace.jsonl").string()});
  ASSERT_EQ(again.run.exit_code, 0) << again.run.err;
  ASSERT_TRUE(first_->trace && again.trace && first_->png && again.png);
  // A shot run's clock moves one display frame a frame, so both runs take the same fixed steps
  // in every frame, up to the exit: the same trace and the same picture, byte for byte.
  EXPECT_EQ(first_->trace->rows.size(), again.trace->rows.size());
  EXPECT_TRUE(first_->trace->rows == again.trace->rows);
  EXPECT_EQ(pixels_differing(*first_->png, *again.png), 0u);
  EXPECT_TRUE(base::read_file(folder_->path() / "shot.png").value() ==
              base::read_file(data.path() / "shot.png").value());
}

TEST_F(RaceE2e, EffectsSwitchesChangeThePicture) {
  ASSERT_TRUE(first_->png.has_value());
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> env;
  };
  const Case cases[] = {{"no shadows", {}, {"GWR_NO_SHADOW=1"}},
                        {"linear blending", {"--set", "fx_blend=linear"}, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::TempDir data;
    const Race r = race(data.path(), c.args, SHOT_AT, "resolution = 320x240\n", unvalidated(c.env));
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    ASSERT_TRUE(r.png.has_value());
    EXPECT_GE(pixels_differing(*first_->png, *r.png), 320u * 240u / 100);
  }
}

// With the HUD's debug line on: one line a frame of the two-player race (the shot's steps take a
// frame each, the load a few more), the place badge of each player at x 48 on their rows, the
// clock on the middle line.
TEST_F(RaceE2e, TwoPlayersShareTheScreenInHalves) {
  testkit::TempDir data;
  const Race r = race(data.path(), {"--players", "2"}, SHOT_AT, "resolution = 320x240\n",
                      testing::environment_with({"GWR_HUD_DEBUG=1"}, {}));
  ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
  std::size_t lines = 0;
  for (std::size_t at = r.run.err.find("two_hud "); at != std::string::npos;
       at = r.run.err.find("two_hud ", at + 1)) {
    const std::string line = r.run.err.substr(at, r.run.err.find('\n', at) - at);
    EXPECT_TRUE(line.starts_with("two_hud mode 1 cd ") &&
                line.find(" fin false false prims ") != std::string::npos)
        << line;
    ++lines;
  }
  EXPECT_GE(lines, SHOT_AT);
  EXPECT_LE(lines, SHOT_AT + 60);
  ASSERT_TRUE(r.png.has_value());
  const std::uint32_t half = r.png->height / 2;
  EXPECT_FALSE(one_colour(*r.png, 0, half));
  EXPECT_FALSE(one_colour(*r.png, half, r.png->height));
  // Each half is a picture of its own: the sky starts again at the top of the lower half.
  EXPECT_FALSE(std::memcmp(r.png->at(160, half - 1), r.png->at(160, half), 3) == 0 &&
               std::memcmp(r.png->at(10, half - 1), r.png->at(10, half), 3) == 0);
  EXPECT_GE(pixels_differing(*first_->png, *r.png), 320u * 240u / 10);
  for (const auto& [what, box] : {std::pair{"badge 1", HudBoxes{36, 83, 60, 107}},
                                  {"badge 2", HudBoxes{36, 132, 60, 156}},
                                  {"clock", HudBoxes{226, 112, 286, 128}}}) {
    SCOPED_TRACE(what);
    EXPECT_GE(ink_in(*r.png, box), 10u);
  }
}

// In a frame of the countdown, and also in the very first frame, which is laid out before the
// offscreen picture exists. The bars are the frame's layout, the same in every frame of a race.
TEST_F(RaceE2e, TheGamesAspectLeavesBlackBarsBesideTheView) {
  for (const std::int64_t shot_at : {std::int64_t{60}, std::int64_t{-1}}) {
    SCOPED_TRACE(shot_at);
    testkit::TempDir data;
    const Race r = race(data.path(), {"--set", "aspect=4:3"}, shot_at, "resolution = 400x240\n");
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    ASSERT_TRUE(r.png.has_value());
    ASSERT_EQ(r.png->width, 400u);
    // 4:3 in 240 lines is 320 columns: 40 black columns on each side.
    for (std::uint32_t y = 0; y < r.png->height; ++y) {
      for (const std::uint32_t x : {0u, 39u, 360u, 399u}) {
        const std::uint8_t* p = r.png->at(x, y);
        ASSERT_TRUE(p[0] == 0 && p[1] == 0 && p[2] == 0) << x << "," << y;
      }
    }
    if (shot_at > 0) {
      EXPECT_FALSE(one_colour(*r.png, 0, r.png->height));
    }
  }
}

TEST_F(RaceE2e, ThirtyHertzRunsToItsShot) {
  testkit::TempDir data;
  // Half as many fixed steps reach the same VBlank.
  const Race r = race(data.path(), {"--set", "logic_hz=30"}, SHOT_AT / 2);
  ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
  ASSERT_TRUE(r.png.has_value());
  EXPECT_FALSE(one_colour(*r.png, 0, r.png->height));
}

// The written trace under a recorder's name ("run.trace.jsonl") with its kart records beside it
// ("run.kart.bin"): the replay reads both, and its view follows the recorded poses, as the
// visibility diagnostic shows at every hundredth tick (once each: only a tick changes the race).
TEST_F(RaceE2e, ReplayOfTheWrittenTraceRunsToAShot) {
  ASSERT_EQ(first_->run.exit_code, 0);
  ASSERT_TRUE(first_->trace.has_value());
  const trace::Trace& t = *first_->trace;
  testkit::TempDir data;
  const fs::path trace_path = data.path() / "run.trace.jsonl";
  fs::copy_file(folder_->path() / "trace.jsonl", trace_path);
  const auto column = [&](const trace::TraceRow& row, const char* name) {
    const auto index = trace::trace_column_index(t, name);
    EXPECT_TRUE(index.has_value()) << name;
    return index ? static_cast<std::int32_t>(row.values[*index]) : 0;
  };
  std::vector<std::uint8_t> records;
  for (const trace::TraceRow& row : t.rows) {
    std::array<std::int16_t, 9> m{};
    for (std::size_t i = 0; i < m.size(); ++i)
      m[i] = static_cast<std::int16_t>(column(row, ("m" + std::to_string(i)).c_str()));
    const testkit::Bytes record =
        testkit::posed_kart_record({column(row, "x"), column(row, "y"), column(row, "z")},
                                   static_cast<std::int16_t>(column(row, "heading")), m);
    records.insert(records.end(), record.begin(), record.end());
  }
  ASSERT_TRUE(
      base::write_file_atomic(data.path() / "run.kart.bin", records, "bin.tmp").has_value());

  const fs::path shot = data.path() / "shot.png";
  const GameRun run =
      testing::run_game(data.path(),
                        {"--skip-title", "--course", std::to_string(testkit::ORACLE_GRID_COURSE_ID),
                         "--replay", trace_path.string(), "--shot", shot.string(), "--shot-at",
                         "300", "--set", "faithful_draw_distance=true", "--debug-vis"},
                        "resolution = 320x240\n", unvalidated());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err.find("no kart sidecar"), std::string::npos) << run.err;
  const auto png = testing::png_load(shot);
  ASSERT_TRUE(png.has_value());
  EXPECT_FALSE(one_colour(*png, 0, png->height));
  for (const std::size_t tick : {100u, 200u, 300u}) {
    const trace::TraceRow& row = t.rows[tick - 1];
    ASSERT_EQ(row.tick, tick);
    const std::string eye = "tick " + std::to_string(tick) + " eye [" +
                            std::to_string(column(row, "cam_x") / 32) + ", " +
                            std::to_string(column(row, "cam_y") / 32) + ", " +
                            std::to_string(column(row, "cam_z") / 32) + "] ";
    const std::size_t at = run.err.find(eye);
    EXPECT_NE(at, std::string::npos) << eye << "\n" << run.err;
    EXPECT_EQ(run.err.find("tick " + std::to_string(tick) + " eye", at + 1), std::string::npos)
        << run.err;
  }
}

// A replay holds no session: it builds no effect geometry and its kart, placed from the trace
// alone, casts no shadow, while the live race it recorded drew one every frame.
TEST_F(RaceE2e, AReplayDrawsNoEffectGeometry) {
  ASSERT_EQ(first_->run.exit_code, 0);
  ASSERT_NE(first_->run.err.find("shadow tick "), std::string::npos);
  testkit::TempDir data;
  const fs::path shot = data.path() / "shot.png";
  const GameRun run = testing::run_game(
      data.path(),
      {"--skip-title", "--course", std::to_string(testkit::ORACLE_GRID_COURSE_ID), "--replay",
       (folder_->path() / "trace.jsonl").string(), "--shot", shot.string(), "--shot-at", "120"},
      "resolution = 320x240\n", unvalidated({"GWR_SHADOW_DEBUG=1", "GWR_FX_DEBUG=1"}));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(testing::png_load(shot).has_value());
  for (const char* line : {"shadow ", "decal "})
    EXPECT_EQ(run.err.find(line), std::string::npos) << run.err;
}

TEST(RaceE2eNoDisplay, WithoutADisplayOrADriverTheRunEndsWithTheWindowError) {
  testkit::TempDir data;
  const GameRun run = testing::run_game(
      data.path(), {"--skip-title", "--shot", (data.path() / "shot.png").string()},
      "resolution = 320x240\n",
      testing::environment_with({"GWR_LOG=warn"},
                                {"SDL_VIDEODRIVER", "DISPLAY", "WAYLAND_DISPLAY"}));
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_NE(run.err.find("no display"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(data.path() / "shot.png"));
}

}  // namespace
}  // namespace gw::game
