// libs/sim/vehicle.cpp: vehicle templates by interpretation of the game's store run, their
// finishing, and the fit of a record to its model.
#include "sim/vehicle.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/bytes.hpp"
#include "sim/fixed.hpp"
#include "sim/world.hpp"

namespace gw::sim {

namespace {

using base::le_i16, base::put_le16;

// The defaults every template carries before the store run.
void template_defaults(std::span<std::uint8_t> r, const std::array<std::uint8_t, 8>& stats) {
  // These writes come before the store run, so a value the run also stores is replaced and the
  // others survive into the finished template.
  r[VEH_PART_COUNT] = 0;
  r[350] = 0;
  // The blocks are 24 bytes apart, so the writes land at 282 and 287, 306 and 311, 330 and 335,
  // the last just below the outline at 336.
  for (const std::size_t block : {276u, 300u, 324u}) {
    put_le16(r, block + 6, 8192);
    r[block + 11] = 50;
  }
  // The offset is odd, so the value covers two neighbouring bytes: 320 is 0x0140, which puts 64 at
  // 351 and 1 at 352.
  put_le16(r, 351, 320);
  const std::int16_t outline[4] = {-200, 200, 200, -200};
  for (std::size_t i = 0; i < 4; ++i) put_le16(r, VEH_OUTLINE + 2 * i, outline[i]);
  put_le16(r, 344, 160);
  put_le16(r, 346, 87);
  put_le16(r, 366, 0);
  put_le16(r, 368, -175);
  put_le16(r, 370, 0);
  // Only the first five of the eight bytes are used, each widened to 16 bits, filling 356..365.
  for (std::size_t i = 0; i < 5; ++i) put_le16(r, VEH_STATS + 2 * i, stats[i]);
}

// A register machine for the instructions the store run is made of: no branches, no delay
// slots, loads and stores only inside the template area.
class StoreRun {
 public:
  // The machine keeps a reference and a span, so both the executable text and the area must
  // outlive it.
  StoreRun(const ExeText& exe, std::span<std::uint8_t> area) : exe_(exe), area_(area) {}

  // Executes the words from first up to but not including end and stops at the first failure. The
  // area may then be partly written, so ai_setup drops it.
  std::expected<void, std::string> run(std::uint32_t first, std::uint32_t end) {
    for (std::uint32_t pc = first; pc < end; pc += 4) {
      // All four bytes are checked one by one, so a word that starts inside the text but ends
      // outside it is refused before exe_u32 reads it.
      for (std::uint32_t i = 0; i < 4; ++i) {
        if (!exe_readable(exe_, pc + i))
          return std::unexpected(
              fmt::format("address {:08X} outside {} text", pc + i, WORLD_EXE_FILE));
      }
      if (auto r = step(pc, exe_u32(exe_, pc)); !r) return r;
      // Register 0 reads as zero on MIPS, yet step may write to it like any other register.
      // Clearing it after each word keeps later uses of it as a zero operand correct.
      reg_[0] = 0;
    }
    return {};
  }

