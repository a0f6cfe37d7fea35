// testkit/sfx_fixture.hpp: the test game's effects bank: four programs of sixteen tones, so that
// sounds 1 to 64 exist, over six samples: a looping engine buzz (sounds 1 to 7), a looping wheel
// hiss (sound 27) and four one-shot test tones shared by the other sounds.
#pragma once

#include <vector>

#include "testkit/game.hpp"
#include "testkit/vab.hpp"

namespace gw::testkit {

/// Sounds the bank holds: 1..SFX_SOUNDS.
inline constexpr int SFX_SOUNDS = 64;

VabSpec sfx_bank_spec();

/// "SFX/SFX_6.VH" and "SFX/SFX_6.VB".
std::vector<GameFile> sfx_files();

}  // namespace gw::testkit
