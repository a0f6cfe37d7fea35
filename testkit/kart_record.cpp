// testkit/kart_record.cpp: synthetic kart records.
#include "testkit/kart_record.hpp"

namespace gw::testkit {

Bytes random_kart_record(std::uint32_t seed, std::size_t size) {
  Bytes out(size);
  std::uint32_t x = seed * 2654435761u + 0x9E3779B9u;
  if (x == 0) x = 1;
  for (std::uint8_t& b : out) {
    // xorshift32: cheap, deterministic, never stuck at zero for a non-zero state.
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return out;
}

Bytes posed_kart_record(const std::array<std::int32_t, 3>& position, std::int16_t heading,
                        const std::array<std::int16_t, 9>& matrix) {
  Bytes out(KART_RECORD_SIZE, 0);
  for (std::size_t i = 0; i < 3; ++i) put_le32(out, 4 * i, static_cast<std::uint32_t>(position[i]));
  put_le16(out, 14, static_cast<std::uint16_t>(heading));
  for (std::size_t i = 0; i < 9; ++i)
    put_le16(out, 396 + 2 * i, static_cast<std::uint16_t>(matrix[i]));
  return out;
}

}  // namespace gw::testkit
