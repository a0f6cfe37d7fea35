// testkit/kart_record.hpp: synthetic PlayStation kart records (1284 bytes, little-endian) for
// conversion, replay sidecar, render pose and HUD tests, and the console game's HUD values in
// captured RAM frames.
#pragma once

#include <array>
#include <cstdint>

#include "testkit/bytes.hpp"
#include "testkit/capture.hpp"

namespace gw::testkit {

inline constexpr std::size_t KART_RECORD_SIZE = 1284;

/// `size` bytes of pseudo-random content from `seed`: every byte varies, so a conversion that
/// moves, drops or invents a byte shows.
Bytes random_kart_record(std::uint32_t seed, std::size_t size = KART_RECORD_SIZE);

/// A zeroed record with the fields the renderers read: position (bytes 0-11), heading (14) and
/// the body matrix (396-413, nine i16 row by row).
Bytes posed_kart_record(const std::array<std::int32_t, 3>& position, std::int16_t heading,
                        const std::array<std::int16_t, 9>& matrix);

/// The record bytes the HUD shows, by name (record offsets in the comments).
struct HudKartBytes {
  std::uint8_t lap = 0;       // 1215, counted from 0
  std::uint8_t place = 1;     // 1226, the place the HUD shows
  std::uint8_t badge = 0;     // 1217
  std::uint8_t finished = 0;  // 1223
  /// Item slot i's primary and secondary icon at 1232 + 2i and 1233 + 2i (255 none).
  std::array<std::array<std::uint8_t, 2>, 2> slot_icons{{{255, 255}, {255, 255}}};
  std::array<std::uint8_t, 2> slot_states{255, 255};  // 1236 + i, 255 empty
  std::uint8_t slot_swap = 0;                         // 1239, bit 0 swaps the slots
  std::uint8_t message = 255;                         // 1276, item message id
  std::int16_t message_value = 0;                     // 1092, the number shown with it
  std::uint8_t banner = 255;                          // 1265, the banner's character
  std::int16_t control_lock = 0;                      // 1086, the bar gauge's level
  std::uint8_t team_count = 0;                        // 1196, the two-player result count
  std::uint8_t badge_opaque = 0;                      // 1222, the item badge's blend in mode 3
  std::uint8_t item_badge = 0;                        // 1273, bits 0-6: the group badge shows
};

/// Writes the named bytes into a record of at least KART_RECORD_SIZE bytes.
void put_hud_kart_bytes(Bytes& record, const HudKartBytes& b);

/// The console game's HUD values in RAM, at their own addresses.
struct HudRam {
  std::uint32_t msg_timer = 0;                 // 0x800B0C70
  std::int16_t msg_length = 300;               // 0x800B07F8
  std::uint8_t race_mode = 1;                  // 0x800B0D46
  std::uint16_t laps = 3;                      // 0x800B0DA6
  std::uint32_t race_clock = 0;                // 0x800B0A94
  std::array<std::uint16_t, 2> karts{1, 0};    // 0x800B0DFE, 0x800B0C98: summed, the kart count
  std::uint32_t frame_counter = 0;             // 0x800B0D90
  std::uint32_t icon_counter = 0;              // 0x800B07D4
  std::array<std::int16_t, 2> slot_sizes{16, 28};  // 0x800B0E10, 0x800B0E12
  std::uint8_t course = 0;                     // 0x800B0FAC
  std::int16_t view = 4;                       // 0x800B0E38
  std::int8_t banner_slide = -1;               // 0x800B07F4
  std::uint16_t banner_timer = 0;              // 0x800B07F6
  std::uint8_t banner_owner = 0;               // 0x800B0E95
  std::uint16_t player_count = 1;              // 0x800B0E28
  std::uint16_t hud_flags = 0;                 // 0x800B07E2, bit 6: the special is out
  std::array<std::uint32_t, 3> special{};      // x, z, progress at 0x800CB658, 660, 67C
};

/// Adds the regions that hold the HUD values, the six kart records and the camera matrix.
CaptureBuilder& hud_capture_regions(CaptureBuilder& b);

/// Writes the HUD values into the newest frame.
CaptureBuilder& put_capture_hud(CaptureBuilder& b, const HudRam& r);

}  // namespace gw::testkit
