// testkit/fx_ram.hpp: what the effect sprites and decals read, laid out as the game keeps it: the
// scenery emitters, item records and item slots of a PlayStation RAM image, particle slots of the
// pool, and kart records carrying an effect.
#pragma once

#include <array>
#include <cstdint>

#include "testkit/bytes.hpp"

namespace gw::testkit {

inline constexpr std::uint32_t FX_EMITTERS_ADDR = 0x800E2370;
inline constexpr std::uint32_t FX_EMITTER_COUNT_ADDR = 0x800B0A52;
inline constexpr std::uint32_t FX_EMITTER_ANGLES_ADDR = 0x800B0B90;  // four u16
inline constexpr std::uint32_t FX_ITEMS_ADDR = 0x800E1B70;
inline constexpr std::uint32_t FX_ITEM_COUNT_ADDR = 0x800B0B60;
inline constexpr std::uint32_t FX_ITEM_COUNT_POINTER_ADDR = 0x800D1C94;
inline constexpr std::uint32_t FX_ITEM_SLOTS_ADDR = 0x800DDC50;
inline constexpr std::uint32_t FX_SMALL_RADIUS_ADDR = 0x800B0CA6;
inline constexpr std::uint32_t FX_RACE_MODE_ADDR = 0x800B0B9A;

/// A zeroed 2 MiB RAM image (byte 0 = address 0x80000000).
Bytes fx_ram();

void put_ram_u8(Bytes& ram, std::uint32_t addr, std::uint8_t v);
void put_ram_u16(Bytes& ram, std::uint32_t addr, std::uint16_t v);
void put_ram_u32(Bytes& ram, std::uint32_t addr, std::uint32_t v);

/// Scenery emitter `index` (32 bytes): x, y, z at +0, +4, +8 (x and z in world units, y x 32),
/// size i16 at +22, kind at +31; other bytes 0xA5.
void put_fx_emitter(Bytes& ram, std::uint32_t index, const std::array<std::int32_t, 3>& pos,
                    std::int16_t size, std::uint8_t kind);

/// Item record `index` (32 bytes): x, y, z at +0, +4, +8, size i16 at +22; other bytes 0xA5.
void put_fx_item(Bytes& ram, std::uint32_t index, const std::array<std::int32_t, 3>& pos,
                 std::int16_t size);

/// One 72-byte item slot in flight.
struct FxItemSlot {
  std::array<std::int32_t, 3> pos{};
  std::int32_t ground_y = 0;             ///< +24
  std::uint8_t active = 1;               ///< +46
  std::uint16_t flags = 0;               ///< +52
  std::uint16_t angle = 0;               ///< +58
  std::array<std::int16_t, 2> facing{};  ///< +12 and +20
  std::uint32_t face = 0;                ///< +68
};
void put_fx_item_slot(Bytes& ram, std::uint32_t k, const FxItemSlot& slot);

/// One 68-byte particle slot of the pool: position words at 0, 4, 8, life at 36, half sizes at
/// 38, 40, flags at 42, angle at 44, sprite kind at 52, frame at 56, colour at 57..59.
Bytes fx_particle_slot(const std::array<std::int32_t, 3>& pos, std::int16_t hw, std::int16_t hh,
                       std::uint16_t flags, std::uint16_t angle, std::uint8_t sprite,
                       std::uint8_t frame, const std::array<std::uint8_t, 3>& rgb);

/// A kart record at `pos` with effect `kind` and timer `timer`: the three part matrices the
/// render pose writes (396, 428, 460) identity, extents e0..e3 = -100, 100, 80, -80 at 356, height 50 at 366, parts 40
/// and 60 at 392 and 394, size 4096 at 1090, base points A (804) and B (816, 824, 832) at
/// `pos`, the target point (768) 64 units ahead in z, ground normal (0, -4096, 0) at 720.
Bytes fx_kart_record(const std::array<std::int32_t, 3>& pos, std::uint8_t kind, std::int16_t timer);

}  // namespace gw::testkit
