// The whole program given input it cannot use, with no display (SDL's dummy video driver): discs
// that are not the game, a disc that does not open, damaged settings, output folders that are not
// there and replays of files that are not traces. Each run stops early with its exit code and a
// message naming the file, and leaves the user's files as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "shell/tests/e2e/game_run.hpp"
#include "testkit/picker_discs.hpp"
#include "testkit/tempdir.hpp"

namespace gw::game {
namespace {

namespace fs = std::filesystem;

// 5000 bytes of noise (not UTF-8), then a setting that would otherwise apply.
std::string noise_then_a_setting() {
  std::string text;
  std::uint32_t x = 12345;
  for (int i = 0; i < 5000; ++i) {
    x = x * 1103515245u + 12345u;
    text.push_back(static_cast<char>(x >> 24));
  }
  return text + "\nresolution = 320x240\n";
}

TEST(InputE2e, EachRunStopsEarlyNamingWhatItCannotUse) {
  testkit::TempDir discs;
  const std::string authoring =
      testkit::write_disc(discs.path(), "holiday", testkit::authoring_tool_disc()).string();
  const std::string cut =
      testkit::write_disc(discs.path(), "cut", testkit::test_game_disc_cut_in_executable())
          .string();
  const std::string missing = (discs.path() / "nonexist.cue").string();
  const std::string not_a_trace = (discs.path() / "notes.txt").string();
  ASSERT_TRUE(base::write_file_atomic(not_a_trace, std::string("shopping: bread, milk\n"), "tmp"));
  const std::string game = testing::test_game_cue().string();

  const struct {
    const char* name;
    std::string disc;  // given with --disc; empty: none
    std::vector<std::string> args;
    std::string settings;
    int exit_code;
    std::vector<std::string> said;  // in the error stream, in this order
  } cases[] = {
      {"a disc-authoring tool's image given", authoring, {}, "resolution = 320x240\n", 2,
       {"the disc image " + authoring +
        " is not the game's: read the executable ZQVX_518.26: track: no such file on disc",
        "no display"}},
      {"a disc-authoring tool's image saved", "", {}, "disc = " + authoring + "\n", 2,
       {"the disc image " + authoring + " is not the game's", "no display"}},
      {"a game image cut inside the executable", cut, {}, "resolution = 320x240\n", 2,
       {"the disc image " + cut + " is not the game's: read the executable ZQVX_518.26: short read",
        "no display"}},
      {"a disc that does not open", missing, {}, "resolution = 320x240\n", 2,
       {"cannot read the disc image " + missing, "the dummy video driver shows nothing"}},
      {"--disc as the last argument", "", {"--disc"}, "resolution = 320x240\n", 2,
       {"no disc is set", "the dummy video driver shows nothing"}},
      {"a resolution that would wrap", missing, {}, "resolution = 4294967295x64\n", 2,
       {"settings: resolution = 4294967295x64: expected WxH, each side from 64 to 8192; the "
        "window is 1600x900"}},
      {"a damaged settings file", missing, {}, noise_then_a_setting(), 2,
       {"settings: cannot read ", "settings.txt: the file is not UTF-8 text; every setting in it "
                                  "is ignored"}},
      {"a trace into a missing folder", game, {"--trace-out", "nodir/r.trace.jsonl"},
       "resolution = 320x240\n", 2,
       {"--trace-out nodir/r.trace.jsonl: the folder nodir does not exist"}},
      {"a route into a missing folder", game, {"--record-route", "/no/dir/r.route.json"},
       "resolution = 320x240\n", 2,
       {"--record-route /no/dir/r.route.json: the folder /no/dir does not exist"}},
      {"a shot into a file's place", game, {"--shot", not_a_trace + "/shot.png"},
       "resolution = 320x240\n", 2,
       {"--shot " + not_a_trace + "/shot.png: the folder " + not_a_trace + " is not a folder"}},
      {"a replay of a file that is not a trace", game, {"--replay", not_a_trace},
       "resolution = 320x240\n", 101,
       {"read --replay trace " + not_a_trace + ": no trace row in the file"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir data;
    const testing::GameRun run = testing::run_game_on(
        c.disc, data.path(), c.args, c.settings, testing::environment_with({"GWR_LOG=warn"}, {}));
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    std::size_t at = 0;
    for (const std::string& text : c.said) {
      const std::size_t found = run.err.find(text, at);
      ASSERT_NE(found, std::string::npos) << "missing: " << text << "\n" << run.err;
      at = found + text.size();
    }
    // The settings file is never written over, whatever it holds; a stop that is no crash
    // leaves no crash report.
    const auto settings = base::read_file(data.path() / "settings.txt");
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(std::string(settings->begin(), settings->end()), c.settings);
    EXPECT_EQ(fs::exists(data.path() / "crash.txt"), c.exit_code == 101);
  }
}

}  // namespace
}  // namespace gw::game
