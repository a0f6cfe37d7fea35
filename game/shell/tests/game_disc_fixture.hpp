// The test kit's small complete game written once per test process as a disc image, for tests
// that reach the disc through GWR_DISC (the course rows, the executable's text).
#pragma once

#include <cstdlib>
#include <filesystem>

#include "testkit/disc.hpp"
#include "testkit/picker_discs.hpp"
#include "testkit/game.hpp"
#include "testkit/tempdir.hpp"

namespace gw::game::testing {

/// The cue sheet of the test game's disc, written on first use.
inline const std::filesystem::path& test_game_cue() {
  static testkit::TempDir folder;
  static const std::filesystem::path cue = [] {
    return testkit::write_disc(folder.path(), "test", testkit::test_game_disc());
  }();
  return cue;
}

/// Points GWR_DISC at the test game's disc. Only for a test process of its own (a death test's
/// child): the variable stays set and the executable's text is read once per process.
inline void use_test_game_disc() { ::setenv("GWR_DISC", test_game_cue().c_str(), 1); }

}  // namespace gw::game::testing