 private:
  // Decodes one MIPS word and applies it to the registers or the area. For example 0x3C02800E has
  // op 15, rt 2 and immediate 0x800E, so register 2 becomes 0x800E0000; 0x24428FD0 then adds the
  // signed 0x8FD0 (-0x7030) and leaves 0x800D8FD0, the start of the template table.
  std::expected<void, std::string> step(std::uint32_t pc, std::uint32_t word) {
    const std::uint32_t op = word >> 26;
    const std::uint32_t rs = (word >> 21) & 31, rt = (word >> 16) & 31, rd = (word >> 11) & 31;
    const std::uint32_t uimm = word & 0xFFFF;
    // Sign extension lets an unsigned addition count backwards: 0xFFFC becomes 0xFFFFFFFC, which
    // adds -4 modulo 2^32.
    const auto simm =
        static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(uimm)));
    // Computed for every word, but only the loads and stores use it; for the others it is a
    // harmless unsigned sum.
    const std::uint32_t addr = reg_[rs] + simm;
    switch (op) {
      case 0: {
        const std::uint32_t funct = word & 0x3F;
        // The all-zero word is the no-operation. Its funct is 0, which the checks below would
        // refuse.
        if (word == 0) return {};
        // Unsigned add and bitwise or. With register 0 as one operand, either one serves as a
        // plain register copy.
        if (funct == 0x21) {
          reg_[rd] = reg_[rs] + reg_[rt];
        } else if (funct == 0x25) {
          reg_[rd] = reg_[rs] | reg_[rt];
        } else {
          return std::unexpected(fmt::format("{:08X}: special funct {:#x}", pc, funct));
        }
        return {};
      }
      case 9:
        reg_[rt] = reg_[rs] + simm;
        return {};
      // Unlike the add above, the or takes its immediate zero-extended, so the upper half of the
      // register is kept.
      case 13:
        reg_[rt] = reg_[rs] | uimm;
        return {};
      case 15:
        reg_[rt] = uimm << 16;
        return {};
      case 32:
      // Opcode 32 sign-extends the byte and 36 does not: 0x80 loads as 0xFFFFFF80 or as 0x80.
      case 36: {
        const auto at = place(addr, 1);
        if (!at) return std::unexpected(at.error());
        const std::uint8_t b = area_[*at];
        reg_[rt] =
            op == 32
                ? static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(b)))
                : b;
        return {};
      }
      case 33:
      // The same pair for halfwords: 33 sign-extends, 37 fills the upper half with zeros.
      case 37: {
        const auto at = place(addr, 2);
        if (!at) return std::unexpected(at.error());
        const auto h = static_cast<std::uint16_t>(area_[*at] | (area_[*at + 1] << 8));
        reg_[rt] = op == 33 ? static_cast<std::uint32_t>(
                                  static_cast<std::int32_t>(static_cast<std::int16_t>(h)))
                            : h;
        return {};
      }
      case 35: {
        const auto at = place(addr, 4);
        if (!at) return std::unexpected(at.error());
        std::uint32_t v = 0;
        for (std::uint32_t i = 0; i < 4; ++i) v |= std::uint32_t{area_[*at + i]} << (8 * i);
        reg_[rt] = v;
        return {};
      }
      case 40:
      case 41:
      // A store writes the low 1, 2 or 4 bytes of rt, lowest byte first, and leaves the register
      // as it was.
      case 43: {
        const std::uint32_t width = op == 40 ? 1 : op == 41 ? 2 : 4;
        const auto at = place(addr, width);
        if (!at) return std::unexpected(at.error());
        for (std::uint32_t i = 0; i < width; ++i)
          area_[*at + i] = static_cast<std::uint8_t>(reg_[rt] >> (8 * i));
        return {};
      }
      // Branches and jumps by opcode end here too, which is what allows run to go from pc straight
      // to pc + 4.
      default:
        return std::unexpected(fmt::format("{:08X}: opcode {:#x} in the store run", pc, op));
    }
  }

  // The area index of an access whose bytes must all lie in the template table.
  std::expected<std::size_t, std::string> place(std::uint32_t addr, std::uint32_t width) const {
    // The sum is taken in 64 bits because a 32-bit one could wrap: 0xFFFFFFFE plus 4 would become
    // 2 and pass the upper test.
    if (addr < VEHICLE_TEMPLATE_ADDR ||
        std::uint64_t{addr} + width > std::uint64_t{VEHICLE_TEMPLATE_END})
      return std::unexpected(fmt::format("access {:08X} outside the template table", addr));
    return addr - VEHICLE_TEMPLATE_ADDR;
  }

  const ExeText& exe_;
  std::span<std::uint8_t> area_;
  // Registers start at zero and keep their values from word to word, so a base address loaded once
  // serves the stores that follow.
  std::array<std::uint32_t, 32> reg_{};
};

