// bench/game_disc.hpp: the test kit's game written as a disc image for a benchmark process, and
// GWR_DISC pointed at it.
#pragma once

#include <cstdlib>
#include <filesystem>

#include "testkit/disc.hpp"
#include "testkit/game.hpp"

namespace gw::bench {

inline std::filesystem::path use_bench_game_disc(const std::filesystem::path& folder) {
  testkit::DiscBuilder disc;
  for (auto& file : testkit::test_game_files()) disc.add_file(file.path, std::move(file.bytes));
  const auto cue = testkit::write_disc(folder, "bench", disc.build());
  ::setenv("GWR_DISC", cue.c_str(), 1);
  return cue;
}

}  // namespace gw::bench
