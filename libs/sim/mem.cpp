// libs/sim/mem.cpp: address mapping and range-checked access of a PlayStation memory image.
#include "sim/mem.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/fault.hpp"

namespace gw::sim {

namespace {

// Every checked access folds an address into one of two buffers plus an offset, tests the length
// against that buffer, and only then touches bytes. Typed reads, slices and block copies share
// that path, and a failure comes back as an error value instead of wrapping into other memory. The
// item state writer sends its arrays through the checked path and its single values straight into
// RAM. The particle and effect readers gather scattered records with slices and hand back copies,
// so their results do not depend on the image afterwards.
struct Place {
  bool scratch = false;
  std::size_t offset = 0;
};

// Drops the top three address bits, so all the segment views of an address reach one place. The
// returned offset is below the minimum size of its buffer, which the subtraction in region relies
// on.
std::expected<Place, MemError> map(std::uint32_t a) {
  // The mask keeps the 1 KiB block number, so 0x1F8003FE gives scratch offset 0x3FE, while
  // 0x1F800400 falls through and is refused below.
  if ((a & 0x1FFFFC00u) == 0x1F800000u) return Place{true, (a & 0x1FFFFFFFu) - 0x1F800000u};
  // RAM answers over 8 MiB, four mirrors of 2 MiB, and the last mask folds them together:
  // 0x80200010 gives offset 0x10.
  if ((a & 0x1FFFFFFFu) >= 0x800000u)
    return std::unexpected(MemError{fmt::format("address {:#x} is not RAM", a)});
  return Place{false, a & 0x1FFFFFu};
}

// The region the first byte maps to; a region ends at its own minimum size, which is where the
// console's mirrors begin.
std::expected<std::span<const std::uint8_t>, MemError> region(const PsMem& m, std::uint32_t addr,
                                                              std::size_t n) {
  const auto p = map(addr);
  if (!p) return std::unexpected(p.error());
  const std::size_t end = p->scratch ? MEM_SCRATCH_SIZE : MEM_RAM_SIZE;
  // Compares with the bytes left instead of adding n to the offset, so a huge n cannot overflow.
  // Four bytes at 0x801FFFFE fail because two are left; a length of zero passes at a mapped
  // address.
  if (n > end - p->offset)
    return std::unexpected(MemError{fmt::format("{} bytes at {:#x} run past the end of {}", n, addr,
                                                p->scratch ? "the scratchpad" : "RAM")});
  const auto& buf = p->scratch ? m.scratch : m.ram;
  // The span points into the image's own vector, so it is valid only while that buffer is neither
  // resized nor destroyed.
  return std::span<const std::uint8_t>(buf).subspan(p->offset, n);
}

template <typename T>
std::expected<T, MemError> read_le(const PsMem& m, std::uint32_t addr) {
  // Reads byte by byte, so addr needs no alignment and the host's byte order does not matter. The
  // accumulator is 32 bits wide, which limits T to four bytes.
  const auto s = region(m, addr, sizeof(T));
  if (!s) return std::unexpected(s.error());
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<std::uint32_t>((*s)[i]) << (8 * i);
  return static_cast<T>(v);
}

// The item state's single values lie in RAM proper: written without the mapping.
void put_ram(PsMem& m, std::uint32_t addr, std::uint64_t v, std::size_t n) {
  // Nothing here checks the length: the caller must pass an address with n bytes left in RAM, and
  // n of at most 8.
  const std::size_t at = addr & 0x1FFFFFu;
  for (std::size_t i = 0; i < n; ++i) m.ram[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

PsMem mem_new(std::vector<std::uint8_t> ram, std::vector<std::uint8_t> scratch) {
  // Both sizes are checked before the buffers are moved, since the offsets handed out by map count
  // on these minimums.
  if (ram.size() < MEM_RAM_SIZE) base::fatal("assertion failed: ram.len() >= 0x200000");
  if (scratch.size() < MEM_SCRATCH_SIZE) base::fatal("assertion failed: scratch.len() >= 0x400");
  return PsMem{std::move(ram), std::move(scratch)};
}

std::expected<std::uint8_t, MemError> mem_u8(const PsMem& m, std::uint32_t addr) {
  return read_le<std::uint8_t>(m, addr);
}
std::expected<std::uint16_t, MemError> mem_u16(const PsMem& m, std::uint32_t addr) {
  return read_le<std::uint16_t>(m, addr);
}
std::expected<std::uint32_t, MemError> mem_u32(const PsMem& m, std::uint32_t addr) {
  return read_le<std::uint32_t>(m, addr);
}

std::expected<std::span<const std::uint8_t>, MemError> mem_slice(const PsMem& m, std::uint32_t addr,
                                                                 std::size_t n) {
  return region(m, addr, n);
}

std::expected<void, MemError> mem_copy_in(PsMem& m, std::uint32_t addr,
                                          std::span<const std::uint8_t> bytes) {
  // Used for its range check alone, because its span is read-only. The address is mapped again for
  // a writable buffer, which cannot fail once this has succeeded. A refused copy changes nothing.
  const auto s = region(m, addr, bytes.size());
  if (!s) return std::unexpected(s.error());
  const auto p = map(addr);
  auto& buf = p->scratch ? m.scratch : m.ram;
  std::copy(bytes.begin(), bytes.end(), buf.begin() + static_cast<std::ptrdiff_t>(p->offset));
  return {};
}

std::expected<void, MemError> mem_write_item_state(const items::ItemState& items, PsMem& m) {
  std::array<std::uint8_t, items::RECORD_IMAGE_SIZE> rec{};
  for (std::size_t k = 0; k < items.pickups.size(); ++k) {
    items::items_record_decode(items.pickups[k], rec);
    const auto r = mem_copy_in(
        m, static_cast<std::uint32_t>(items::RECORDS_ADDR + items::RECORD_IMAGE_SIZE * k), rec);
    // Records already copied stay in the image when a later one fails; nothing is rolled back.
    if (!r) return r;
  }
  std::array<std::uint8_t, items::SLOT_IMAGE_SIZE> slot{};
  for (std::size_t i = 0; i < items::ITEM_SLOT_COUNT; ++i) {
    items::items_slot_decode(items.slots[i], slot);
    const auto r = mem_copy_in(
        m, static_cast<std::uint32_t>(items::SLOTS_ADDR + items::SLOT_IMAGE_SIZE * i), slot);
    if (!r) return r;
  }
  put_ram(m, items::BOX_COUNT_ADDR, items.box_count, 1);
  put_ram(m, items::CHARGE_COUNT_ADDR, items.charge_count, 1);
  put_ram(m, items::TOKEN_COUNT_ADDR, items.token_count, 1);
  put_ram(m, items::SPECIAL_COUNT_ADDR, items.special_count, 1);
  put_ram(m, items::EXTRA_COUNT_ADDR, items.extra_count, 1);
  put_ram(m, items::NEXT_SLOT_ADDR, items.next_slot, 1);
  put_ram(m, items::SPECIAL_KIND_ADDR, items.special_kind, 1);
  // The cast keeps the low 16 bits of a negative timer, so -1 is stored as FF FF.
  put_ram(m, items::SPECIAL_TIMER_ADDR, static_cast<std::uint16_t>(items.special_timer), 2);
  put_ram(m, items::SPECIAL_USER_ADDR, items.special_user, 1);
  std::uint64_t blink = 0;
  // Packs the first entry into the lowest byte, which put_ram writes at the lowest address.
  for (std::size_t i = 0; i < 4; ++i) blink |= std::uint64_t{items.blink[i]} << (8 * i);
  put_ram(m, items::BLINK_ADDR, blink, 4);
  std::uint64_t angles = 0;
  // Each angle is widened to 64 bits before shifting, since the last one moves by 48. Entry 1 ends
  // up in bytes 2 and 3.
  for (std::size_t i = 0; i < 4; ++i) angles |= std::uint64_t{items.angles[i]} << (16 * i);
  put_ram(m, items::ANGLES_ADDR, angles, 8);
  for (std::size_t k = 0; k < items.words.size(); ++k) {
    const std::uint32_t w = items.words[k];
    const std::array<std::uint8_t, 4> b{
        static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8),
        static_cast<std::uint8_t>(w >> 16), static_cast<std::uint8_t>(w >> 24)};
    const auto r = mem_copy_in(m, static_cast<std::uint32_t>(items::WORDS_ADDR + 4 * k), b);
    if (!r) return r;
  }
  return {};
}

std::expected<ParticlePool, MemError> mem_particle_pool_from_ram(
    const PsMem& m, std::span<const std::uint32_t> params) {
  ParticlePool pool;
  pool.params.assign(params.begin(), params.end());
  auto out = pool.slots.begin();
  // The output position is captured by reference, so each call continues where the previous one
  // stopped and the order of the calls below is the slot layout.
  const auto take = [&out](std::span<const std::uint8_t> from, std::size_t at, std::size_t n) {
    out = std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(at), n, out);
  };
  for (std::uint32_t k = 0; k < PARTICLE_SLOTS; ++k) {
    const auto rec =
        mem_slice(m, MEM_PARTICLES_ADDR + MEM_PARTICLE_RECORD_SIZE * k, MEM_PARTICLE_RECORD_SIZE);
    if (!rec) return std::unexpected(rec.error());
    const auto side =
        mem_slice(m, MEM_PARTICLE_SIDES_ADDR + MEM_PARTICLE_SIDE_SIZE * k, MEM_PARTICLE_SIDE_SIZE);
    if (!side) return std::unexpected(side.error());
    // The seven pieces use each of the 60 record bytes and 8 side bytes once, making 68 bytes a
    // slot: slot 1 starts at byte 68.
    take(*rec, 0, 36);  // nine u32
    take(*rec, 36, 6);  // i16 at 36, 38, 40
    take(*rec, 50, 6);  // i16 at 50, 52, 54
    take(*side, 4, 4);  // i16 at 4, 6
    take(*rec, 42, 8);  // u8 at 42..49
    take(*rec, 56, 4);  // u8 at 56..59
    take(*side, 0, 4);  // u8 at 0..3
  }
  const auto tail = mem_slice(m, MEM_PARTICLE_TAIL_ADDR, 4);
  if (!tail) return std::unexpected(tail.error());
  take(*tail, 0, 4);  // the zero word after it is already in place
  return pool;
}

std::expected<EffectWords, MemError> mem_effect_words_from_ram(const PsMem& m) {
  EffectWords out;
  for (std::size_t k = 0; k < out.records.size(); ++k) {
    // Records lie back to back, so record 1 is read from 0x800B4560.
    const auto s = mem_slice(m, static_cast<std::uint32_t>(0x800B4540u + 32 * k), 32);
    if (!s) return std::unexpected(s.error());
    std::copy(s->begin(), s->end(), out.records[k].begin());
  }
  const auto e = mem_u8(m, 0x800B07EB);
  if (!e) return std::unexpected(e.error());
  out.extra = *e;
  return out;
}

std::expected<EffectSlots, MemError> mem_effect_slots_from_ram(const PsMem& m) {
  EffectSlots out;
  for (std::size_t k = 0; k < out.records.size(); ++k) {
    // Only the records and the extra byte are read; the zeros array keeps its initial value.
    // Record 1 starts at 0x800C84EC.
    const auto s = mem_slice(m, static_cast<std::uint32_t>(0x800C84B8u + 52 * k), 52);
    if (!s) return std::unexpected(s.error());
    std::copy(s->begin(), s->end(), out.records[k].begin());
  }
  const auto e = mem_u8(m, 0x800B07EC);
  if (!e) return std::unexpected(e.error());
  out.extra = *e;
  return out;
}

}  // namespace gw::sim
