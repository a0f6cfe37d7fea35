// testkit/decal_check.hpp: decal check files: a JSON text holding captured RAM regions as
// hexadecimal byte strings ("800DDC50:120" the item slots, "800B0DCD:1" the game's decal count,
// "800CB058:600" its decal list, "800B0FA4:4" its terrain face table pointer), and the game's
// 48-byte decal entries.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "testkit/bytes.hpp"

namespace gw::testkit {

/// One of the game's decal entries.
struct KitDecal {
  std::array<std::int32_t, 3> origin{};
  std::array<std::array<std::int16_t, 3>, 4> offs{};
  std::array<std::uint8_t, 2> uv0{};   ///< bytes 36 and 38
  std::array<std::uint8_t, 2> size{};  ///< bytes 37 and 39
  std::uint8_t slot = 0;
  std::uint8_t scale = 0;
  std::uint8_t intensity = 0;
  std::uint8_t tpage_add = 0;
};

/// The entry's 48 bytes: origin at 0, corner offsets at 12, u, width, v, height at 36..39, slot
/// 40, scale 41, intensity 43, page addend 44; the unused bytes 42 and 45..47 hold 0xA5.
Bytes decal_entry_bytes(const KitDecal& decal);

/// The regions of a decal check file; an absent one is left out of the text.
struct DecalCheckFile {
  std::optional<Bytes> objects;  ///< "800DDC50:120"
  std::optional<Bytes> count;    ///< "800B0DCD:1"
  std::optional<Bytes> list;     ///< "800CB058:600"
  std::optional<Bytes> faces;    ///< "800B0FA4:4"
  bool upper_case = false;       ///< hexadecimal digits in upper case
};

/// The file's text: one JSON object, each region as "key": "hex", in the order above.
std::string decal_check_json(const DecalCheckFile& file);

}  // namespace gw::testkit
