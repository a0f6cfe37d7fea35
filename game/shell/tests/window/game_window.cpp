// The whole program on the test kit's disc: its window as another client of the display sees it,
// the end of the run on SIGTERM, and the whole game played in it by a key script.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "shell/tests/e2e/game_run.hpp"
#include "shell/tests/e2e/whole_run.hpp"
#include "shell/tests/game_disc_fixture.hpp"
#include "testkit/course_fixture.hpp"
#include "testkit/tempdir.hpp"
#include "trace/trace.hpp"

// Last: the display library's macros (None, Status, Bool) would break the headers above.
// clang-format off
#include "shell/tests/window/x11_find.hpp"
// clang-format on

extern char** environ;

namespace gw::game {
namespace {

namespace fs = std::filesystem;

// A started gw-game; killed and reaped if the test leaves early.
struct Child {
  pid_t pid = -1;
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

std::optional<pid_t> start(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
    return std::nullopt;
  return pid;
}

// The settings file of a run's data folder: the window's size, and no vsync.
bool write_window_settings(const fs::path& dir, const std::string& resolution) {
  return base::write_file_atomic(dir / "settings.txt",
                                 "resolution = " + resolution + "\nvsync = false\n", "txt.tmp")
      .has_value();
}

// A connection to the display on which the mapping of top-level windows wakes wait_for_window.
Display* open_watching_display() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return nullptr;
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);
  return display;
}

// Waits until the program's window is mapped, on the display's events, never on the clock; the
// deadline only ends a run that never shows its window. `display` watches the root's children.
void wait_for_window(Display* display, pid_t pid, std::optional<Window>& window) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  int status = 0;
  while (!(window = testing::find_window(display, "Gearwhirl Racing", true))) {
    ASSERT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "gw-game ended before its window";
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no window";
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
    }
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    ::poll(&fd, 1, 200);
  }
}

