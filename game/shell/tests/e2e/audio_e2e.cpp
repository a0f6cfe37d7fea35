// The whole program on the test kit's disc with no display, on each kind of audio output: a real
// (disk) driver, the dummy driver, a driver that does not exist (the run goes on silent, with one
// warning), and --no-audio, which opens no device at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shell/tests/e2e/game_run.hpp"
#include "testkit/tempdir.hpp"

namespace audio_e2e {
namespace {

namespace fs = std::filesystem;
using gw::game::testing::environment_with;
using gw::game::testing::GameRun;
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

}  // namespace
}  // namespace audio_e2e
