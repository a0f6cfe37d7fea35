// libs/sim/tests/game_disc.hpp: the test kit's whole generated game written as a disc image and
// opened, once per program, for the tests and benchmarks that start sessions on it.
#pragma once

#include "disc/lib.hpp"
#include "testkit/disc.hpp"
#include "testkit/game.hpp"
#include "testkit/tempdir.hpp"

namespace gw::sim::game_test {

struct GameDisc {
  testkit::TempDir dir;
  disc::DiscImage disc;
  GameDisc() {
    testkit::DiscBuilder builder;
    for (const auto& f : testkit::test_game_files()) builder.add_file(f.path, f.bytes);
    disc =
        disc::disc_open(testkit::write_disc(dir.path(), "game", builder.build()).string()).value();
  }
};

/// The generated game's disc; it lives until the program ends.
inline const disc::DiscImage& game_disc() {
  static const GameDisc* d = new GameDisc();
  return d->disc;
}

}  // namespace gw::sim::game_test
