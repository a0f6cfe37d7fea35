// The whole program on the test kit's disc with no display, on each kind of audio output: a real
// (disk) driver, the dummy driver, a driver that does not exist (the run goes on silent, with one
// warning), and --no-audio, which opens no device at all. Then what a race sounds like on the disk
// driver, heard through tone windows over its file: the course's start jingle, then its track,
// and the effects with the music off. Last the mixer's diagnostics: the status lines and the
// file of the mixed sound written at exit.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "shell/tests/e2e/game_run.hpp"
#include "testkit/disc.hpp"
#include "testkit/exe_tables.hpp"
#include "testkit/exe_xa.hpp"
#include "testkit/game.hpp"
#include "testkit/tempdir.hpp"
#include "testkit/tone.hpp"

namespace audio_e2e {
namespace {

namespace fs = std::filesystem;
using gw::game::testing::environment_with;
using gw::game::testing::GameRun;
using gw::game::testing::music_game_cue;
using gw::game::testing::run_game;

const std::vector<std::string> SHOT_RUN = {"--skip-title", "--shot", "s.png", "--shot-at", "60"};

std::vector<std::string> shot_run(const fs::path& data, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = SHOT_RUN;
  args[2] = (data / "s.png").string();
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

TEST(AudioE2e, EveryKindOfOutputLetsTheRunEnd) {
  struct Case {
    const char* driver;
    const char* warning;  // empty: none expected
  };
  const Case cases[] = {
      {"disk", ""},
      {"dummy", ""},
      {"no-such-driver",
       "audio: no output (cannot start SDL (audio): Audio target 'no-such-driver' not available)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.driver);
    gw::testkit::TempDir data;
    const fs::path raw = data.path() / "disk.raw";
    const GameRun run = run_game(
        data.path(), shot_run(data.path()), "resolution = 320x240\n",
        environment_with({std::string("SDL_AUDIODRIVER=") + c.driver,
                          "SDL_DISKAUDIOFILE=" + raw.string(), "GWR_LOG=info"},
                         {"SDL_DISKAUDIODELAY"}));
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(fs::exists(data.path() / "s.png"));
    if (*c.warning != '\0') {
      EXPECT_NE(run.err.find(c.warning), std::string::npos) << run.err;
      EXPECT_EQ(run.err.find("audio: device open"), std::string::npos) << run.err;
    } else {
      EXPECT_NE(run.err.find(std::string("audio: device open on ") + c.driver), std::string::npos)
          << run.err;
      EXPECT_EQ(run.err.find("audio: no output"), std::string::npos) << run.err;
    }
    EXPECT_EQ(fs::exists(raw), std::string_view(c.driver) == "disk");
  }
}

TEST(AudioE2e, NoAudioOpensNoDevice) {
  gw::testkit::TempDir data;
  const fs::path raw = data.path() / "disk.raw";
  const GameRun run = run_game(
      data.path(), shot_run(data.path(), {"--no-audio"}), "resolution = 320x240\n",
      environment_with({"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + raw.string(),
                        "GWR_LOG=info"},
                       {}));
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err.find("audio: device open"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("audio: no output"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(raw));
}

// ---- a race heard ----------------------------------------------------------------------------

constexpr std::size_t WINDOW = 4410;  // 0.1 s

struct Heard {
  GameRun run;
  std::vector<float> left;  // from the first sample the device was given that is not silence
};

// A route race holding CROSS from the first VBlank, shot at fixed step 600, on the disk driver.
Heard race_heard(const fs::path& data, std::vector<std::string> extra) {
  (void)gw::base::write_file_atomic(data / "r.json", std::string("{\"steps\": [[0, \"cross\"]]}\n"),
                                    "json.tmp");
  const fs::path raw = data / "disk.raw";
  std::vector<std::string> args = {"--skip-title", "--route", (data / "r.json").string(),
                                   "--shot",       (data / "s.png").string(), "--shot-at", "600"};
  args.insert(args.end(), extra.begin(), extra.end());
  Heard heard;
  heard.run = gw::game::testing::run_game_on(
      music_game_cue().string(), data, args, "resolution = 320x240\n",
      environment_with({"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + raw.string()},
                       {"SDL_DISKAUDIODELAY"}));
  const auto samples = gw::testkit::read_disk_audio(raw);
  if (!samples) return heard;
  heard.left = gw::testkit::stereo_channel(*samples, 0);
  const auto first = std::find_if(heard.left.begin(), heard.left.end(),
                                  [](float x) { return x != 0.0f; });
  heard.left.erase(heard.left.begin(), first);
  return heard;
}

// The first 0.1 s window from `from` on whose power at `hz` is above `share`.
std::optional<std::size_t> first_window_with(const std::vector<float>& left, double hz,
                                             double share, std::size_t from = 0) {
  for (std::size_t w = from; (w + 1) * WINDOW <= left.size(); ++w)
    if (gw::testkit::tone_power(std::span(left).subspan(w * WINDOW, WINDOW), hz) > share) return w;
  return std::nullopt;
}

double window_rms(const std::vector<float>& left, std::size_t w) {
  double sum = 0.0;
  for (std::size_t i = w * WINDOW; i < (w + 1) * WINDOW; ++i) sum += double{left[i]} * left[i];
  return std::sqrt(sum / WINDOW);
}

TEST(AudioE2e, RaceStartsWithTheJingleThenTheCourseTrack) {
  gw::testkit::TempDir data;
  const Heard h = race_heard(data.path(), {});
  ASSERT_EQ(h.run.exit_code, 0) << h.run.err;
  const double jingle = gw::testkit::standard_track_tone(gw::testkit::STANDARD_JINGLE_TRACK);
  const double course = gw::testkit::standard_track_tone(
      gw::testkit::standard_music_track(gw::testkit::ORACLE_GRID_COURSE_ID));
  const auto jingle_at = first_window_with(h.left, jingle, 0.3);
  ASSERT_TRUE(jingle_at.has_value()) << "no window holds the jingle's tone";
  const auto course_at = first_window_with(h.left, course, 0.3);
  ASSERT_TRUE(course_at.has_value()) << "no window holds the course track's tone";
  EXPECT_LT(*jingle_at, *course_at);
  // Once the course track plays, the jingle is over.
  const auto jingle_again = first_window_with(h.left, jingle, 0.3, *course_at + 1);
  EXPECT_FALSE(jingle_again.has_value()) << "again at window " << jingle_again.value_or(0);
}

// The effects as the simulation rendered them: the device's stream without the silent stretches
// the mixer filled in while the effects queue was empty (the run under the test build is slower
// than real time, so the queue runs dry between frames). One simulation tick at 60 a second is
// 735 frames of it.
std::vector<float> effects_stream(const std::vector<float>& left) {
  constexpr std::size_t GAP = 16;  // exact zeros in a row that no sounding voice makes
  std::vector<float> out;
  std::size_t zeros = 0;
  for (const float x : left) {
    if (x == 0.0f) {
      ++zeros;
      continue;
    }
    if (zeros < GAP) out.insert(out.end(), zeros, 0.0f);
    zeros = 0;
    out.push_back(x);
  }
  return out;
}

TEST(AudioE2e, WithoutMusicTheEffectsAreHeardWithTheCountdownBeeps) {
  gw::testkit::TempDir data;
  const Heard h = race_heard(data.path(), {"--no-music"});
  ASSERT_EQ(h.run.exit_code, 0) << h.run.err;
  const std::vector<float> fx = effects_stream(h.left);
  const std::size_t windows = fx.size() / WINDOW;
  ASSERT_GE(windows, 90u) << "the effects of the first 540 ticks never reached the device";
  std::size_t sounding = 0;
  for (std::size_t w = 0; w < windows; ++w) sounding += window_rms(fx, w) > 1e-3 ? 1 : 0;
  EXPECT_GE(sounding, windows * 9 / 10) << "the engines sound from the start";
  const double jingle = gw::testkit::standard_track_tone(gw::testkit::STANDARD_JINGLE_TRACK);
  EXPECT_FALSE(first_window_with(h.left, jingle, 0.3).has_value()) << "no music";

  // The countdown beeps every 30 ticks from about tick 360, the start sound at 480: each a window
  // whose level rises above twice the engines' usual level.
  std::vector<double> levels;
  for (std::size_t w = 0; w < 58; ++w) levels.push_back(window_rms(fx, w));
  std::nth_element(levels.begin(), levels.begin() + 29, levels.end());
  const double loud = 2.0 * levels[29];
  std::vector<std::size_t> onsets;
  for (std::size_t w = 58; w <= 83 && w < windows; ++w)
    if (window_rms(fx, w) > loud && window_rms(fx, w - 1) <= loud) onsets.push_back(w);
  ASSERT_GE(onsets.size(), 4u) << "beeps between ticks 348 and 498";
  for (std::size_t i = 1; i < onsets.size(); ++i) {
    EXPECT_GE(onsets[i] - onsets[i - 1], 4u);
    EXPECT_LE(onsets[i] - onsets[i - 1], 6u);
  }
}

// ---- the diagnostics ---------------------------------------------------------------------------

std::vector<std::string> lines_starting(const std::string& text, std::string_view prefix) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, end - at);
    if (line.starts_with(prefix)) out.push_back(line);
    at = end + 1;
  }
  return out;
}

TEST(AudioE2e, StatusLinesEveryFiveSecondsAndTheDumpAtExit) {
  gw::testkit::TempDir data;
  const fs::path wav = data.path() / "a.wav";
  std::vector<std::string> args =
      shot_run(data.path(), {"--audio-stats", "--audio-dump", wav.string()});
  args[4] = "360";
  const GameRun run = run_game(data.path(), args);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto mixer = lines_starting(run.err, "audio: t ");
  ASSERT_EQ(mixer.size(), 2u) << run.err;
  EXPECT_TRUE(mixer[0].starts_with("audio: t 0.0 s played ")) << mixer[0];
  EXPECT_TRUE(mixer[1].starts_with("audio: t 5.")) << mixer[1];
  const auto race = lines_starting(run.err, "audio: sim tick ");
  ASSERT_EQ(race.size(), 2u) << "a race runs from the first frame: " << run.err;
  EXPECT_TRUE(race[0].ends_with("phase Intro { countdown: 480 }")) << race[0];

  const auto wrote = lines_starting(run.err, "audio: wrote ");
  ASSERT_EQ(wrote.size(), 1u) << run.err;
  const auto bytes = gw::base::read_file(wav);
  ASSERT_TRUE(bytes.has_value());
  ASSERT_GE(bytes->size(), 44u);
  const std::size_t frames = (bytes->size() - 44) / 4;
  EXPECT_GT(frames, 0u) << "the dummy device pulls the mix";
  EXPECT_EQ(wrote[0], fmt::format("audio: wrote {} frames to {}", frames, wav.string()));
  EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + 4), "RIFF");
  EXPECT_EQ(std::string(bytes->begin() + 36, bytes->begin() + 40), "data");
}

}  // namespace
}  // namespace audio_e2e
