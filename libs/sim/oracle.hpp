// libs/sim/oracle.hpp: the starting state of a title run compared tick by tick with the
// console's own title screen (`--title-oracle`).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "sim/items/items.hpp"
#include "sim/session.hpp"

namespace gw::sim {

/// The water record the comparison starts from: fourteen little-endian i16.
inline constexpr std::array<std::int16_t, 14> TITLE_ORACLE_WATER{
    2048, 0, 0, 1408, 1728, 3200, -332, -44, 168, -488, 4, -44, 60, -332};

/// The same record as the game's 28 bytes (what `water_state` reads).
std::array<std::uint8_t, 28> title_oracle_water_record();

/// On the title course (the session's course id 30) with "--title-oracle" among `args` (the
/// current argument list): the water state becomes that of the fixed record, the item state
/// that of items_new, and the round-robin kart index 0. Otherwise nothing changes.
void title_oracle_prepare(SimSession& session, items::ItemState& items,
                          std::span<const std::string> args);

}  // namespace gw::sim
