// testkit/picker_discs.cpp: the game's disc, a small one, and images that are not the game.
#include "testkit/picker_discs.hpp"

#include <string>

#include "testkit/exe.hpp"
#include "testkit/exe_xa.hpp"
#include "testkit/game.hpp"
#include "testkit/str.hpp"

namespace gw::testkit {

// Assembles disc images in memory by adding files to a DiscBuilder and building it. The cut disc
// is the finished test game disc with its raw sectors shortened afterwards, so the entries
// recorded at build time still describe the full executable.
BuiltDisc test_game_disc() {
  DiscBuilder disc;
  for (auto& file : test_game_files()) disc.add_file(file.path, std::move(file.bytes));
  return disc.build();
}

// Music and movies are added as sectors through add_stream, while ordinary files are added as
// bytes.
BuiltDisc whole_game_disc() {
  DiscBuilder disc;
  for (auto& file : test_game_files()) disc.add_file(file.path, std::move(file.bytes));
  for (auto& file : standard_music_files()) disc.add_stream(file.path, std::move(file.sectors));
  for (auto& file : standard_movie_files()) disc.add_stream(file.path, std::move(file.sectors));
  disc.add_file("FMV/FMV.BIN", standard_fmv_bin());
  return disc.build();
}

BuiltDisc small_game_disc() {
  DiscBuilder disc;
  // The BOOT line has to name the executable added below it.
  disc.add_file("SYSTEM.CNF", text_bytes("BOOT = cdrom:\\ZQVX_518.26;1\r\n"));
  disc.add_file("ZQVX_518.26", ExeBuilder().build());
  return disc.build();
}

BuiltDisc test_game_disc_cut_in_executable() {
  BuiltDisc disc = test_game_disc();
  const PlacedEntry& exe = disc.entry("ZQVX_518.26;1");
  // Rounds the size up to whole sectors; the halving below rounds down, so an executable of 5
  // sectors keeps its first 2.
  const auto sectors = static_cast<std::uint32_t>((exe.size + SECTOR_DATA - 1) / SECTOR_DATA);
  // Whatever lies after the executable goes too: the copy stopped inside it.
  disc.bin.resize((exe.lba + sectors / 2) * RAW_SECTOR);
  return disc;
}

BuiltDisc authoring_tool_disc() {
  DiscBuilder disc(SectorMode::Mode1);
  disc.add_file("README.TXT", text_bytes("Holiday pictures, summer.\r\n"));
  // The pictures are 5700, 6400 and 7100 bytes long, and adding i to the pattern makes their
  // contents differ too.
  for (int i = 1; i <= 3; ++i) {
    Bytes picture(5000 + 700 * static_cast<std::size_t>(i));
    for (std::size_t k = 0; k < picture.size(); ++k)
      picture[k] = static_cast<std::uint8_t>(k * 31 + static_cast<std::size_t>(i));
    disc.add_file("PHOTOS/IMG000" + std::to_string(i) + ".JPG", std::move(picture));
  }
  return disc.build();
}

}  // namespace gw::testkit
