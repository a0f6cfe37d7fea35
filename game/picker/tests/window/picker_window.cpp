// Window tests of the disc picker on a real (or virtual) display: keys and the close button in
// its window, the clipboard, and whole runs from the command line that end the process (one of
// them with the display taken away).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "assets/img.hpp"
#include "base/files.hpp"
#include "engine/platform/desktop.hpp"
#include "engine/platform/sdl.hpp"
#include "engine/platform/tests/sdl_test_support.hpp"
#include "picker/discpick.hpp"
#include "services/datadir.hpp"
#include "services/settings.hpp"
#include "testkit/disc.hpp"
#include "testkit/picker_discs.hpp"
#include "testkit/tempdir.hpp"

namespace gw::game {
namespace {
namespace fs = std::filesystem;

// The process's data folder, chosen once from the first argument list that names it. It lies in
// the test's working folder under a fixed name, so that the processes the death tests start use
// the same folder and their exit (which runs static destructors) removes nothing.
const fs::path& data_folder() {
  static const fs::path folder = fs::current_path() / "disc-picker-data";
  static const bool chosen = [] {
    args_set_process({"gw-game", "--data-dir", folder.string()});
    return data_dir().has_value();
  }();
  (void)chosen;
  return folder;
}

// The command line of a run: the data folder, then `extra`.
void set_args(std::vector<std::string> extra) {
  std::vector<std::string> args = {"gw-game", "--data-dir", data_folder().string()};
  args.insert(args.end(), extra.begin(), extra.end());
  args_set_process(std::move(args));
}

fs::path make_disc(const fs::path& folder) {
  return testkit::write_disc(folder, "game", testkit::small_game_disc());
}

std::optional<engine::SdlSubsystems> video() {
  auto v = engine::SdlSubsystems::init(engine::Subsystem::Video);
  if (!v) {
    ADD_FAILURE() << v.error();
    return std::nullopt;
  }
  return std::move(*v);
}

const ClipboardReader DESKTOP_CLIPBOARD = [] { return engine::clipboard_text(); };

TEST(DiscPickerWindow, TypedPathAndEnterChooseTheImage) {
  testkit::TempDir dir;
  const fs::path cue = make_disc(dir.path());
  const auto held = video();
  ASSERT_TRUE(held.has_value());
  // Queued before the window opens; it reads them as soon as it waits for input.
  engine::test::push_text("x");
  engine::test::push_key(SDL_SCANCODE_BACKSPACE, true);
  engine::test::push_text(cue.string());
  engine::test::push_key(SDL_SCANCODE_RETURN, true);
  DiscPickerState state;
  EXPECT_EQ(discpick_window(state, DESKTOP_CLIPBOARD), (dir.path() / "game.bin").string());
}

TEST(DiscPickerWindow, CtrlVPastesFromTheDesktopClipboard) {
  testkit::TempDir dir;
  const fs::path cue = make_disc(dir.path());
  const auto held = video();
  ASSERT_TRUE(held.has_value());
  ASSERT_TRUE(engine::set_clipboard_text("\r\n  " + cue.string() + "\r\nrest"));
  engine::test::push_key(SDL_SCANCODE_V, true, KMOD_LCTRL);
  engine::test::push_key(SDL_SCANCODE_RETURN, true);
  DiscPickerState state;
  EXPECT_EQ(discpick_window(state, DESKTOP_CLIPBOARD), (dir.path() / "game.bin").string());
}

TEST(DiscPickerWindow, FailedAttemptsStayOpenUntilEscOrClose) {
  const auto held = video();
  ASSERT_TRUE(held.has_value());
  {
    engine::test::push_text("/nowhere.cue");
    engine::test::push_key(SDL_SCANCODE_RETURN, true);
    engine::test::push_key(SDL_SCANCODE_ESCAPE, true);
    DiscPickerState state;
    EXPECT_EQ(discpick_window(state, DESKTOP_CLIPBOARD), std::nullopt);
    EXPECT_EQ(state.messages, std::vector<std::string>{
                                  "CANNOT READ /nowhere.cue: io: No such file or directory (os "
                                  "error 2)"});
    EXPECT_EQ(state.typed, "/nowhere.cue");
  }
  {
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    DiscPickerState state;
    EXPECT_EQ(discpick_window(state, DESKTOP_CLIPBOARD), std::nullopt);
  }
}

TEST(DiscPickerRun, ScriptedPasteChoosesAndSavesTheSetting) {
  testkit::TempDir dir;
  const fs::path cue = make_disc(dir.path());
  const fs::path settings = data_folder() / "settings.txt";
  fs::remove(settings);
  const auto held = video();
  ASSERT_TRUE(held.has_value());
  ASSERT_TRUE(engine::set_clipboard_text(cue.string()));
  set_args({"--picker-keys", "<paste><enter>"});
  EXPECT_EQ(discpick_run("no disc is set"), (dir.path() / "game.bin").string());
  // The chosen path is in force once the settings are read again.
  EXPECT_EQ(settings_str(settings_store_reload(), "disc"), cue.string());
  fs::remove(settings);
}

// Each death test starts its run in a fresh process that repeats the test up to the run, so
// every test holds one run and checks its files afterwards.
TEST(DiscPickerRunDeathTest, EscEndsTheProcessWithoutAScreenshot) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path shot = data_folder() / "picker-esc.png";
  fs::remove(shot);
  set_args({"--picker-keys", "abc<esc>", "--picker-shot", shot.string()});
  EXPECT_EXIT(discpick_run("no disc is set"), testing::ExitedWithCode(2), "");
  EXPECT_FALSE(fs::exists(shot));
}

TEST(DiscPickerRunDeathTest, KeysRunningOutSaveTheScreenAndEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path shot = data_folder() / "picker-keys.png";
  fs::remove(shot);
  set_args({"--picker-keys", "abc", "--picker-shot", shot.string()});
  EXPECT_EXIT(discpick_run("why"), testing::ExitedWithCode(2), "Fuzzle Whirlyrun: why\\. ");
  const auto png = base::read_file(shot);
  ASSERT_TRUE(png.has_value());
  DiscPickerState state;
  state.typed = "abc";
  state.reason = "why";
  state.settings_path = data_folder() / "settings.txt";
  EXPECT_EQ(*png, assets::png_encode_rgba(480, 270, discpick_screen_image(state)).value());
  fs::remove(shot);
}

void run_without_a_display() {
  ::unsetenv("SDL_VIDEODRIVER");
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  // A window nobody can see would wait for keys for ever; the run must end long before this.
  ::alarm(1);
  discpick_run("no disc is set");
}

TEST(DiscPickerRunDeathTest, NoDisplayEndsTheRunAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  set_args({});
  EXPECT_EXIT(run_without_a_display(), testing::ExitedWithCode(2),
              "\ndisc picker: cannot create the window: [^\n]*no display[^\n]*\n$");
}

void run_on_a_driver_that_shows_nothing(const char* driver) {
  ::setenv("SDL_VIDEODRIVER", driver, 1);
  // The picker's window there could never be answered; the run must end long before this.
  ::alarm(5);
  discpick_run("no disc is set");
}

TEST(DiscPickerRunDeathTest, ADriverThatShowsNothingEndsTheRunWithTheReason) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  set_args({});
  for (const char* driver : {"dummy", "offscreen"}) {
    SCOPED_TRACE(driver);
    EXPECT_EXIT(run_on_a_driver_that_shows_nothing(driver), testing::ExitedWithCode(2),
                fmt::format("no disc is set[^\n]*\ndisc picker: cannot create the window: cannot "
                            "show the window: no display \\(the {} video driver shows "
                            "nothing\\)\n$",
                            driver));
  }
}

TEST(DiscPickerRunDeathTest, GameShotOptionSavesThePickerScreen) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path shot = data_folder() / "picker-shot.png";
  fs::remove(shot);
  set_args({"--shot", shot.string()});
  EXPECT_EXIT(discpick_run("why"), testing::ExitedWithCode(2), "");
  EXPECT_TRUE(fs::exists(shot));
  fs::remove(shot);
}

}  // namespace
}  // namespace gw::game
