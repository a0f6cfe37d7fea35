// game/services/capturerun.hpp: an open capture of the console game's RAM (one snapshot of chosen
// address ranges per captured video frame) and the frame shown now, as the capture player keeps
// it and the drawing layers read it.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <vector>

namespace gw::game {

/// Captured RAM addresses: kart slot s's record at CAPTURE_KARTS + 1284 s (s < 6), the clock word
/// (slot 0's race time) and the first 52 bytes of the camera record.
inline constexpr std::uint32_t CAPTURE_KARTS = 0x800C30A8;
inline constexpr std::uint32_t CAPTURE_CLOCK = 0x800C3400;
inline constexpr std::uint32_t CAPTURE_CAMERA = 0x800C4F40;
inline constexpr std::uint64_t CAPTURE_CAMERA_BYTES = 52;
inline constexpr std::uint8_t CAPTURE_KART_SLOTS = 6;

/// One captured RAM range.
struct CaptureRegion {
  std::uint32_t address = 0;
  std::uint64_t length = 0;
  bool operator==(const CaptureRegion&) const = default;
};

/// An open capture and the frame shown now.
struct CaptureRun {
  std::vector<CaptureRegion> regions;
  std::vector<std::int64_t> vb;  // one VBlank number per captured frame
  std::unique_ptr<std::ifstream> frames_file;
  std::uint64_t frame_size = 0;  // the sum of the region lengths
  std::uint64_t index = 0;
  std::int64_t shown_vb = 0;
};

}  // namespace gw::game
