// testkit/pickup_course.cpp: the pickup shadows' terrain and captured pickup records.
#include "testkit/pickup_course.hpp"

namespace gw::testkit {

TerBuilder pickup_ter() {
  using P = std::array<std::int32_t, 3>;
  TerBuilder t;
  t.width = 2;
  t.height = 1;
  t.cell_size = {64, 64, 64};
  t.extent = {128, 0, 64};
  // Corners clockwise seen from above (x right, z down), as the ground probe counts them.
  const std::uint16_t floor = t.quad({P{0, PICKUP_FLOOR_Y, 0}, P{0, PICKUP_FLOOR_Y, 64},
                                      P{64, PICKUP_FLOOR_Y, 64}, P{64, PICKUP_FLOOR_Y, 0}},
                                     0x80);
  t.faces[floor].attr1 = -4096;
  t.cell(0, 0).floors.push_back(floor);
  t.cell(1, 0);  // the hole
  return t;
}

void capture_pickup(CaptureBuilder& capture, std::uint32_t slot, std::uint16_t state,
                    std::int16_t size) {
  const std::uint32_t at = CAPTURE_RAM_PICKUPS + 32 * slot;
  capture.poke(at + 20, le16(state));
  capture.poke(at + 22, le16(static_cast<std::uint16_t>(size)));
}

}  // namespace gw::testkit
