// testkit/fx_ram.cpp: effect records in a RAM image and kart records with effects.
#include "testkit/fx_ram.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace gw::testkit {

namespace {

// Builds effect data in two forms: records written in place into a RAM image from fx_ram, and
// standalone particle and kart records returned as bytes. Writes to the image turn a console
// address into an offset through ram_at, which stops the program when the bytes do not fit. Image
// records are first flooded with 0xA5 and then given their fields, while standalone ones start
// from zero.
constexpr std::size_t RAM_SIZE = 0x200000;

std::size_t ram_at(const Bytes& ram, std::uint32_t addr, std::size_t n) {
  // The low 21 bits are the offset, so 0x800E2370 becomes 0xE2370 and the segment bits do not
  // matter. Four bytes at 0x801FFFFE would end at 0x200002, past the 2 MiB image, and abort.
  const std::size_t at = addr & 0x1FFFFFu;
  if (at + n > ram.size()) {
    std::fprintf(stderr, "fx_ram: %zu bytes at 0x%08x outside the image\n", n, addr);
    std::abort();
  }
  return at;
}

// The filler makes a reader that takes a byte no field sets see 0xA5 instead of a plausible zero.
// It wipes the whole record, so it has to run before the fields are written.
std::size_t filled(Bytes& ram, std::uint32_t addr, std::size_t n) {
  const std::size_t at = ram_at(ram, addr, n);
  std::fill_n(ram.begin() + static_cast<std::ptrdiff_t>(at), n, std::uint8_t{0xA5});
  return at;
}

void put_point(Bytes& out, std::size_t at, const std::array<std::int32_t, 3>& p) {
  for (std::size_t i = 0; i < 3; ++i) put_le32(out, at + 4 * i, static_cast<std::uint32_t>(p[i]));
}

}  // namespace

Bytes fx_ram() { return Bytes(RAM_SIZE, 0); }

void put_ram_u8(Bytes& ram, std::uint32_t addr, std::uint8_t v) { ram[ram_at(ram, addr, 1)] = v; }
void put_ram_u16(Bytes& ram, std::uint32_t addr, std::uint16_t v) {
  put_le16(ram, ram_at(ram, addr, 2), v);
}
void put_ram_u32(Bytes& ram, std::uint32_t addr, std::uint32_t v) {
  put_le32(ram, ram_at(ram, addr, 4), v);
}

void put_fx_emitter(Bytes& ram, std::uint32_t index, const std::array<std::int32_t, 3>& pos,
                    std::int16_t size, std::uint8_t kind) {
  const std::size_t at = filled(ram, FX_EMITTERS_ADDR + 32 * index, 32);
  put_point(ram, at, pos);
  put_le16(ram, at + 22, static_cast<std::uint16_t>(size));
  ram[at + 31] = kind;
}

void put_fx_item(Bytes& ram, std::uint32_t index, const std::array<std::int32_t, 3>& pos,
                 std::int16_t size) {
  // Indices from 64 on would overwrite the emitters, as 0x800E1B70 + 32 * 64 = 0x800E2370. The
  // item count is not touched here.
  const std::size_t at = filled(ram, FX_ITEMS_ADDR + 32 * index, 32);
  put_point(ram, at, pos);
  put_le16(ram, at + 22, static_cast<std::uint16_t>(size));
}

void put_fx_item_slot(Bytes& ram, std::uint32_t k, const FxItemSlot& slot) {
  const std::size_t at = filled(ram, FX_ITEM_SLOTS_ADDR + 72 * k, 72);
  put_point(ram, at, slot.pos);
  put_le16(ram, at + 12, static_cast<std::uint16_t>(slot.facing[0]));
  put_le16(ram, at + 20, static_cast<std::uint16_t>(slot.facing[1]));
  put_le32(ram, at + 24, static_cast<std::uint32_t>(slot.ground_y));
  ram[at + 46] = slot.active;
  put_le16(ram, at + 52, slot.flags);
  put_le16(ram, at + 58, slot.angle);
  put_le32(ram, at + 68, slot.face);
}

Bytes fx_particle_slot(const std::array<std::int32_t, 3>& pos, std::int16_t hw, std::int16_t hh,
                       std::uint16_t flags, std::uint16_t angle, std::uint8_t sprite,
                       std::uint8_t frame, const std::array<std::uint8_t, 3>& rgb) {
  // The pool's layout differs from the 60-byte capture record: 42 holds the flags here, not the
  // sprite. Life is fixed at 100.
  Bytes out(68, 0);
  put_point(out, 0, pos);
  put_le16(out, 36, 100);
  put_le16(out, 38, static_cast<std::uint16_t>(hw));
  put_le16(out, 40, static_cast<std::uint16_t>(hh));
  put_le16(out, 42, flags);
  put_le16(out, 44, angle);
  out[52] = sprite;
  out[56] = frame;
  std::copy(rgb.begin(), rgb.end(), out.begin() + 57);
  return out;
}

Bytes fx_kart_record(const std::array<std::int32_t, 3>& pos, std::uint8_t kind,
                     std::int16_t timer) {
  Bytes out(1284, 0);
  put_point(out, 0, pos);
  const std::array<std::int16_t, 4> extents{-100, 100, 80, -80};
  for (std::size_t i = 0; i < 4; ++i) {
    put_le16(out, 356 + 2 * i, static_cast<std::uint16_t>(extents[i]));
  }
  put_le16(out, 366, 50);
  put_le16(out, 392, 40);
  put_le16(out, 394, 60);
  // Each matrix is nine i16 in rows, so steps of 8 bytes hit the diagonal; 4096 is 1.0.
  for (const std::size_t m : {396u, 428u, 460u}) {
    for (std::size_t i = 0; i < 3; ++i) put_le16(out, m + 8 * i, 4096);
  }
  // Only y of the normal is set; y grows downwards, so -4096 points straight up.
  put_le16(out, 722, static_cast<std::uint16_t>(std::int16_t{-4096}));
  // Positions here count 32 to a unit, so 64 units ahead adds 2048 to z.
  put_point(out, 768, {pos[0], pos[1], pos[2] + 64 * 32});
  put_point(out, 804, pos);
  // Point B keeps its coordinates 8 bytes apart, so put_point, which packs them 4 apart, does not
  // fit.
  put_le32(out, 816, static_cast<std::uint32_t>(pos[0]));
  put_le32(out, 824, static_cast<std::uint32_t>(pos[1]));
  put_le32(out, 832, static_cast<std::uint32_t>(pos[2]));
  put_le16(out, 1090, 4096);
  put_le16(out, 1128, static_cast<std::uint16_t>(timer));
  out[1265] = kind;
  return out;
}

}  // namespace gw::testkit
