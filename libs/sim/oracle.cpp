// libs/sim/oracle.cpp: the title comparison's starting state.
#include "sim/oracle.hpp"

#include <algorithm>

#include "sim/course.hpp"
#include "sim/water.hpp"

namespace gw::sim {

// Goes through the unsigned pattern of each value, so negatives keep their two's complement bytes:
// -332 is 0xFEB4 and is stored as B4, then FE.
std::array<std::uint8_t, 28> title_oracle_water_record() {
  std::array<std::uint8_t, 28> out{};
  for (std::size_t i = 0; i < TITLE_ORACLE_WATER.size(); ++i) {
    const auto v = static_cast<std::uint16_t>(TITLE_ORACLE_WATER[i]);
    out[2 * i] = static_cast<std::uint8_t>(v);
    out[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  return out;
}

void title_oracle_prepare(SimSession& session, items::ItemState& items,
                          std::span<const std::string> args) {
  // Both guards stand before the first write, so a refused call cannot leave a half-prepared
  // session.
  if (session.world.course.id != COURSE_TITLE) return;
  if (std::find(args.begin(), args.end(), "--title-oracle") == args.end()) return;
  session.cam_wobble = water_state(title_oracle_water_record());
  items::items_new(items);
  session.kart_round = 0;
}

}  // namespace gw::sim
