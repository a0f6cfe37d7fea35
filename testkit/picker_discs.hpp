// testkit/picker_discs.hpp: the kinds of image a user may give the disc picker: the test game's
// disc, a small disc whose executable reads, and images that open but cannot start the game (a
// data disc as a disc-authoring tool writes one, the game's disc cut short inside its executable).
#pragma once

#include "testkit/disc.hpp"

namespace gw::testkit {

/// The test game's files as one Mode 2 disc image.
BuiltDisc test_game_disc();

/// The test game's whole disc as gw-mkdisc writes it: its files, its music (standard_music_files)
/// and its movies with the FMV.BIN that lists them (standard_movie_files).
BuiltDisc whole_game_disc();

/// The least an image needs to pass start-up's check: SYSTEM.CNF and an executable whose text
/// reads (nothing laid out in it). For tests of finding and choosing an image.
BuiltDisc small_game_disc();

/// The test game's disc ending half-way through its executable, as an interrupted copy leaves it:
/// the file table still lists the executable, whose last sectors are missing.
BuiltDisc test_game_disc_cut_in_executable();

/// A Mode 1 data disc of the kind disc-authoring tools write (a text file and a folder of
/// pictures): a valid ISO 9660 volume with no game executable on it.
BuiltDisc authoring_tool_disc();

}  // namespace gw::testkit