// Outline radius and plain parts of an interpreted template.
std::expected<void, std::string> finish_template(std::span<std::uint8_t> r,
                                                 std::span<const std::int16_t> sqrt_table,
                                                 std::size_t index) {
  // The reach is measured on an outline shrunk to three quarters: the default 200 counts as 150.
  std::int32_t v[4];
  for (std::size_t i = 0; i < 4; ++i) v[i] = fixed_div(le_i16(r, VEH_OUTLINE + 2 * i) * 3, 4);
  // A 16-bit value times 3/4 is at most 24576 in size, so each square fits in 31 bits and the sum
  // of two fits in 32.
  const auto sq = [](std::int32_t a, std::int32_t b) {
    return static_cast<std::uint32_t>(a * a) + static_cast<std::uint32_t>(b * b);
  };
  // Indexes 0 and 2 are the x and z of one corner, 1 and 3 those of the other; the farther one
  // decides. The default outline gives 150 * 150 * 2 = 45000 for both.
  put_le16(r, VEH_REACH, vehicle_sqrt(sqrt_table, std::max(sq(v[0], v[2]), sq(v[1], v[3]))));

  const std::uint32_t count = r[VEH_PART_COUNT];
  // A ninth entry would begin at 24 + 44 * 8 = 376, past the end of the 372-byte record.
  if (count > VEHICLE_PARTS_MAX)
    return std::unexpected(fmt::format("vehicle template {}: part count {} above {}", index, count,
                                       VEHICLE_PARTS_MAX));
  std::uint8_t plain = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t entry = VEH_PART_BASE + VEH_PART_STRIDE * i;
    // A part with one of bits 3..6 set in this byte is not plain: it is neither counted nor raised
    // to the minimum below.
    if ((r[entry + 14] & 0x78) != 0) continue;
    // The comparison is signed, so negative values are raised to 64 as well.
    if (le_i16(r, entry + 12) < 64) put_le16(r, entry + 12, 64);
    ++plain;
  }
  r[VEH_PLAIN_COUNT] = plain;
  return {};
}

}  // namespace

// Shifts v by an even number of bits into 64..255, looks up the root of that, then undoes half the
// shift. For 10000, n is 18, m is 10000 >> 6 = 156, the table index is 92, and the entry is
// shifted left by 6 before the final 12-bit right shift.
std::int32_t vehicle_sqrt(std::span<const std::int16_t> sqrt_table, std::uint32_t v) {
  if (v == 0) return 0;
  // The count is rounded down to even because the root halves the shift, which must come out
  // whole.
  const unsigned n = leading_zeros(v) & ~1u;
  // Above 255, n is at most 22 and the shift goes right; otherwise n is at least 24 and it goes
  // left. Either way m is 64..255, so the index below is 0..191.
  const std::uint32_t m = v > 255 ? v >> (24 - n) : v << (n - 24);
  const std::int32_t e = table_at(sqrt_table, m - 64);
  return asr(shl(e, (30 - n) / 2), 12);
}

// The order matters: defaults first, then the store run over the whole table, then the finishing,
// which reads the outline and part data the run may have changed.
std::expected<std::vector<VehicleRecord>, std::string> ai_setup(const ExeText& exe,
                                                                const WorldTables& tables) {
  // Checked before anything is built, since the loop below indexes one stats entry for each
  // template.
  if (tables.vehicle_stats.size() < VEHICLE_TEMPLATES)
    return std::unexpected(fmt::format("vehicle byte list has {} entries, {} needed",
                                       tables.vehicle_stats.size(), VEHICLE_TEMPLATES));
  std::vector<std::uint8_t> area(VEHICLE_TEMPLATES * VEHICLE_RECORD_SIZE, 0);
  const std::span<std::uint8_t> all(area);
  for (std::size_t i = 0; i < VEHICLE_TEMPLATES; ++i)
    template_defaults(all.subspan(i * VEHICLE_RECORD_SIZE, VEHICLE_RECORD_SIZE),
                      tables.vehicle_stats[i]);

  // One machine covers all templates at once, because the instructions address the table by
  // absolute address and carry registers from one template to the next.
  StoreRun machine(exe, all);
  if (auto r = machine.run(VEHICLE_STORE_RUN_ADDR, VEHICLE_STORE_RUN_END); !r)
    return std::unexpected(r.error());

  std::vector<VehicleRecord> out(VEHICLE_TEMPLATES);
  for (std::size_t i = 0; i < VEHICLE_TEMPLATES; ++i) {
    const auto r = all.subspan(i * VEHICLE_RECORD_SIZE, VEHICLE_RECORD_SIZE);
    if (auto f = finish_template(r, tables.sqrt, i); !f) return std::unexpected(f.error());
    std::copy(r.begin(), r.end(), out[i].begin());
  }
  return out;
}

// The record is returned by value, so a caller can fit it to a model without altering the list.
std::expected<VehicleRecord, std::string> vehicle_template(std::span<const VehicleRecord> list,
                                                           std::uint32_t vehicle) {
  if (vehicle >= list.size())
    return std::unexpected(fmt::format("vehicle {}: no template", vehicle));
  return list[vehicle];
}

