// testkit/fx_capture.hpp: what the effects read of a RAM capture, laid out as the console game
// keeps it: the particle records, line records and effect records, player 1's camera words and
// the race frame counter, added to a CaptureBuilder's frames.
#pragma once

#include <array>
#include <cstdint>

#include "testkit/bytes.hpp"
#include "testkit/capture.hpp"

namespace gw::testkit {

inline constexpr std::uint32_t CAPTURE_RAM_PARTICLES = 0x800E0C20;    ///< 64 records of 60 bytes
inline constexpr std::uint32_t CAPTURE_RAM_LINES = 0x800B4540;        ///< 32 records of 32 bytes
inline constexpr std::uint32_t CAPTURE_RAM_EFFECTS = 0x800C84C4;      ///< 32 records of 52 bytes
inline constexpr std::uint32_t CAPTURE_RAM_CAMERA_EYE = 0x800C4F68;   ///< x, y, z i32
inline constexpr std::uint32_t CAPTURE_RAM_CAMERA_YAW = 0x800C4F92;   ///< i16
inline constexpr std::uint32_t CAPTURE_RAM_CAMERA_ROLL = 0x800C4F94;  ///< i16
inline constexpr std::uint32_t CAPTURE_RAM_COUNTER = 0x800B0D90;      ///< u32
inline constexpr std::uint32_t CAPTURE_RAM_ITEM_SLOTS = 0x800DDC50;   ///< 4 records of 72 bytes

/// Adds the regions the effects read: the particle records, line records, effect records, the
/// camera words (0x800C4F68 to the roll at 0x800C4F94), the frame counter, the six kart records
/// and the four items in flight.
CaptureBuilder& fx_capture_regions(CaptureBuilder& b);

/// Particle record `k` of the newest frame in the game's 60-byte layout: position words at 0,
/// 4, 8, life at 36, half sizes at 38 and 40, sprite kind at 42, tag at 43, frame at 46, colour
/// at 47..49, flags at 50 and angle at 52.
struct CaptureParticle {
  std::array<std::int32_t, 3> pos{};
  std::int16_t life = 1;
  std::int16_t hw = 0;
  std::int16_t hh = 0;
  std::uint16_t flags = 0;
  std::uint16_t angle = 0;
  std::uint8_t sprite = 0;
  std::uint8_t tag = 0;
  std::uint8_t frame = 0;
  std::array<std::uint8_t, 3> rgb{128, 128, 128};
};
CaptureBuilder& put_capture_particle(CaptureBuilder& b, std::uint32_t k, const CaptureParticle& p);

/// Line record `k`: start words at 0, step words at 12, state at 24 (255 free), length at 25,
/// colour at 29..31.
CaptureBuilder& put_capture_line(CaptureBuilder& b, std::uint32_t k,
                                 const std::array<std::int32_t, 3>& start,
                                 const std::array<std::int32_t, 3>& step, std::uint8_t state,
                                 std::uint8_t length, const std::array<std::uint8_t, 3>& rgb);

/// Effect record `k`: the 52 bytes as given.
CaptureBuilder& put_capture_effect(CaptureBuilder& b, std::uint32_t k,
                                   const std::array<std::uint8_t, 52>& record);

/// Player 1's camera: roll, yaw and eye.
CaptureBuilder& put_capture_fx_camera(CaptureBuilder& b, std::int16_t roll, std::int16_t yaw,
                                      const std::array<std::int32_t, 3>& eye);

/// The race frame counter.
CaptureBuilder& put_capture_counter(CaptureBuilder& b, std::uint32_t counter);

/// An effect record: corners (x, y, z i16 each) at 0, origin at 24, u, v, width, height at 36,
/// flags at 40, life at 42, texture slot 44, CLUT offset 45, scale 46, mode 47, colour 49..51.
std::array<std::uint8_t, 52> fx_effect_record(const std::array<std::int32_t, 3>& origin,
                                              std::int16_t life, std::uint8_t slot,
                                              std::uint8_t mode);

}  // namespace gw::testkit
