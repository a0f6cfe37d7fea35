// libs/sim/record_bytes.hpp: little-endian words of a record built in memory (the fresh kart
// record, a gallery entry, a kart's work bytes), written and read through the container's checked
// element access, so an offset past the record stops with an error instead of a stray write. A
// routine names what it uses with a using-declaration.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gw::sim::record_bytes {

template <typename R>
void put_u8(R& r, std::size_t at, std::uint8_t v) {
  r.at(at) = v;
}
template <typename R>
void put_u16(R& r, std::size_t at, std::uint16_t v) {
  r.at(at) = static_cast<std::uint8_t>(v);
  r.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
}
template <typename R>
void put_i16(R& r, std::size_t at, std::int16_t v) {
  put_u16(r, at, static_cast<std::uint16_t>(v));
}
template <typename R>
void put_i32(R& r, std::size_t at, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (std::size_t i = 0; i < 4; ++i) r.at(at + i) = static_cast<std::uint8_t>(u >> (8 * i));
}
template <typename R>
std::uint16_t get_u16(const R& r, std::size_t at) {
  return static_cast<std::uint16_t>(r.at(at) | (r.at(at + 1) << 8));
}
template <typename R>
std::int16_t get_i16(const R& r, std::size_t at) {
  return static_cast<std::int16_t>(get_u16(r, at));
}
template <typename R>
std::int32_t get_i32(const R& r, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v |= std::uint32_t{r.at(at + i)} << (8 * i);
  return static_cast<std::int32_t>(v);
}

}  // namespace gw::sim::record_bytes
