// testkit/exe_effects.cpp: writes the effects' tables into the synthetic executable.
#include "testkit/exe_effects.hpp"

#include <algorithm>
#include <vector>

#include "testkit/exe.hpp"

namespace gw::testkit {
namespace {

constexpr std::uint32_t SPRITE_POINTERS = 0x800ACF40;
constexpr std::uint32_t PARTICLE_WORDS = 0x800ACFFC;
constexpr std::uint32_t HEADER = 8;
constexpr std::uint32_t LAST_LENGTH = 12;

// Leaves a byte alone when another table has already written it. The owners of shared bytes must
// therefore be written first; in the other order their differing bytes would abort as a conflict.
void put_free(ExeBuilder& b, std::uint32_t addr, std::uint8_t v) {
  if (!b.written(addr)) b.put_u8(addr, v);
}

// The offset of sprite i in the block.
std::uint32_t sprite_offset(std::uint32_t i) {
  // Sprites 3 and 4 share offset 57. From sprite 5 on the step is 16, so sprite 46 lies at 69 + 16
  // * 41 = 725.
  constexpr std::array<std::uint32_t, 5> FIRST = {0, 8, 17, 57, 57};
  return i < FIRST.size() ? FIRST[i] : 69 + 16 * (i - 5);
}

}  // namespace

std::uint32_t fx_sprite_pointer(std::uint32_t i) {
  return i == FX_SPRITE_NONE ? 0 : FX_SPRITE_BLOCK + sprite_offset(i);
}

std::uint16_t fx_sprite_slot(std::uint32_t i) {
  // One shared record can hold only one slot, so sprite 3 has to report sprite 4's.
  switch (i) {
    case 3:  // the record it shares with sprite 4
      return fx_sprite_slot(4);
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 25:
    case 30:
    case 39:
      return FX_STRIP_SLOT;
    case FX_STRIP_NO_PAGE_KEY:
      return FX_STRIP_NO_PAGE_SLOT;
    default:
      return static_cast<std::uint16_t>(i % 32);
  }
}

std::uint16_t fx_sprite_uv(std::uint32_t i, std::uint32_t k) {
  // The low byte is u and the high byte v, each wrapped to 8 bits: sprite 5, word 1 gives u = 16 +
  // 4 = 20 and v = 20, so 0x1414.
  return static_cast<std::uint16_t>(((4 * i) & 0xFF) << 8 | ((16 * k + 4 * (i % 4)) & 0xFF));
}

// Packed from the low byte up: k = 12 gives 13, 4, 0 and 12 % 11 = 1, so 0x0100040D.
std::uint32_t standard_particle_word(std::uint32_t k) { return (1 + k) | 4u << 8 | (k % 11) << 24; }

std::array<std::uint8_t, 3> fx_body_tint(std::uint32_t v) {
  return {static_cast<std::uint8_t>(100 + v), static_cast<std::uint8_t>(128),
          static_cast<std::uint8_t>(160 - v)};
}

std::array<std::uint8_t, 3> fx_pair_tint_first(std::uint32_t c) {
  return {static_cast<std::uint8_t>(90 + c), static_cast<std::uint8_t>(140 - c), 128};
}

void put_effects_tables(ExeBuilder& b) {
  // The block of records: each record's UV words reach up to the next record, whose header then
  // takes over, as in the game's packed table.
  const std::uint32_t end = sprite_offset(FX_SPRITE_LAST) + LAST_LENGTH;
  // Assembled locally because sprites 3 and 4 write different UV words to the same bytes, which
  // the builder would refuse. Here the later pass, sprite 4's, simply wins.
  std::vector<std::uint8_t> block(end, 0);
  for (std::uint32_t i = 0; i <= FX_SPRITE_LAST; ++i) {
    if (i == FX_SPRITE_NONE) continue;
    const std::uint32_t at = sprite_offset(i);
    // The bound is the nearest higher offset, not that of i + 1: sprite 3 must look past sprite 4
    // to sprite 5, and sprite 19 past the missing 20 to 21.
    const std::uint32_t own_end = i == FX_SPRITE_LAST ? end : [&] {
      std::uint32_t next = end;
      for (std::uint32_t j = 0; j <= FX_SPRITE_LAST; ++j)
        if (j != FX_SPRITE_NONE && sprite_offset(j) > at) next = std::min(next, sprite_offset(j));
      return next;
    }();
    // Only whole words that fit before the bound are written. Sprite 0 has 8 bytes and sprite 1
    // has 9, so neither gets a UV word; sprite 2 has 40 and gets 16.
    for (std::uint32_t o = at + HEADER, k = 0; o + 1 < own_end; o += 2, ++k) {
      const std::uint16_t uv = fx_sprite_uv(i, k);
      block[o] = static_cast<std::uint8_t>(uv);
      block[o + 1] = static_cast<std::uint8_t>(uv >> 8);
    }
  }
  for (std::uint32_t i = 0; i <= FX_SPRITE_LAST; ++i) {
    if (i == FX_SPRITE_NONE) continue;
    const std::uint32_t at = sprite_offset(i);
    const std::uint16_t slot = fx_sprite_slot(i);
    const std::array<std::uint8_t, HEADER> header = {static_cast<std::uint8_t>(slot),
                                                     static_cast<std::uint8_t>(slot >> 8),
                                                     FX_SPRITE_SIZE,
                                                     FX_SPRITE_SIZE,
                                                     0,
                                                     0,
                                                     0,
                                                     0};
    std::ranges::copy(header, block.begin() + at);
  }
  // Marks the whole block as written, its zero bytes included.
  b.put_bytes(FX_SPRITE_BLOCK, block);
  for (std::uint32_t i = 0; i <= FX_SPRITE_LAST; ++i)
    b.put_u32(SPRITE_POINTERS + 4 * i, fx_sprite_pointer(i));

  // Words 31 to 40 are the league ids and code rows (the save tables' bytes).
  for (std::uint32_t k = 0; k < 31; ++k) {
    // Goes byte by byte, so a word partly owned by another table still gets its remaining bytes.
    const std::uint32_t word = standard_particle_word(k);
    for (std::uint32_t j = 0; j < 4; ++j)
      put_free(b, PARTICLE_WORDS + 4 * k + j, static_cast<std::uint8_t>(word >> (8 * j)));
  }

  for (std::uint32_t v = 0; v < 32; ++v) {
    const auto tint = fx_body_tint(v);
    for (std::uint32_t j = 0; j < 3; ++j) put_free(b, 0x800AC5E4 + 4 * v + j, tint[j]);
  }
  // The second triple of each pair is the racer row's colour (the HUD's bytes).
  for (std::uint32_t c = 0; c < 41; ++c) {
    // 0x800AC224 is offset 12 of a 20-byte racer row, so this fills offsets 12 to 14; the HUD's
    // bytes start at 15.
    const auto tint = fx_pair_tint_first(c);
    for (std::uint32_t j = 0; j < 3; ++j) put_free(b, 0x800AC224 + 20 * c + j, tint[j]);
  }
  // Six quads of 4 bytes end at 0x80020F54, exactly where the grid quads begin.
  for (std::uint32_t q = 0; q < FX_BOX_QUADS.size(); ++q)
    b.put_bytes(0x80020F3C + 4 * q, FX_BOX_QUADS[q]);
  for (std::uint32_t q = 0; q < FX_GRID_QUADS.size(); ++q)
    b.put_bytes(0x80020F54 + 4 * q, FX_GRID_QUADS[q]);
  for (std::uint32_t p = 0; p < FX_CORNER_PAIRS.size(); ++p) {
    b.put_i16(0x800AC168 + 4 * p, FX_CORNER_PAIRS[p][0]);
    b.put_i16(0x800AC168 + 4 * p + 2, FX_CORNER_PAIRS[p][1]);
  }
  b.put_bytes(0x800B07B4, FX_FAR_SPRITE);
}

}  // namespace gw::testkit
