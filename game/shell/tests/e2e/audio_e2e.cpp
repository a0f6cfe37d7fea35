// The whole program on the test kit's disc with no display, on each kind of audio output: a real
// (disk) driver, the dummy driver, a driver that does not exist (the run goes on silent, with one
// warning), and --no-audio, which opens no device at all. Then what a race sounds like on the disk
// driver, heard through tone windows over its file: the course's start jingle, then its track,
// and the effects with the music off. Last the mixer's diagnostics: the status lines and the
// file of the mixed sound written at exit. And the whole game played by a key script, from its
// logo movie to a saved race and back in the course menu, seen in its shots and heard in that file.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "shell/tests/e2e/game_run.hpp"
#include "shell/tests/e2e/whole_run.hpp"
#include "testkit/disc.hpp"
#include "testkit/exe_tables.hpp"
#include "testkit/exe_xa.hpp"
#include "testkit/game.hpp"
#include "testkit/short_course.hpp"
#include "testkit/str.hpp"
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

// ---- the whole game, from the logo movie to a saved race ------------------------------------------

bool one_colour(const gw::game::testing::Png& png) {
  for (std::size_t i = 0; i < png.rgba.size(); i += 4)
    if (std::memcmp(&png.rgba[i], png.rgba.data(), 3) != 0) return false;
  return true;
}

// The loading picture: bands the width of the picture, of more than one colour.
bool banded(const gw::game::testing::Png& png) {
  for (std::uint32_t y = 0; y < png.height; ++y)
    for (std::uint32_t x = 1; x < png.width; ++x)
      if (std::memcmp(png.at(x, y), png.at(0, y), 3) != 0) return false;
  return !one_colour(png);
}

// The share of a window's power in the engines' band (their buzz and its overtones lie between 60
// and 160 Hz; no music tone of the test disc comes near).
double engine_share(std::span<const float> window) {
  double sum = 0.0;
  for (int hz = 60; hz <= 160; hz += 5) sum += gw::testkit::tone_power(window, hz);
  return sum;
}

// Where each tone of `tones` is first heard, each after the one before it (0.1 s windows in
// which the tone holds over 30 % of the power); none from the first tone not found on.
std::vector<std::size_t> heard_in_order(const std::vector<float>& left,
                                        const std::vector<double>& tones) {
  std::vector<std::size_t> at;
  std::size_t from = 0;
  for (const double hz : tones) {
    const auto w = first_window_with(left, hz, 0.3, from);
    if (!w) break;
    at.push_back(*w);
    from = *w + 1;
  }
  return at;
}

// The run's sound: the logo movie, the title's track, the course movie, the course's track on
// its menus, its start jingle when the race starts (the director offers it only once no
// over-course page holds the music), the track again; and the engines while the race runs.
void expect_heard(const std::vector<float>& left, const char* what) {
  SCOPED_TRACE(what);
  const double title = gw::testkit::standard_track_tone(
      gw::testkit::standard_music_track(30));
  const double course = gw::testkit::standard_track_tone(
      gw::testkit::standard_music_track(gw::testkit::SHORT_COURSE_ID));
  const double jingle = gw::testkit::standard_track_tone(gw::testkit::STANDARD_JINGLE_TRACK);
  const std::vector<double> tones = {330.0, title, 660.0, course, jingle, course};
  const std::vector<std::size_t> at = heard_in_order(left, tones);
  ASSERT_EQ(at.size(), tones.size()) << "heard in order up to " << tones[at.size()] << " Hz";
  std::size_t engines = 0;
  const std::size_t race = at[4];
  const std::size_t windows = std::min<std::size_t>(100, left.size() / WINDOW - race);
  for (std::size_t w = race; w < race + windows; ++w)
    engines += engine_share(std::span(left).subspan(w * WINDOW, WINDOW)) > 0.006 ? 1 : 0;
  EXPECT_GE(engines, windows * 3 / 4) << "the engines in the race's first " << windows << " windows";
}

std::uint32_t le32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

