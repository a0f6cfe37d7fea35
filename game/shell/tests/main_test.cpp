// Start-up's disc step: the run's image, and the disc check that goes on beside start-up.
#include "shell/main.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/files.hpp"
#include "disc/check.hpp"
#include "process_fixture.hpp"
#include "testkit/disc.hpp"
#include "testkit/tempdir.hpp"

namespace gw::game {
namespace {

namespace fs = std::filesystem;

bool thread_named(std::string_view name) {
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    const auto comm = base::read_text_file(task.path() / "comm");
    if (comm && *comm == std::string(name) + "\n") return true;
  }
  return false;
}

TEST(ProgramDiscStartup, CheckRunsOnItsOwnThreadWhileStartUpGoesOn) {
  const fs::path data = testing::process_data_dir();
  testkit::TempDir dir;
  testkit::DiscBuilder builder;
  builder.add_file("SYSTEM.CNF", testkit::text_bytes("BOOT = cdrom:\\ZQVX_518.26;1\r\n"));
  const fs::path cue = testkit::write_disc(dir.path(), "game", builder.build());
  const std::string track = (dir.path() / "game.bin").string();

  // The check reads its cache first; a pipe in its place holds the check there until the test
  // lets it go. Were start-up to wait for the check, it would wait here for ever.
  const fs::path cache = data / "disc-check.txt";
  fs::remove(cache);
  ASSERT_EQ(::mkfifo(cache.c_str(), 0600), 0);
  args_set_process({"gw-game-tests", "--data-dir", data.string(), "--disc", cue.string()});
  ::testing::internal::CaptureStderr();

  EXPECT_EQ(program_disc_startup(), track);
  EXPECT_TRUE(thread_named("gw-disc-check"));

  const int writer = ::open(cache.c_str(), O_WRONLY);  // an empty cache: the track is hashed
  ASSERT_GE(writer, 0);
  ::close(writer);
  disc::disc_check_await();
  const std::string console = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(console.find("disc check: " + track + " sha1 "), std::string::npos) << console;
  EXPECT_TRUE(fs::is_regular_file(cache));
  EXPECT_TRUE(base::read_text_file(cache).value_or("").starts_with("track = " + track + "\n"));

  fs::remove(cache);
  ::unsetenv("GWR_DISC");
  args_set_process({"gw-game-tests", "--data-dir", data.string()});
}

}  // namespace
}  // namespace gw::game
