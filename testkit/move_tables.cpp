// testkit/move_tables.cpp: writes the specials' and kart effects' executable tables.
#include "testkit/move_tables.hpp"

#include "testkit/exe.hpp"

namespace gw::testkit {

namespace {

// Lays the special and effect tables into an ExeBuilder one byte at a time. Each write first asks
// the builder whether the byte is taken, so whatever was placed earlier stays as it is. Bytes that
// should win over these tables must therefore be written before put_special_tables runs.
void put_free(ExeBuilder& b, std::uint32_t addr, std::uint8_t v) {
  if (!b.written(addr)) b.put_u8(addr, v);
}

// Low byte first. The two halves are checked separately, so if one byte is already taken only the
// other is filled.
void put_free16(ExeBuilder& b, std::uint32_t addr, std::uint16_t v) {
  put_free(b, addr, static_cast<std::uint8_t>(v & 0xFF));
  put_free(b, addr + 1, static_cast<std::uint8_t>(v >> 8));
}

}  // namespace

// For i from 0 to 7 red climbs from 40 to 180 and green falls from 200 to 60, so neither wraps.
std::array<std::uint8_t, 3> emitter_colour(std::uint32_t i) {
  return {static_cast<std::uint8_t>(40 + 20 * i), static_cast<std::uint8_t>(200 - 20 * i), 77};
}

std::array<std::uint8_t, 3> burst_colour(std::uint32_t i) {
  return {static_cast<std::uint8_t>(10 + i), static_cast<std::uint8_t>(20 + i),
          static_cast<std::uint8_t>(30 + i)};
}

void put_special_tables(ExeBuilder& b) {
  for (std::uint32_t c = 0; c < 25; ++c) {
    put_free(b, 0x800AC22F + 20 * c, special_number(c));
    put_free(b, 0x800AC231 + 20 * c, static_cast<std::uint8_t>(c));
    put_free(b, 0x800AC208 + c, special_grid_character(c));
  }
  // Indexed by gallery number, not by character: the zero at number 5 belongs to character 2,
  // since 2 + 3 = 5.
  for (std::uint32_t n = 0; n < 25; ++n) {
    put_free(b, 0x800AC5E7 + 4 * n, n == SPECIAL_UNMARKED_NUMBER ? 0 : 1);
  }
  for (std::uint32_t e = 0; e < SPECIAL_TINTS.size(); ++e) {
    for (std::uint32_t j = 0; j < 3; ++j)
      put_free16(b, 0x800AC0F8 + 6 * e + 2 * j, SPECIAL_TINTS[e][j]);
  }
  for (std::uint32_t i = 0; i < 8; ++i) {
    const auto c = emitter_colour(i);
    for (std::uint32_t j = 0; j < 3; ++j) put_free(b, 0x800AC198 + 4 * i + j, c[j]);
  }
  for (std::uint32_t i = 0; i < 3; ++i) {
    const auto c = burst_colour(i);
    for (std::uint32_t j = 0; j < 3; ++j) put_free(b, 0x800AC1D8 + 3 * i + j, c[j]);
  }
}

}  // namespace gw::testkit