// The first two coordinates come from the raw bytes of f4; f12 is written out low byte first so
// that the third can be read the same way.
std::array<std::int32_t, 3> vehicle_part_position(const assets::MdlPart& part) {
  std::array<std::uint8_t, 12> b{};
  std::copy(part.header.f4.begin(), part.header.f4.end(), b.begin());
  for (std::size_t i = 0; i < 4; ++i)
    b[8 + i] = static_cast<std::uint8_t>(part.header.f12 >> (8 * i));
  return {base::le_i32(b, 0), base::le_i32(b, 4), base::le_i32(b, 8)};
}

void ai_place_racer(VehicleRecord& record, std::span<const assets::MdlPart> model) {
  // Only the entries the model has are rewritten; a count past the record's eight entries
  // stops at the record's end.
  const std::size_t count = std::min<std::size_t>(
      {record[VEH_PART_COUNT], model.size(), std::size_t{VEHICLE_PARTS_MAX}});
  for (std::size_t i = 0; i < count; ++i) {
    const auto [x, y, z] = vehicle_part_position(model[i]);
    const std::size_t entry = VEH_PART_BASE + VEH_PART_STRIDE * i;
    // x and z change sign while y keeps its own, a half turn about the y axis from model to
    // record.
    put_le16(record, entry + 0, wrap_neg(x));
    put_le16(record, entry + 2, y);
    put_le16(record, entry + 4, wrap_neg(z));
    // The radius is the whole |y|, stored as its low 16 bits.
    const std::int64_t a = y < 0 ? -std::int64_t{y} : std::int64_t{y};
    // A part at y = -20 gets the minimum of 32, one at y = -145 gets 145.
    const std::int64_t radius = std::max<std::int64_t>(a, VEHICLE_PART_RADIUS_MIN);
    put_le16(record, entry + 10,
             static_cast<std::int32_t>(static_cast<std::int16_t>(radius & 0xFFFF)));
  }
}

std::expected<VehicleRecord, std::string> vehicle_record_from_template(
    const WorldTables& tables, std::span<const assets::MdlPart> model) {
  struct Patch {
    std::uint16_t offset;
    std::uint8_t width;
    std::int16_t value;
  };
  // Offsets 36, 80, 124 and 168 are byte 12 of part entries 0..3. finish_template does not run on
  // this record, so the plain count at 349 and the reach at 354 are given here and must be kept in
  // step with the parts and outline by hand.
  static constexpr Patch PATCHES[] = {
      {36, 2, 65},   {38, 2, 2},     {80, 2, 65},    {82, 2, 2},    {124, 2, 66},   {126, 2, 1},
      {168, 2, 66},  {170, 2, 1},    {276, 2, -99},  {278, 2, -80}, {280, 2, -298}, {282, 1, 0},
      {283, 1, 32},  {287, 1, 50},   {300, 2, 99},   {302, 2, -80}, {304, 2, -298}, {306, 1, 0},
      {307, 1, 32},  {311, 1, 50},   {330, 1, 0},    {331, 1, 32},  {335, 1, 50},   {336, 2, -192},
      {338, 2, 192}, {340, 2, 282},  {342, 2, -229}, {344, 1, 32},  {345, 1, 32},   {346, 2, 23},
      {348, 1, 4},   {349, 1, 4},    {350, 1, 2},    {351, 1, 16},  {352, 1, 1},    {354, 2, 254},
      {366, 2, 0},   {368, 2, -145}, {370, 2, 5},
  };
  static_assert(std::size(PATCHES) == 39);
  if (tables.vehicle_stats.empty())
    return std::unexpected(std::string("vehicle byte list is empty"));
  // Bytes without a patch stay zero unless the stats or the fit below fill them.
  VehicleRecord r{};
  for (const Patch& p : PATCHES) {
    if (p.width == 1) {
      r[p.offset] = static_cast<std::uint8_t>(p.value);
    } else {
      put_le16(r, p.offset, p.value);
    }
  }
  for (std::size_t i = 0; i < 5; ++i) put_le16(r, VEH_STATS + 2 * i, tables.vehicle_stats[0][i]);
  // ai_place_racer would accept an empty model and leave the positions and radii at zero, so that
  // case is refused here. A model with one to three parts is fitted as far as it goes.
  if (model.empty())
    return std::unexpected(
        fmt::format("vehicle model has 0 parts, the record uses {}", r[VEH_PART_COUNT]));
  ai_place_racer(r, model);
  return r;
}

}  // namespace gw::sim
