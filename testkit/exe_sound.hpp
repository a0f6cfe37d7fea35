// testkit/exe_sound.hpp: the sound driver's pitch tables in the synthetic executable: 12 semitone
// factors and 128 fine-tune factors (u16, 0x8000 = 1.0), so that a note at a tone's centre note
// plays at pitch 0x1000.
#pragma once

#include <cstdint>

namespace gw::testkit {

class ExeBuilder;

inline constexpr std::uint32_t SOUND_SEMITONE_ADDR = 0x800AF1C8;
inline constexpr std::uint32_t SOUND_FINE_ADDR = 0x800AF1E0;

/// round(0x8000 × 2^(t / 12)), t in 0..11.
std::uint16_t semitone_entry(std::uint32_t t);
/// round(0x8000 × 2^(f / 1536)), f in 0..127 (1/128 of a semitone each).
std::uint16_t fine_entry(std::uint32_t f);

/// Writes both tables.
void put_sound_tables(ExeBuilder& b);

}  // namespace gw::testkit
