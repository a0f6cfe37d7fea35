// libs/base/bytes.hpp: little-endian numbers read out of and written into byte buffers, as the
// console's files and memory lay them out. The caller checks the range: these read and write
// `at` .. `at + width - 1`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace gw::base {

inline std::uint16_t le_u16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
inline std::int16_t le_i16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::int16_t>(le_u16(b, at));
}
inline std::uint32_t le_u32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}
inline std::int32_t le_i32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::int32_t>(le_u32(b, at));
}

inline void put_le16(std::span<std::uint8_t> b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put_le32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace gw::base
