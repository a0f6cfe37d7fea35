// testkit/race_effects.hpp: what the test game's races need to draw their effects.
#pragma once

#include <vector>

#include "testkit/game.hpp"

namespace gw::testkit {

/// Gives the race courses (the race course, the comparison grid's and the short course) every
/// texture slot in their RAW: the looks of the particles their pulse object throws take the slot
/// the scene fixture leaves out. Their RAW also carries the HUD's whole pages (hud_page_images).
void race_effects_files(std::vector<GameFile>& files);

}  // namespace gw::testkit
