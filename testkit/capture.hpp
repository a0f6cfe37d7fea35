// testkit/capture.hpp: captures of the console game's RAM as the capture replay reads them:
// meta.json ("regions", "vb") and frames.bin, built from per-frame RAM contents.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "testkit/bytes.hpp"

namespace gw::testkit {

/// RAM addresses the capture replay reads (kart slot s's record at KARTS + 1284 s).
inline constexpr std::uint32_t CAPTURE_RAM_KARTS = 0x800C30A8;
inline constexpr std::uint32_t CAPTURE_RAM_CLOCK = 0x800C3400;
inline constexpr std::uint32_t CAPTURE_RAM_CAMERA = 0x800C4F40;

class CaptureBuilder {
 public:
  /// Adds a captured RAM range; frames hold the ranges in the order added.
  CaptureBuilder& region(std::uint32_t address, std::uint64_t length);
  /// Starts a new frame captured at VBlank `vb`; its RAM is zero until poked.
  CaptureBuilder& frame(std::int64_t vb);
  /// Writes bytes into the newest frame's RAM.
  CaptureBuilder& poke(std::uint32_t address, std::span<const std::uint8_t> bytes);
  CaptureBuilder& poke_i32(std::uint32_t address, std::int32_t value);
  /// Kart slot `slot`'s record in the newest frame.
  CaptureBuilder& kart(std::uint8_t slot, std::span<const std::uint8_t> record);
  /// The newest frame's camera: matrix (nine i16 at 0) and eye (three i32 at 40).
  CaptureBuilder& camera(const std::array<std::int16_t, 9>& matrix,
                         const std::array<std::int32_t, 3>& eye);

  std::string meta_json() const;
  Bytes frames_bin() const;
  /// Writes meta.json and frames.bin into `dir` (created when missing).
  void write(const std::filesystem::path& dir) const;

 private:
  std::vector<std::pair<std::uint32_t, std::uint64_t>> regions_;
  std::vector<std::int64_t> vb_;
  std::vector<std::map<std::uint32_t, std::uint8_t>> ram_;
};

}  // namespace gw::testkit
