// libs/base/bytes.hpp: little-endian numbers read out of byte buffers, as the console's files and
// memory lay them out. The caller checks the range: these read `at` .. `at + width - 1`.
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

}  // namespace gw::base
