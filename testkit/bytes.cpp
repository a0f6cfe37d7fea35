// testkit/bytes.cpp: test byte helpers.
#include "testkit/bytes.hpp"

namespace gw::testkit {

// Splits numbers into bytes by shifting, so the layout is the same on a host of either endianness.
// The value-returning functions make short pieces for cat to join, while the put_ functions
// overwrite a buffer in place at a given offset.
Bytes le16(std::uint16_t v) { return {std::uint8_t(v), std::uint8_t(v >> 8)}; }
Bytes le32(std::uint32_t v) {
  return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}
Bytes be16(std::uint16_t v) { return {std::uint8_t(v >> 8), std::uint8_t(v)}; }
Bytes be32(std::uint32_t v) {
  return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}
Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes cat(std::initializer_list<std::span<const std::uint8_t>> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Grows the buffer with zeros but never shrinks it: at = 6 on 4 bytes gives 8, with bytes 4 and 5
// zero.
void put_le16(Bytes& out, std::size_t at, std::uint16_t v) {
  if (out.size() < at + 2) out.resize(at + 2);
  out[at] = std::uint8_t(v);
  out[at + 1] = std::uint8_t(v >> 8);
}
void put_le32(Bytes& out, std::size_t at, std::uint32_t v) {
  if (out.size() < at + 4) out.resize(at + 4);
  for (int i = 0; i < 4; ++i) out[at + i] = std::uint8_t(v >> (8 * i));
}
void put_be32(Bytes& out, std::size_t at, std::uint32_t v) {
  if (out.size() < at + 4) out.resize(at + 4);
  for (int i = 0; i < 4; ++i) out[at + i] = std::uint8_t(v >> (8 * (3 - i)));
}

}  // namespace gw::testkit
