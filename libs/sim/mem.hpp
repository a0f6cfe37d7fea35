// libs/sim/mem.hpp: a PlayStation memory image (2 MiB RAM and the 1 KiB scratchpad) addressed by
// PlayStation address; the comparison tools read captures from it, and the session's item state
// can be written into it in the game's own layout.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "sim/items/items.hpp"
#include "sim/particles.hpp"

namespace gw::sim {

inline constexpr std::size_t MEM_RAM_SIZE = 0x200000;
inline constexpr std::size_t MEM_SCRATCH_SIZE = 0x400;

/// A copy of the console's memory. Both buffers may be longer than the minimum; they are kept
/// whole.
struct PsMem {
  std::vector<std::uint8_t> ram;      // at least MEM_RAM_SIZE
  std::vector<std::uint8_t> scratch;  // at least MEM_SCRATCH_SIZE
};

/// A failed access: "address 0x1f800400 is not RAM", or an access running past the end of its
/// region: "4 bytes at 0x1f8003fe run past the end of the scratchpad" ("... of RAM").
struct MemError {
  std::string text;
  bool operator==(const MemError&) const = default;
};

/// The image over the two buffers. A buffer below its minimum size is fatal (base::fatal):
/// "assertion failed: ram.len() >= 0x200000" / "assertion failed: scratch.len() >= 0x400".
PsMem mem_new(std::vector<std::uint8_t> ram, std::vector<std::uint8_t> scratch);

std::expected<std::uint8_t, MemError> mem_u8(const PsMem& m, std::uint32_t addr);
std::expected<std::uint16_t, MemError> mem_u16(const PsMem& m, std::uint32_t addr);
std::expected<std::uint32_t, MemError> mem_u32(const PsMem& m, std::uint32_t addr);
/// The n bytes at addr, all inside the region of the first one (never wrapping).
std::expected<std::span<const std::uint8_t>, MemError> mem_slice(const PsMem& m, std::uint32_t addr,
                                                                 std::size_t n);
std::expected<void, MemError> mem_copy_in(PsMem& m, std::uint32_t addr,
                                          std::span<const std::uint8_t> bytes);

/// Writes the item state at the game's addresses: the pickup records, the four slots, the
/// single values, then the word list. Records and words go through the address mapping; the
/// first failure stops the writing.
std::expected<void, MemError> mem_write_item_state(const items::ItemState& items, PsMem& m);

/// Where the game keeps its particles: 64 records of 60 bytes, 64 side records of 8 bytes, and
/// the pool's trailing word.
inline constexpr std::uint32_t MEM_PARTICLES_ADDR = 0x800E0C20;
inline constexpr std::uint32_t MEM_PARTICLE_RECORD_SIZE = 60;
inline constexpr std::uint32_t MEM_PARTICLE_SIDES_ADDR = 0x800D73D0;
inline constexpr std::uint32_t MEM_PARTICLE_SIDE_SIZE = 8;
inline constexpr std::uint32_t MEM_PARTICLE_TAIL_ADDR = 0x800B0C60;

/// A particle pool with `params` and the image's particles in the pool's slot layout: each slot
/// takes record bytes 0..35, 36..41, 50..55, side bytes 4..7, record bytes 42..49 and 56..59,
/// side bytes 0..3; after the slots the u32 at MEM_PARTICLE_TAIL_ADDR and a zero word. The first
/// failed read is returned.
std::expected<ParticlePool, MemError> mem_particle_pool_from_ram(
    const PsMem& m, std::span<const std::uint32_t> params);

/// The 32 effect records of 32 bytes at 0x800B4540 and the byte at 0x800B07EB.
struct EffectWords {
  std::array<std::array<std::uint8_t, 32>, 32> records{};
  std::uint8_t extra = 0;
  bool operator==(const EffectWords&) const = default;
};
std::expected<EffectWords, MemError> mem_effect_words_from_ram(const PsMem& m);

/// The 32 effect slots of 52 bytes at 0x800C84B8, 64 zero bytes, and the byte at 0x800B07EC.
struct EffectSlots {
  std::array<std::array<std::uint8_t, 52>, 32> records{};
  std::array<std::uint8_t, 64> zeros{};
  std::uint8_t extra = 0;
  bool operator==(const EffectSlots&) const = default;
};
std::expected<EffectSlots, MemError> mem_effect_slots_from_ram(const PsMem& m);

}  // namespace gw::sim
