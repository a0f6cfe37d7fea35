// game/fx/fxbytes.hpp: the kart record fields the effect builders read, and little-endian
// reads of game records by byte offset; a byte past the record's end reads as 0, so a short record
// draws nothing odd instead of reading beyond its buffer.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace gw::game::fxbytes {

using Bytes = std::span<const std::uint8_t>;

inline std::uint8_t u8_at(Bytes b, std::size_t at) { return at < b.size() ? b[at] : 0; }
inline std::uint16_t u16_at(Bytes b, std::size_t at) {
  return static_cast<std::uint16_t>(u8_at(b, at) | (u8_at(b, at + 1) << 8));
}
inline std::int16_t i16_at(Bytes b, std::size_t at) {
  return static_cast<std::int16_t>(u16_at(b, at));
}
inline std::uint32_t u32_at(Bytes b, std::size_t at) {
  return std::uint32_t{u16_at(b, at)} | (std::uint32_t{u16_at(b, at + 2)} << 16);
}
inline std::int32_t i32_at(Bytes b, std::size_t at) {
  return static_cast<std::int32_t>(u32_at(b, at));
}
/// Three i32 at the given offsets.
inline std::array<std::int32_t, 3> point_at(Bytes b, std::size_t x, std::size_t y, std::size_t z) {
  return {i32_at(b, x), i32_at(b, y), i32_at(b, z)};
}

/// The kart record's fields the effects read, by byte offset into its 1284 bytes.
namespace kart {
inline constexpr std::size_t POS = 0;  // x, y, z
inline constexpr std::size_t HEADING = 14;
inline constexpr std::size_t WHEELS = 44;  // point x, y, z, then the size 10 bytes on
inline constexpr std::size_t WHEEL_STRIDE = 44;
inline constexpr std::size_t WHEEL_SIZE = 10;
inline constexpr std::size_t EXTENTS = 356;  // e0, e1 along x; e2, e3 along z
inline constexpr std::size_t HEIGHT = 366;
inline constexpr std::size_t WHEEL_COUNT = 369;
inline constexpr std::size_t REACH = 374;
inline constexpr std::size_t BODY_HEIGHT = 388;
inline constexpr std::size_t UPPER1 = 392;
inline constexpr std::size_t UPPER2 = 394;
inline constexpr std::size_t MATRIX_BODY = 396;
inline constexpr std::size_t MATRIX_TOP = 428;
// The tilt matrix: the upper body's frame, in which base point A (the head point) is placed.
// The head's quads and its sprite turn with it too: the record's next matrix slot (492) is
// filled by nothing the simulation runs, and the head matrix (668) is the head's own turn
// without the kart's heading.
inline constexpr std::size_t MATRIX_B = 460;
inline constexpr std::size_t NORMAL = 720;
inline constexpr std::size_t FACE = 736;
inline constexpr std::size_t TARGET = 768;       // x, y, z; the low byte of x is a scale
inline constexpr std::size_t TARGET_FACE = 780;  // its low byte is kind 15's scale
inline constexpr std::size_t LEVEL = 784;
inline constexpr std::size_t FLAME_FACE = 792;
inline constexpr std::size_t GROUND = 796;
inline constexpr std::size_t BASE_A = 804;  // x, y, z
inline constexpr std::size_t BASE_B = 816;  // x at 816, y at 824, z at 832
inline constexpr std::size_t FLAGS = 855;
inline constexpr std::size_t TINT_MUL = 1044;  // body 1044, 1048, 1052; upper 2 bytes on
inline constexpr std::size_t SIZE = 1090;
inline constexpr std::size_t TIMER = 1128;
inline constexpr std::size_t BODY_OFFSET = 1130;
inline constexpr std::size_t BODY_TINT = 1201;
inline constexpr std::size_t UPPER_TINT = 1202;
inline constexpr std::size_t GLOW = 1238;
inline constexpr std::size_t INDEX = 1239;
inline constexpr std::size_t KIND = 1265;
}  // namespace kart

}  // namespace gw::game::fxbytes
