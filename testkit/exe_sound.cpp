// testkit/exe_sound.cpp: the pitch tables by formula.
#include "testkit/exe_sound.hpp"

#include <cmath>

#include "testkit/exe.hpp"

namespace gw::testkit {

// Computes pitch factors as rounded powers of two and writes them as two adjacent tables; t must
// stay below 12, since 12 gives 65536, which wraps to 0 in 16 bits.
std::uint16_t semitone_entry(std::uint32_t t) {
  return static_cast<std::uint16_t>(std::lround(32768.0 * std::exp2(t / 12.0)));
}

std::uint16_t fine_entry(std::uint32_t f) {
  return static_cast<std::uint16_t>(std::lround(32768.0 * std::exp2(f / 1536.0)));
}

void put_sound_tables(ExeBuilder& b) {
  // Twelve entries take 24 bytes and end exactly where the fine table starts.
  for (std::uint32_t t = 0; t < 12; ++t) b.put_u16(SOUND_SEMITONE_ADDR + 2 * t, semitone_entry(t));
  for (std::uint32_t f = 0; f < 128; ++f) b.put_u16(SOUND_FINE_ADDR + 2 * f, fine_entry(f));
}

}  // namespace gw::testkit
