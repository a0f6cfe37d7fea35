// The whole program on the test kit's disc with no display: a run of gw-game to its end with a
// data folder of its own, and the pixels of the PNG files it writes.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "shell/tests/game_disc_fixture.hpp"
#include "testkit/course_fixture.hpp"

extern char** environ;

namespace gw::game::e2e {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct GameRun {
  int exit_code = -1;
  std::string err;
};

// Runs gw-game on the test disc's race course with a data folder of its own (a 320 x 240
// window) to its end.
inline GameRun run_game(const fs::path& data, std::vector<std::string> extra) {
  EXPECT_TRUE(base::write_file_atomic(data / "settings.txt", "resolution = 320x240\n", "txt.tmp"));
  std::vector<std::string> args = {GW_GAME_PATH,
                                   "--disc",
                                   testing::test_game_cue().string(),
                                   "--data-dir",
                                   data.string(),
                                   "--skip-title",
                                   "--course",
                                   std::to_string(testkit::RACE_COURSE_ID)};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const fs::path err_path = data / "stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  pid_t pid = -1;
  GameRun run;
  if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  const auto err = base::read_file(err_path);
  if (err) run.err.assign(err->begin(), err->end());
  return run;
}

inline std::uint32_t be32(const Bytes& b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
         std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// The pixels of a PNG file as the program writes it: 8-bit RGBA, filter 0 on every row, the
// image data in stored (uncompressed) blocks.
struct Png {
  std::uint32_t width = 0, height = 0;
  Bytes rgba;
};
inline std::optional<Png> png_read_stored(const Bytes& file) {
  if (file.size() < 33) return std::nullopt;
  Png png{be32(file, 16), be32(file, 20), {}};
  Bytes zlib;
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::uint32_t len = be32(file, at);
    const std::string type(file.begin() + static_cast<long>(at) + 4,
                           file.begin() + static_cast<long>(at) + 8);
    if (type == "IDAT")
      zlib.insert(zlib.end(), file.begin() + static_cast<long>(at) + 8,
                  file.begin() + static_cast<long>(at + 8 + len));
    at += 12 + std::size_t{len};
  }
  Bytes raw;
  for (std::size_t at = 2; at + 5 <= zlib.size();) {
    const bool last = (zlib[at] & 1) != 0;
    if ((zlib[at] & 6) != 0) return std::nullopt;  // not a stored block
    const std::size_t len = zlib[at + 1] | zlib[at + 2] << 8;
    raw.insert(raw.end(), zlib.begin() + static_cast<long>(at) + 5,
               zlib.begin() + static_cast<long>(at + 5 + len));
    at += 5 + len;
    if (last) break;
  }
  const std::size_t row = std::size_t{png.width} * 4;
  if (raw.size() != (row + 1) * png.height) return std::nullopt;
  for (std::uint32_t y = 0; y < png.height; ++y) {
    if (raw[y * (row + 1)] != 0) return std::nullopt;
    const auto from = raw.begin() + static_cast<long>(y * (row + 1) + 1);
    png.rgba.insert(png.rgba.end(), from, from + static_cast<long>(row));
  }
  return png;
}

}  // namespace gw::game::e2e
