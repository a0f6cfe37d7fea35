// libs/audio/vab.cpp: the VH reader.
#include "audio/vab.hpp"

#include <fmt/format.h>

namespace gw::audio {
namespace {

// Turns the bytes of a VH header into a VabBank and renders parse errors as text. The byte readers
// and tone_at index without checking, so vab_parse tests the size before each group of reads: the
// fixed header first, then the tables whose place depends on the program count.
std::uint16_t u16_at(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(u16_at(b, at)) | static_cast<std::uint32_t>(u16_at(b, at + 2))
                                                         << 16;
}

std::unexpected<VabError> short_vh() { return std::unexpected(VabError{VabError::Kind::Short, 0}); }

// Reads bytes 0-7 and 16-23 of a 32-byte record and passes over the rest; the caller must have
// checked that the record fits.
VabTone tone_at(std::span<const std::uint8_t> vh, std::size_t at) {
  VabTone t;
  t.priority = vh[at + 0];
  t.mode = vh[at + 1];
  t.volume = vh[at + 2];
  t.pan = vh[at + 3];
  t.centre_note = vh[at + 4];
  t.fine_tune = vh[at + 5];
  t.lowest_note = vh[at + 6];
  t.highest_note = vh[at + 7];
  t.adsr1 = u16_at(vh, at + 16);
  t.adsr2 = u16_at(vh, at + 18);
  t.program = u16_at(vh, at + 20);
  t.vag = u16_at(vh, at + 22);
  return t;
}

}  // namespace

std::string debug(const VabError& e) {
  if (e.kind == VabError::Kind::BadMagic) return fmt::format("BadMagic({})", e.found);
  return "Short";
}

std::string display(const VabError& e) {
  if (e.kind == VabError::Kind::BadMagic)
    return fmt::format("VH magic is 0x{:08X}, not 0x{:08X}", e.found, VAB_MAGIC);
  return "VH too short";
}

std::expected<VabBank, VabError> vab_parse(std::span<const std::uint8_t> vh,
                                           std::vector<std::uint8_t> vb) {
  if (vh.size() < 32) return short_vh();
  const std::uint32_t magic = u32_at(vh, 0);
  if (magic != VAB_MAGIC) return std::unexpected(VabError{VabError::Kind::BadMagic, magic});
  VabBank bank;
  bank.version = u32_at(vh, 4);
  const std::size_t ps = u16_at(vh, 18);
  const std::size_t vs = u16_at(vh, 22);
  bank.master_volume = vh[24];
  bank.master_pan = vh[25];
  // The VAG table follows 16 tones for each of the ps programs: with ps = 2 it starts at 2080 + 2
  // × 16 × 32 = 3104, so the VH needs at least 3616 bytes.
  const std::size_t vag_table = VAB_TONE_TABLE + ps * VAB_TONES_PER_PROGRAM * VAB_TONE_SIZE;
  if (vh.size() < vag_table + VAB_VAG_TABLE_SIZE) return short_vh();

  std::uint16_t used = 0;
  for (std::size_t p = 0; p < VAB_PROGRAMS; ++p) {
    const std::size_t at = 32 + 16 * p;
    VabProgram& prog = bank.programs[p];
    // Tone counts 3, 0, 2 give blocks 0, 1, 1: an unused program takes no block, so its number is
    // also that of the next used one.
    prog.tone_block = used;
    prog.tone_count = vh[at + 0];
    prog.volume = vh[at + 1];
    prog.priority = vh[at + 2];
    prog.mode = vh[at + 3];
    prog.pan = vh[at + 4];
    if (prog.tone_count != 0) ++used;
  }

  bank.tones.reserve(ps * VAB_TONES_PER_PROGRAM);
  for (std::size_t t = 0; t < ps * VAB_TONES_PER_PROGRAM; ++t)
    bank.tones.push_back(tone_at(vh, VAB_TONE_TABLE + VAB_TONE_SIZE * t));

  // Version 5 banks count VAG sizes in 8-byte units, older ones in 4-byte units.
  const std::uint32_t unit = bank.version >= 5 ? 8 : 4;
  // The 512 bytes checked above hold entries 0 to 255, so this can fail only when vs is 256 or
  // more.
  if (vh.size() < vag_table + 2 * vs + 2) return short_vh();
  bank.vag_sizes.reserve(vs + 1);
  // Inclusive, because entry 0 comes before the vs numbered VAGs. A stored 256 becomes 2048 bytes
  // in version 5 and 1024 in version 4.
  for (std::size_t k = 0; k <= vs; ++k)
    bank.vag_sizes.push_back(unit * u16_at(vh, vag_table + 2 * k));

  bank.sample_data = std::move(vb);
  return bank;
}

}  // namespace gw::audio
