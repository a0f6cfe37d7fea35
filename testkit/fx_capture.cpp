// testkit/fx_capture.cpp: the effect records of a RAM capture.
#include "testkit/fx_capture.hpp"

namespace gw::testkit {

// Lays out the memory areas an effects reader needs in a capture, then fills single records inside
// them. The put functions only poke and add no region, so these regions belong on the builder
// first. The particle, line and effect writers place a whole record at base plus k times the
// record size, with no check of k here; fx_effect_record makes bytes in the form
// put_capture_effect takes. The builder comes back from each call for chaining.
CaptureBuilder& fx_capture_regions(CaptureBuilder& b) {
  return b.region(CAPTURE_RAM_PARTICLES, 64 * 60)
      .region(CAPTURE_RAM_LINES, 32 * 32)
      .region(CAPTURE_RAM_EFFECTS, 32 * 52)
      .region(CAPTURE_RAM_CAMERA_EYE, CAPTURE_RAM_CAMERA_ROLL + 2 - CAPTURE_RAM_CAMERA_EYE)
      .region(CAPTURE_RAM_COUNTER, 4)
      .region(CAPTURE_RAM_KARTS, 6 * 1284)
      .region(CAPTURE_RAM_ITEM_SLOTS, 4 * 72);
}

CaptureBuilder& put_capture_particle(CaptureBuilder& b, std::uint32_t k, const CaptureParticle& p) {
  // Bytes without a field stay zero, and the poke covers the whole record, so a second call for
  // the same k on the same frame leaves nothing of the first. Record 2 starts at 0x800E0C20 + 120
  // = 0x800E0C98.
  Bytes r(60, 0);
  for (std::size_t i = 0; i < 3; ++i) put_le32(r, 4 * i, static_cast<std::uint32_t>(p.pos[i]));
  put_le16(r, 36, static_cast<std::uint16_t>(p.life));
  put_le16(r, 38, static_cast<std::uint16_t>(p.hw));
  put_le16(r, 40, static_cast<std::uint16_t>(p.hh));
  r[42] = p.sprite;
  r[43] = p.tag;
  r[46] = p.frame;
  r[47] = p.rgb[0];
  r[48] = p.rgb[1];
  r[49] = p.rgb[2];
  put_le16(r, 50, p.flags);
  put_le16(r, 52, p.angle);
  return b.poke(CAPTURE_RAM_PARTICLES + 60 * k, r);
}

CaptureBuilder& put_capture_line(CaptureBuilder& b, std::uint32_t k,
                                 const std::array<std::int32_t, 3>& start,
                                 const std::array<std::int32_t, 3>& step, std::uint8_t state,
                                 std::uint8_t length, const std::array<std::uint8_t, 3>& rgb) {
  Bytes r(32, 0);
  for (std::size_t i = 0; i < 3; ++i) {
    put_le32(r, 4 * i, static_cast<std::uint32_t>(start[i]));
    put_le32(r, 12 + 4 * i, static_cast<std::uint32_t>(step[i]));
  }
  // 255 marks a free record, so a state of 0 still describes a line in use.
  r[24] = state;
  r[25] = length;
  r[29] = rgb[0];
  r[30] = rgb[1];
  r[31] = rgb[2];
  return b.poke(CAPTURE_RAM_LINES + 32 * k, r);
}

CaptureBuilder& put_capture_effect(CaptureBuilder& b, std::uint32_t k,
                                   const std::array<std::uint8_t, 52>& record) {
  return b.poke(CAPTURE_RAM_EFFECTS + 52 * k, record);
}

CaptureBuilder& put_capture_fx_camera(CaptureBuilder& b, std::int16_t roll, std::int16_t yaw,
                                      const std::array<std::int32_t, 3>& eye) {
  // Separate pokes leave the bytes between the eye and the yaw as they were.
  for (std::uint32_t i = 0; i < 3; ++i) b.poke_i32(CAPTURE_RAM_CAMERA_EYE + 4 * i, eye[i]);
  b.poke(CAPTURE_RAM_CAMERA_YAW, le16(static_cast<std::uint16_t>(yaw)));
  return b.poke(CAPTURE_RAM_CAMERA_ROLL, le16(static_cast<std::uint16_t>(roll)));
}

CaptureBuilder& put_capture_counter(CaptureBuilder& b, std::uint32_t counter) {
  return b.poke(CAPTURE_RAM_COUNTER, le32(counter));
}

std::array<std::uint8_t, 52> fx_effect_record(const std::array<std::int32_t, 3>& origin,
                                              std::int16_t life, std::uint8_t slot,
                                              std::uint8_t mode) {
  Bytes r(52, 0);
  // Four corners in order round a flat square, 32 units a side at y = 0 and centred on the
  // record's origin.
  const std::array<std::int16_t, 12> corners{-16, 0, -16, 16, 0, -16, 16, 0, 16, -16, 0, 16};
  for (std::size_t i = 0; i < corners.size(); ++i)
    put_le16(r, 2 * i, static_cast<std::uint16_t>(corners[i]));
  for (std::size_t i = 0; i < 3; ++i)
    put_le32(r, 24 + 4 * i, static_cast<std::uint32_t>(origin[i]));
  r[36] = 8;
  r[37] = 16;
  r[38] = 32;
  r[39] = 32;
  put_le16(r, 40, 0x20);
  put_le16(r, 42, static_cast<std::uint16_t>(life));
  r[44] = slot;
  r[45] = 2;
  r[46] = 128;
  r[47] = mode;
  r[49] = r[50] = r[51] = 128;
  std::array<std::uint8_t, 52> out{};
  std::copy(r.begin(), r.end(), out.begin());
  return out;
}

}  // namespace gw::testkit