TEST(AudioE2e, TheWholeGameFromTheLogoMovieToASavedRace) {
  gw::testkit::TempDir data;
  const fs::path dir = data.path();
  const fs::path save = dir / "save.bin";
  ASSERT_TRUE(gw::game::testing::write_kit_save(save));
  const fs::path wav = dir / "a.wav";
  const fs::path raw = dir / "disk.raw";
  const gw::game::testing::WholeRun script = gw::game::testing::whole_run(dir);
  const GameRun run = gw::game::testing::run_game_on(
      gw::game::testing::whole_game_cue().string(), dir,
      {"--save", save.string(), "--movie", "28", "--menu-keys", script.keys, "--menu-shots",
       script.shot_script, "--audio-dump", wav.string()},
      "resolution = 320x240\n",
      environment_with({"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + raw.string()},
                       {"SDL_DISKAUDIODELAY"}));
  ASSERT_EQ(run.exit_code, 0) << run.err;

  gw::game::testing::expect_shot_pages(run.err, script);
  // Every page's picture is opaque, more than one colour and unlike the one before it; of the
  // loading shots, the first that holds the loading picture's bands stands for the load.
  std::optional<gw::game::testing::Png> last;
  bool loading_seen = false;
  for (const gw::game::testing::Shot& s : script.shots) {
    const std::string_view name = s.name;
    if (name.starts_with("movie") && name != "movie") continue;
    SCOPED_TRACE(s.name);
    auto png = gw::game::testing::png_load(dir / (std::string(s.name) + ".png"));
    ASSERT_TRUE(png.has_value());
    if (name.starts_with("loading")) {
      if (loading_seen || !banded(*png)) continue;
      loading_seen = true;
    }
    bool opaque = true;
    for (std::size_t i = 3; i < png->rgba.size(); i += 4) opaque = opaque && png->rgba[i] == 255;
    EXPECT_TRUE(opaque);
    EXPECT_FALSE(one_colour(*png));
    if (last) {
      EXPECT_NE(png->rgba, last->rgba);
    }
    if (std::string_view(s.name) == "race") {
      for (const auto& box : {gw::game::testing::CLOCK, gw::game::testing::LAP_COUNTER})
        EXPECT_GE(static_cast<float>(gw::game::testing::ink_in(*png, box)),
                  (box.x1 - box.x0) * (box.y1 - box.y0) * 320 * 240 / (512 * 240) / 8);
    }
    last = std::move(png);
  }
  EXPECT_TRUE(loading_seen) << "no loading shot caught the loading picture";

  gw::game::testing::expect_best_time_saved(save);

  // The dump: its header for what it holds, and the line that names it.
  const auto dump = gw::base::read_file(wav);
  ASSERT_TRUE(dump.has_value());
  ASSERT_GE(dump->size(), 44u);
  const std::size_t n = (dump->size() - 44) / 4;
  ASSERT_EQ(dump->size(), 44 + 4 * n);
  std::vector<std::uint8_t> header;
  const auto put = [&header](std::string_view text) {
    header.insert(header.end(), text.begin(), text.end());
  };
  const auto put32 = [&header](std::uint32_t v) {
    for (int k = 0; k < 4; ++k) header.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  };
  const auto put16 = [&header](std::uint16_t v) {
    header.push_back(static_cast<std::uint8_t>(v));
    header.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  put("RIFF");
  put32(static_cast<std::uint32_t>(36 + 4 * n));
  put("WAVEfmt ");
  put32(16);
  put16(1);
  put16(2);
  put32(44100);
  put32(176400);
  put16(4);
  put16(16);
  put("data");
  put32(static_cast<std::uint32_t>(4 * n));
  EXPECT_TRUE(std::equal(header.begin(), header.end(), dump->begin()));
  EXPECT_EQ(lines_starting(run.err, "audio: wrote "),
            std::vector<std::string>{fmt::format("audio: wrote {} frames to {}", n, wav.string())});

  std::vector<float> left;
  for (std::size_t i = 0; i < n; ++i)
    left.push_back(static_cast<float>(static_cast<std::int16_t>(le32_at(*dump, 44 + 4 * i))) /
                   32768.0f);
  expect_heard(left, "the dump");
  const auto samples = gw::testkit::read_disk_audio(raw);
  ASSERT_TRUE(samples.has_value()) << samples.error();
  expect_heard(gw::testkit::stereo_channel(*samples, 0), "the disk driver's file");
}

}  // namespace
}  // namespace audio_e2e