TEST(GameWindow, OpensWithTheConfiguredTitleAndSizeAndEndsOnSigterm) {
  testkit::TempDir data;
  ASSERT_TRUE(write_window_settings(data.path(), "640x480"));
  Display* display = open_watching_display();
  ASSERT_NE(display, nullptr);

  Child game;
  const auto pid = start({GW_GAME_PATH, "--disc", testing::test_game_cue().string(), "--data-dir",
                          data.path().string()});
  ASSERT_TRUE(pid.has_value());
  game.pid = *pid;

  std::optional<Window> window;
  ASSERT_NO_FATAL_FAILURE(wait_for_window(display, game.pid, window));
  XWindowAttributes attributes{};
  ASSERT_NE(XGetWindowAttributes(display, *window, &attributes), 0);
  EXPECT_EQ(attributes.width, 640);
  EXPECT_EQ(attributes.height, 480);
  XCloseDisplay(display);

  int status = 0;
  ASSERT_EQ(::kill(game.pid, SIGTERM), 0);
  ASSERT_EQ(::waitpid(game.pid, &status, 0), game.pid);
  game.pid = -1;
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Runs a command to its end; true when it exits with 0.
bool run_tool(const std::vector<std::string>& args) {
  const auto pid = start(args);
  int status = 0;
  return pid && ::waitpid(*pid, &status, 0) == *pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

TEST(GameWindow, HeldCrossKeyReachesTheSimulation) {
  testkit::TempDir data;
  ASSERT_TRUE(write_window_settings(data.path(), "320x240"));
  Display* display = open_watching_display();
  ASSERT_NE(display, nullptr);

  const fs::path trace = data.path() / "trace.jsonl";
  Child game;
  // The shot ends the run by itself once the countdown is long over.
  const auto pid = start({GW_GAME_PATH, "--disc", testing::test_game_cue().string(), "--data-dir",
                          data.path().string(), "--skip-title", "--trace-out", trace.string(),
                          "--shot", (data.path() / "shot.png").string(), "--shot-at", "640"});
  ASSERT_TRUE(pid.has_value());
  game.pid = *pid;
  std::optional<Window> window;
  ASSERT_NO_FATAL_FAILURE(wait_for_window(display, game.pid, window));
  int status = 0;
  const std::string id = std::to_string(*window);
  ASSERT_TRUE(run_tool({"/usr/bin/xdotool", "windowfocus", "--sync", id}));
  ASSERT_TRUE(run_tool({"/usr/bin/xdotool", "keydown", "x"}));
  ASSERT_EQ(::waitpid(game.pid, &status, 0), game.pid);
  game.pid = -1;
  EXPECT_TRUE(run_tool({"/usr/bin/xdotool", "keyup", "x"}));
  XCloseDisplay(display);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  ASSERT_EQ(WEXITSTATUS(status), 0);

  const auto rows = trace::trace_read(trace);
  ASSERT_TRUE(rows.has_value());
  const auto speed = trace::trace_column_index(*rows, "speed");
  ASSERT_TRUE(speed.has_value());
  std::int64_t fastest = 0;
  bool crossed = false;
  for (const auto& row : rows->rows) {
    fastest = std::max(fastest, row.values[*speed]);
    crossed = crossed || (row.pad & 0x4000) != 0;
  }
  EXPECT_TRUE(crossed);
  EXPECT_GT(fastest, 1000);
}

// A measuring run: the program started with `args` on the test disc, its error stream in a file;
// returns the exit status and that text.
struct Measured {
  int status = -1;
  std::string err;
};

Measured measure(std::vector<std::string> extra) {
  testkit::TempDir data;
  EXPECT_TRUE(base::write_file_atomic(data.path() / "settings.txt",
                                      "resolution = 320x240\nvsync = false\n", "txt.tmp"));
  const fs::path err_path = data.path() / "stderr.txt";
  // A race on the test game's race course.
  std::vector<std::string> args = {GW_GAME_PATH,
                                   "--disc",
                                   testing::test_game_cue().string(),
                                   "--data-dir",
                                   data.path().string(),
                                   "--skip-title",
                                   "--course",
                                   std::to_string(testkit::RACE_COURSE_ID)};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  Child game;
  const int spawned = ::posix_spawn(&game.pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  Measured out;
  EXPECT_EQ(spawned, 0);
  if (spawned != 0) {
    game.pid = -1;
    return out;
  }
  // The run ends itself; the test's own time limit ends one that never does.
  EXPECT_EQ(::waitpid(game.pid, &out.status, 0), game.pid);
  game.pid = -1;
  const auto text = base::read_file(err_path);
  if (text) out.err.assign(text->begin(), text->end());
  return out;
}

TEST(GameWindow, FpsLogPrintsItsLineAndEnds) {
  const Measured run = measure({"--fps-log", "3"});
  ASSERT_TRUE(WIFEXITED(run.status)) << run.err;
  EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.err;
  EXPECT_NE(run.err.find("FPS-LOG frames "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(" Hz\n"), std::string::npos) << run.err;
}

TEST(GameWindow, LatencyLogFollowsPressesAndEnds) {
  const Measured run = measure({"--latency-log", "3"});
  ASSERT_TRUE(WIFEXITED(run.status)) << run.err;
  EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.err;
  const auto at = run.err.find("LATENCY-LOG logic ");
  ASSERT_NE(at, std::string::npos) << run.err;
  const auto presses = run.err.find(" presses;", at);
  ASSERT_NE(presses, std::string::npos) << run.err;
  const auto count_at = run.err.rfind(' ', presses - 1) + 1;
  EXPECT_GE(std::stoi(run.err.substr(count_at, presses - count_at)), 1) << run.err;
  // Presented frames were logged: the present-call statistics are numbers.
  EXPECT_EQ(run.err.find("present call, first frame (ms): mean -0.0"), std::string::npos)
      << run.err;
}

// The whole game in a window, driven by the headless run's key script: the same pages, the race
// saved, and the run ends by itself once its last shot is taken.
TEST(GameWindow, TheScriptedWholeGameReachesItsPagesAndSavesTheRace) {
  testkit::TempDir data;
  const fs::path save = data.path() / "save.bin";
  ASSERT_TRUE(testing::write_kit_save(save));
  const testing::WholeRun script = testing::whole_run(data.path());
  const testing::GameRun run = testing::run_game_on(
      testing::whole_game_cue().string(), data.path(),
      {"--save", save.string(), "--movie", "28", "--menu-keys", script.keys, "--menu-shots",
       script.shot_script},
      "resolution = 320x240\nvsync = false\n", testing::environment_with({}, {"SDL_VIDEODRIVER"}));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  testing::expect_shot_pages(run.err, script);
  testing::expect_best_time_saved(save);
}

}  // namespace
}  // namespace gw::game
