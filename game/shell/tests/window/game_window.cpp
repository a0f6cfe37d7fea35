// The whole program on the test kit's disc: its window as another client of the display sees it,
// and the end of the run on SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "shell/tests/game_disc_fixture.hpp"
#include "testkit/course_fixture.hpp"
#include "testkit/tempdir.hpp"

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

TEST(GameWindow, OpensWithTheConfiguredTitleAndSizeAndEndsOnSigterm) {
  testkit::TempDir data;
  ASSERT_TRUE(base::write_file_atomic(data.path() / "settings.txt",
                                      "resolution = 640x480\nvsync = false\n", "txt.tmp"));
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  // Map events of top-level windows wake the wait below.
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);

  Child game;
  const auto pid = start({GW_GAME_PATH, "--disc", testing::test_game_cue().string(), "--data-dir",
                          data.path().string()});
  ASSERT_TRUE(pid.has_value());
  game.pid = *pid;

  // Waits on the display's events, never on the clock; the deadline only ends a run that never
  // shows its window.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  std::optional<Window> window;
  int status = 0;
  while (!(window = testing::find_window(display, "Gearwhirl Racing", true))) {
    ASSERT_EQ(::waitpid(game.pid, &status, WNOHANG), 0) << "gw-game ended before its window";
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no window";
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
    }
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    ::poll(&fd, 1, 200);
  }
  XWindowAttributes attributes{};
  ASSERT_NE(XGetWindowAttributes(display, *window, &attributes), 0);
  EXPECT_EQ(attributes.width, 640);
  EXPECT_EQ(attributes.height, 480);
  XCloseDisplay(display);

  ASSERT_EQ(::kill(game.pid, SIGTERM), 0);
  ASSERT_EQ(::waitpid(game.pid, &status, 0), game.pid);
  game.pid = -1;
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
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

}  // namespace
}  // namespace gw::game
