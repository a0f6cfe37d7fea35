// testkit/capture.cpp: RAM capture builder.
#include "testkit/capture.hpp"

#include <fmt/format.h>

#include <fstream>
#include <stdexcept>

namespace gw::testkit {

// Collects RAM ranges and sparse per-frame memory through chained calls, then serialises them as
// JSON text and a flat binary. A frame must be started before anything is poked, but ranges may be
// added at any point because they are applied only on output. Entry i of vb_ and of ram_ describe
// the same frame.
CaptureBuilder& CaptureBuilder::region(std::uint32_t address, std::uint64_t length) {
  regions_.emplace_back(address, length);
  return *this;
}

CaptureBuilder& CaptureBuilder::frame(std::int64_t vb) {
  vb_.push_back(vb);
  ram_.emplace_back();
  return *this;
}

// A later poke replaces earlier bytes at the same address. Bytes outside the ranges are kept but
// not output.
CaptureBuilder& CaptureBuilder::poke(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  if (ram_.empty()) throw std::logic_error("CaptureBuilder: poke before the first frame");
  for (std::size_t i = 0; i < bytes.size(); ++i)
    ram_.back()[address + static_cast<std::uint32_t>(i)] = bytes[i];
  return *this;
}

CaptureBuilder& CaptureBuilder::poke_i32(std::uint32_t address, std::int32_t value) {
  return poke(address, le32(static_cast<std::uint32_t>(value)));
}

// Slot 2 starts 2568 bytes in. CAPTURE_RAM_CLOCK lies 856 bytes into slot 0's record, so a longer
// record poked after the clock overwrites it.
CaptureBuilder& CaptureBuilder::kart(std::uint8_t slot, std::span<const std::uint8_t> record) {
  return poke(CAPTURE_RAM_KARTS + 1284u * slot, record);
}

// Fills offsets 0 to 17 and 40 to 51; the bytes between keep their contents.
CaptureBuilder& CaptureBuilder::camera(const std::array<std::int16_t, 9>& matrix,
                                       const std::array<std::int32_t, 3>& eye) {
  for (std::size_t i = 0; i < 9; ++i)
    poke(CAPTURE_RAM_CAMERA + 2 * static_cast<std::uint32_t>(i),
         le16(static_cast<std::uint16_t>(matrix[i])));
  for (std::size_t i = 0; i < 3; ++i)
    poke_i32(CAPTURE_RAM_CAMERA + 40 + 4 * static_cast<std::uint32_t>(i), eye[i]);
  return *this;
}

std::string CaptureBuilder::meta_json() const {
  std::vector<std::string> regions;
  for (const auto& [address, length] : regions_)
    regions.push_back(fmt::format("{}, {}", address, length));
  return fmt::format("{{\"regions\": [{}], \"vb\": [{}]}}\n", fmt::join(regions, ", "),
                     fmt::join(vb_, ", "));
}

// Two frames with ranges of 4 and 8 bytes give 24 bytes, frame by frame.
Bytes CaptureBuilder::frames_bin() const {
  Bytes out;
  for (const auto& ram : ram_) {
    for (const auto& [address, length] : regions_) {
      for (std::uint64_t i = 0; i < length; ++i) {
        // Looked up with find because the map is const and an unpoked address must read as zero.
        const auto it = ram.find(address + static_cast<std::uint32_t>(i));
        out.push_back(it == ram.end() ? 0 : it->second);
      }
    }
  }
  return out;
}

void CaptureBuilder::write(const std::filesystem::path& dir) const {
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "meta.json", std::ios::binary) << meta_json();
  const Bytes frames = frames_bin();
  std::ofstream(dir / "frames.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(frames.data()),
             static_cast<std::streamsize>(frames.size()));
}

}  // namespace gw::testkit
