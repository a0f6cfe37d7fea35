// gw-mkdisc OUT: writes the test kit's small complete game as OUT/test.cue + OUT/test.bin.
#include <fmt/format.h>

#include <cstdio>

#include "testkit/disc.hpp"
#include "testkit/exe_xa.hpp"
#include "testkit/str.hpp"
#include "testkit/game.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    fmt::print(stderr, "usage: gw-mkdisc OUT\n");
    return 2;
  }
  gw::testkit::DiscBuilder disc;
  for (auto& file : gw::testkit::test_game_files()) disc.add_file(file.path, std::move(file.bytes));
  for (auto& file : gw::testkit::standard_music_files())
    disc.add_stream(file.path, std::move(file.sectors));
  for (auto& file : gw::testkit::standard_movie_files())
    disc.add_stream(file.path, std::move(file.sectors));
  disc.add_file("FMV/FMV.BIN", gw::testkit::standard_fmv_bin());
  gw::testkit::write_disc(argv[1], "test", disc.build());
  return 0;
}
