// testkit/lights.cpp: course light records.
#include "testkit/lights.hpp"

namespace gw::testkit {

// Any style other than beam or glow gives 0, not just LIGHT_STYLE_NONE.
std::uint16_t light_course_flags(std::uint8_t style) {
  if (style == LIGHT_STYLE_BEAM) return 0x40;
  if (style == LIGHT_STYLE_GLOW) return 0x60;
  return 0;
}

SessionLights session_lights(std::uint8_t style) {
  SessionLights s;
  s.style = style;
  s.records[0] = {{1000, -100, 2000}, 50, 0, {8, 6}, {200, 180, 40}};
  // Positions are world units x 32, so x is -1000000 / 32 = -31250 units.
  s.records[3] = {{-1000000, -3200, 32000}, 120, 7, {12, 12}, {40, 90, 250}};
  // Counter 300 does not fit one byte: it is stored as 2C 01.
  s.records[9] = {{33, 65, -97}, 0, 300, {4, 16}, {255, 255, 255}};
  return s;
}

Bytes light_ram_record(const KitLight& light) {
  // The filler makes a read at a wrong offset return 0xA5 bytes instead of a plausible zero.
  Bytes out(LIGHT_RAM_RECORD, 0xA5);
  for (std::size_t k = 0; k < 3; ++k)
    put_le32(out, 4 * k, static_cast<std::uint32_t>(light.pos[k]));
  put_le32(out, 16, static_cast<std::uint32_t>(light.height));
  put_le16(out, 20, static_cast<std::uint16_t>(light.counter));
  out[26] = light.size[0];
  out[27] = light.size[1];
  for (std::size_t k = 0; k < 3; ++k) out[35 + k] = light.colour[k];
  return out;
}

// Record i starts at byte 44 * i, so record 9 is at 396.
Bytes light_ram_table(const std::array<KitLight, 16>& records) {
  Bytes out;
  for (const KitLight& l : records) {
    const Bytes r = light_ram_record(l);
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

}  // namespace gw::testkit
