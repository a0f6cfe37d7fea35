// libs/sim/kart_access.hpp: the kart record as the kart routines compute with it: reads widened
// to 32 bits, writes that keep the low bits of a 32-bit value, and the offsets of the fields
// several routines share. A routine names what it uses with a using-declaration.
#pragma once

#include <cstdint>

#include "base/wrap.hpp"
#include "sim/kart.hpp"

namespace gw::sim::kart_access {

inline constexpr std::uint32_t POS_X = 0, POS_Y = 4, POS_Z = 8, HEADING = 14;
inline constexpr std::uint32_t START_X = 744, START_Y = 748, START_Z = 752;
inline constexpr std::uint32_t VEL_X = 756, VEL_Y = 760, VEL_Z = 764;
inline constexpr std::uint32_t SPEED = 1024, TOP = 1080, BOTTOM = 1082;
inline constexpr std::uint32_t PUSH_X = 1118, PUSH_Z = 1122, BOUNCE_TARGET = 1126;
inline constexpr std::uint32_t SPECIAL_PUSH = 1210, LANDED_ON_KART = 1253;
inline constexpr std::uint32_t KART_SPECIAL_STATE = 1238, KART_NUMBER = 1239, KART_CUES = 1245;
inline constexpr std::uint32_t KART_CONTACT = 1248;

inline std::int32_t i32(const KartState& k, std::uint32_t at) { return kart_i32(k, at); }
inline std::int32_t i16(const KartState& k, std::uint32_t at) { return kart_i16(k, at); }
inline std::uint32_t u16(const KartState& k, std::uint32_t at) { return kart_u16(k, at); }
inline std::uint32_t u8(const KartState& k, std::uint32_t at) { return kart_u8(k, at); }
inline void set32(KartState& k, std::uint32_t at, std::int32_t v) {
  kart_set_u32(k, at, static_cast<std::uint32_t>(v));
}
inline void set16(KartState& k, std::uint32_t at, std::int32_t v) {
  kart_set_u16(k, at, static_cast<std::uint16_t>(v));
}
inline void set8(KartState& k, std::uint32_t at, std::uint32_t v) {
  kart_set_u8(k, at, static_cast<std::uint8_t>(v));
}
inline void add16(KartState& k, std::uint32_t at, std::int32_t v) {
  set16(k, at, base::wrap_add(i16(k, at), v));
}
inline void or8(KartState& k, std::uint32_t at, std::uint32_t bits) {
  set8(k, at, u8(k, at) | bits);
}

}  // namespace gw::sim::kart_access
