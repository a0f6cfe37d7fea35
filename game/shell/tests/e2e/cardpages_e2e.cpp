// The whole program driven by key scripts with no display: PORT SETTINGS reached from the course
// browser through OPTIONS changes msaa and writes settings.txt; a second run saves on MEMORY
// CARD.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "services/settings.hpp"
#include "shell/tests/e2e/game_run.hpp"
#include "testkit/menu_script.hpp"
#include "testkit/tempdir.hpp"

namespace cardpages_e2e {
namespace {

namespace fs = std::filesystem;
using gw::game::testing::GameRun;
using gw::testkit::MenuScript;

std::string file_text(const fs::path& path) {
  const auto bytes = gw::base::read_file(path);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

std::vector<std::string> comment_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("#")) out.push_back(line);
  return out;
}

// Steps far enough apart that a slow frame of the test build never swallows one, the first well
// after the first frames.
constexpr std::int32_t GAP = 40;
constexpr std::int32_t FIRST_STEP = 600;

// Presses `keys` one after the other from FIRST_STEP; the time after the last.
std::int32_t press_all(MenuScript& script, const std::vector<std::string>& keys) {
  std::int32_t t = FIRST_STEP;
  for (const std::string& key : keys) {
    script.press(t, key, GAP);
    t += 2 * GAP;
  }
  return t;
}

// From the course browser: back to the main menu's third row, two down to OPTIONS, open it.
const std::vector<std::string> TO_OPTIONS = {"triangle", "down", "down", "cross"};

TEST(CardPagesE2e, PortSettingsWritesMsaaAndMemoryCardSaves) {
  gw::testkit::TempDir data;
  const fs::path dir = data.path();

  // OPTIONS row 4 is PORT SETTINGS; its row 3 is msaa (4 by default), one step right is 8.
  std::vector<std::string> keys = TO_OPTIONS;
  keys.insert(keys.end(), {"down", "down", "down", "down", "cross", "down", "down", "down",
                           "right", "cross"});
  MenuScript script;
  const std::int32_t end = press_all(script, keys);
  MenuScript shots;
  shots.shot(end - 2 * GAP - GAP / 2, (dir / "port.png").string());
  shots.shot(end + GAP, (dir / "options.png").string());
  const GameRun first = gw::game::testing::run_game(
      dir, {"--open-page", "courses:0,0", "--menu-keys", script.text(), "--menu-shots",
            shots.text()});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_NE(first.err.find("page PortSettings row 3"), std::string::npos) << first.err;
  EXPECT_NE(first.err.find("page Options row 4"), std::string::npos) << first.err;
  const std::string settings = file_text(dir / "settings.txt");
  EXPECT_NE(settings.find("\nmsaa = 8\n"), std::string::npos) << settings;
  EXPECT_NE(settings.find("\nresolution = 320x240\n"), std::string::npos) << settings;
  EXPECT_EQ(comment_lines(settings),
            comment_lines(gw::game::settings_render_file(gw::game::settings_default_map())));

  // OPTIONS row 3 is MEMORY CARD: confirm chooses saving, confirm again saves.
  keys = TO_OPTIONS;
  keys.insert(keys.end(), {"down", "down", "down", "cross", "cross", "cross"});
  script = MenuScript();
  const std::int32_t card_end = press_all(script, keys);
  shots = MenuScript();
  shots.shot(card_end - 2 * GAP - GAP / 2, (dir / "card.png").string());  // before saving
  const GameRun second = gw::game::testing::run_game(
      dir, {"--open-page", "courses:0,0", "--menu-keys", script.text(), "--menu-shots",
            shots.text()},
      settings);
  ASSERT_EQ(second.exit_code, 0) << second.err;
  // The new save was written at the first run's start; the card writes it again.
  EXPECT_NE(first.err.find("save: written "), std::string::npos) << first.err;
  const std::size_t shot = second.err.find("page MemoryCard row 0");
  ASSERT_NE(shot, std::string::npos) << second.err;
  EXPECT_NE(second.err.find("save: written ", shot), std::string::npos) << second.err;
  EXPECT_TRUE(fs::exists(dir / "save.bin"));
}

}  // namespace
}  // namespace cardpages_e2e
