// testkit/exe_effects.hpp: the effects' tables of the synthetic executable: the sprite record
// pointers and their records (also the texture animation's strip positions), the particle kind
// words and the kart-effect tables, and the values written, for the tests.
#pragma once

#include <array>
#include <cstdint>

namespace gw::testkit {

class ExeBuilder;

/// Writes the sprite pointers 0..46 (pointer 47 is particle word 0) and their records, the
/// particle kind words and the kart-effect tables. Bytes other tables own are left to them: the
/// emitter kinds (the HUD's icon records, then other tables), the chicken frames (the HUD's spin
/// frames), the tints' bytes shared with the racer rows and vehicle flags.
void put_effects_tables(ExeBuilder& b);

/// Where the sprite records lie (inside the executable, below the text pool).
inline constexpr std::uint32_t FX_SPRITE_BLOCK = 0x800B0C00;
/// The sprite with no pointer (0), and the strip key whose record names a slot without a page.
inline constexpr std::uint32_t FX_SPRITE_NONE = 20;
inline constexpr std::uint32_t FX_STRIP_NO_PAGE_KEY = 21;
/// The scene course's RAW leaves slot 9 out.
inline constexpr std::uint16_t FX_STRIP_NO_PAGE_SLOT = 9;
/// The texture slot the strip position records name.
inline constexpr std::uint16_t FX_STRIP_SLOT = 6;
/// The highest pointer: nothing follows it.
inline constexpr std::uint32_t FX_SPRITE_LAST = 46;

/// The pointer of sprite i (0..46): records 0, 1 and 2 are 8, 9 and 40 bytes apart, 3 and 4
/// share one address 12 bytes below record 5, the others lie 16 bytes apart; sprite 20 has none.
std::uint32_t fx_sprite_pointer(std::uint32_t i);
/// Sprite i's slot (3 shares 4's record), width and height; strip keys name FX_STRIP_SLOT (21:
/// FX_STRIP_NO_PAGE_SLOT).
std::uint16_t fx_sprite_slot(std::uint32_t i);
inline constexpr std::uint8_t FX_SPRITE_SIZE = 16;
/// UV word k of sprite i, as far as the record's own bytes reach: u = 16 k + 4 (i % 4),
/// v = 4 i (so a strip of key i sits at texel (4 (i % 4), 4 i) of its slot's page).
std::uint16_t fx_sprite_uv(std::uint32_t i, std::uint32_t k);

/// Particle kind word k (0..40): look 1 + k, 4 frames, flags byte 0, behaviour k % 11. Words 31
/// to 40 are the league and code-row tables' bytes in the standard executable.
std::uint32_t standard_particle_word(std::uint32_t k);

/// The kart-effect tables as written.
std::array<std::uint8_t, 3> fx_body_tint(std::uint32_t v);
std::array<std::uint8_t, 3> fx_pair_tint_first(std::uint32_t c);
inline constexpr std::array<std::array<std::uint8_t, 4>, 6> FX_BOX_QUADS = {
    {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}}};
inline constexpr std::array<std::array<std::uint8_t, 4>, 4> FX_GRID_QUADS = {
    {{0, 1, 4, 3}, {1, 2, 5, 4}, {3, 4, 7, 6}, {4, 5, 8, 7}}};
/// Wound as a kart's shadow corners are (the extents' order), so a decal seen from above faces
/// the camera as a kart shadow does.
inline constexpr std::array<std::array<std::int16_t, 2>, 4> FX_CORNER_PAIRS = {
    {{-40, 60}, {40, 60}, {40, -60}, {-40, -60}}};
inline constexpr std::array<std::uint8_t, 4> FX_FAR_SPRITE = {192, 64, 32, 3};

}  // namespace gw::testkit
