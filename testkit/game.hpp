// testkit/game.hpp: the files of the test kit's small complete game, as they lie on its disc.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testkit/bytes.hpp"

namespace gw::testkit {

/// The course the comparison grid starts on and a race runs on when the run names no course; the
/// test game lays it out as the race course, and the world table makes it a race with rivals.
inline constexpr std::uint8_t ORACLE_GRID_COURSE_ID = 3;

struct GameFile {
  /// Path on the disc without version ("ZQVX_518.26", "COURSES/DOCK.DAT").
  std::string path;
  Bytes bytes;
};

/// Every file of the test game's disc.
std::vector<GameFile> test_game_files();

}  // namespace gw::testkit
