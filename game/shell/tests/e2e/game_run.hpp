// The whole program run on the test kit's disc from a test, with a data folder of its own, to its
// end; and the reading of the PNG files it writes.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "shell/tests/game_disc_fixture.hpp"
#include "testkit/exe_xa.hpp"
#include "testkit/hud_pages.hpp"
#include "testkit/picker_discs.hpp"

extern char** environ;

namespace gw::game::testing {

struct GameRun {
  int exit_code = -1;
  std::string err;
};

/// The environment of this process with the variables named in `unset` left out and `set`
/// ("NAME=value") added.
inline std::vector<std::string> environment_with(const std::vector<std::string>& set,
                                                 const std::vector<std::string>& unset) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    bool drop = false;
    for (const std::string& u : unset) drop = drop || u == name;
    for (const std::string& s : set) drop = drop || s.substr(0, s.find('=')) == name;
    if (!drop) out.push_back(entry);
  }
  out.insert(out.end(), set.begin(), set.end());
  return out;
}

/// Runs gw-game with "--disc `disc`" (no --disc when `disc` is empty), `settings` as its
/// settings file and `args` after the disc and data-folder options; its output and error streams
/// are returned with the exit code (128 + the signal when a signal ended it).
inline GameRun run_game_on(const std::string& disc, const std::filesystem::path& data,
                           const std::vector<std::string>& args, const std::string& settings,
                           const std::vector<std::string>& env) {
  GameRun run;
  if (!base::write_file_atomic(data / "settings.txt", settings, "txt.tmp")) return run;
  std::vector<std::string> all = {GW_GAME_PATH};
  if (!disc.empty()) all.insert(all.end(), {"--disc", disc});
  all.insert(all.end(), {"--data-dir", data.string()});
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_copy = env;
  std::vector<char*> envp;
  for (std::string& e : env_copy) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::filesystem::path err_path = data / "stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  // The developer log (where the runner reports a window it cannot open) goes to the standard
  // output: both streams land in the one file.
  posix_spawn_file_actions_adddup2(&actions, 2, 1);
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  const auto err = base::read_file(err_path);
  if (err) run.err.assign(err->begin(), err->end());
  return run;
}

/// The test game with its music files, written once per test process.
inline const std::filesystem::path& music_game_cue() {
  static const testkit::TempDir folder;
  static const std::filesystem::path cue = [] {
    testkit::DiscBuilder disc;
    for (auto& f : testkit::test_game_files()) disc.add_file(f.path, std::move(f.bytes));
    for (auto& f : testkit::standard_music_files()) disc.add_stream(f.path, std::move(f.sectors));
    return testkit::write_disc(folder.path(), "music", disc.build());
  }();
  return cue;
}

/// The test game's whole disc (its music and movies too), written once per test process.
inline const std::filesystem::path& whole_game_cue() {
  static const testkit::TempDir folder;
  static const std::filesystem::path cue =
      testkit::write_disc(folder.path(), "whole", testkit::whole_game_disc());
  return cue;
}

/// run_game_on the test kit's game disc.
inline GameRun run_game(const std::filesystem::path& data, const std::vector<std::string>& args,
                        const std::string& settings = "resolution = 320x240\n",
                        const std::vector<std::string>& env = environment_with({}, {})) {
  return run_game_on(test_game_cue().string(), data, args, settings, env);
}

/// The pixels of a PNG file as the program writes it: 8-bit RGBA, filter 0 on every row, the
/// image data in stored (uncompressed) blocks.
struct Png {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;

  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
    return rgba.data() + (std::size_t{y} * width + x) * 4;
  }
};

inline std::uint32_t png_be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
         std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

inline std::optional<Png> png_read_stored(const std::vector<std::uint8_t>& file) {
  if (file.size() < 33) return std::nullopt;
  Png png{png_be32(file, 16), png_be32(file, 20), {}};
  std::vector<std::uint8_t> zlib;
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::uint32_t len = png_be32(file, at);
    if (at + 12 + std::size_t{len} > file.size()) return std::nullopt;
    if (std::memcmp(file.data() + at + 4, "IDAT", 4) == 0)
      zlib.insert(zlib.end(), file.begin() + static_cast<long>(at) + 8,
                  file.begin() + static_cast<long>(at + 8 + len));
    at += 12 + std::size_t{len};
  }
  std::vector<std::uint8_t> raw;
  for (std::size_t at = 2; at + 5 <= zlib.size();) {
    const bool last = (zlib[at] & 1) != 0;
    if ((zlib[at] & 6) != 0) return std::nullopt;  // not a stored block
    const std::size_t len = zlib[at + 1] | zlib[at + 2] << 8;
    if (at + 5 + len > zlib.size()) return std::nullopt;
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

/// Reads a PNG the program wrote; none when it is missing or not in the program's form.
inline std::optional<Png> png_load(const std::filesystem::path& path) {
  const auto file = base::read_file(path);
  if (!file) return std::nullopt;
  return png_read_stored(*file);
}

/// A box of the HUD's 512 x 240 space, which covers the whole 4:3 picture.
struct HudBoxes {
  float x0, y0, x1, y1;
};
/// The clock (and, in the countdown, the laps text) round (256, 210); the lap counter round
/// (48, 209).
inline constexpr HudBoxes CLOCK{216, 198, 296, 224};
inline constexpr HudBoxes LAP_COUNTER{28, 196, 68, 228};

/// Pixels of the box drawn in the ink of the test disc's HUD pages, a colour nothing else on the
/// courses shows.
inline std::size_t ink_in(const Png& png, const HudBoxes& b) {
  const float sx = static_cast<float>(png.width) / 512, sy = static_cast<float>(png.height) / 240;
  std::size_t n = 0;
  for (auto y = static_cast<std::uint32_t>(b.y0 * sy); y < static_cast<std::uint32_t>(b.y1 * sy);
       ++y) {
    for (auto x = static_cast<std::uint32_t>(b.x0 * sx);
         x < static_cast<std::uint32_t>(b.x1 * sx); ++x) {
      const std::uint8_t* p = png.at(x, y);
      bool near = true;
      for (std::size_t k = 0; k < 3; ++k)
        near = near && std::abs(int{p[k]} - (testkit::HUD_INK[k] >> 3) * 255 / 31) <= 24;
      n += near ? 1 : 0;
    }
  }
  return n;
}

}  // namespace gw::game::testing
