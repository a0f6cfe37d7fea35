// libs/assets/hud.cpp: reading the HUD tables out of the executable.
#include "assets/hud.hpp"

#include <algorithm>

#include "assets/lib.hpp"
#include "base/bytes.hpp"
#include "base/text.hpp"

namespace gw::assets {

namespace {

// File offsets of the pieces with fixed positions.
constexpr std::uint64_t GLYPHS_END = 640792;     // end of the glyph table
// Six bytes from address 0x800B06A4, whose file offset is 659108.
constexpr std::uint64_t SUFFIX_DX_END = 659114;  // end of suffix_dx

// The list of texts through `count` slots from `first` at `stride` bytes; none at the first
// slot that fails.
std::optional<std::vector<std::string>> texts_via(std::span<const std::uint8_t> exe,
                                                  std::uint32_t first, std::size_t count,
                                                  std::uint32_t stride) {
  std::vector<std::string> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Only the 4-byte pointer at the start of each slot is read; with a stride of 8 the other four
    // bytes are skipped.
    auto t = exe_text_via(exe, first + static_cast<std::uint32_t>(i) * stride);
    // One failure drops the whole list, so a returned list has exactly count entries and its
    // indices match the slots.
    if (!t) return std::nullopt;
    out.push_back(std::move(*t));
  }
  return out;
}

}  // namespace

std::optional<std::string> exe_text_at(std::span<const std::uint8_t> exe, std::uint32_t addr) {
  // Must come before the offset is computed, since the unsigned subtraction would wrap for an
  // address below the base. It also refuses addresses that would fall in the file's header;
  // 0x80010000 itself maps to offset 2048.
  if (addr < HUD_EXE_LOAD) return std::nullopt;
  const std::uint64_t start = hud_file_offset(addr);
  if (start >= exe.size()) return std::nullopt;
  const auto rest = exe.subspan(start);
  const auto nul = std::find(rest.begin(), rest.end(), std::uint8_t{0});
  // Text that runs to the end of the file without a NUL is refused, not cut short. A NUL at the
  // very start is accepted and gives an empty string, which differs from no result.
  if (nul == rest.end()) return std::nullopt;
  return base::utf8_lossy(std::span(rest.begin(), nul));
}

std::optional<std::string> exe_text_via(std::span<const std::uint8_t> exe, std::uint32_t slot) {
  if (slot < HUD_EXE_LOAD) return std::nullopt;
  const std::uint64_t at = hud_file_offset(slot);
  // The sum is 64-bit and cannot wrap. This check is what lets the read below be unwrapped without
  // a test; the pointer it yields is then checked by exe_text_at.
  if (at + 4 > exe.size()) return std::nullopt;
  return exe_text_at(exe, read_u32(exe, at).value());
}

std::optional<HudTables> hud_tables_from_exe(std::span<const std::uint8_t> exe) {
  // The one size check for the glyph loop, which indexes the file directly.
  if (exe.size() < GLYPHS_END) return std::nullopt;
  HudTables t;
  const std::uint64_t glyphs = hud_file_offset(HUD_GLYPHS_ADDR);
  t.glyphs.reserve(HUD_GLYPH_COUNT);
  for (std::size_t i = 0; i < HUD_GLYPH_COUNT; ++i) {
    const std::uint64_t at = glyphs + 4 * i;
    // The file order is u, v, width, flag, while HudGlyph starts with present, so the fourth byte
    // goes first. Any non-zero flag is stored as 1, which keeps comparison of glyphs independent
    // of the raw value.
    t.glyphs.push_back(HudGlyph{static_cast<std::uint8_t>(exe[at + 3] != 0 ? 1 : 0), exe[at],
                                exe[at + 1], exe[at + 2]});
  }
  // The suffix offsets lie beyond the glyphs and need their own check. The palette needs none, as
  // its 16 bytes end at offset 640028, before the end of the glyph table.
  if (exe.size() < SUFFIX_DX_END) return std::nullopt;
  const std::uint64_t dx = hud_file_offset(HUD_SUFFIX_DX_ADDR);
  // The bytes are signed, so a suffix can move left: 0xFE becomes -2.
  for (std::size_t i = 0; i < t.suffix_dx.size(); ++i)
    t.suffix_dx[i] = static_cast<std::int8_t>(exe[dx + i]);
  std::copy_n(exe.begin() + static_cast<std::ptrdiff_t>(hud_file_offset(HUD_PALETTE_ADDR)),
              t.palette_table.size(), t.palette_table.begin());

  auto suffixes = texts_via(exe, HUD_PLACE_SUFFIXES_ADDR, 6, 8);
  auto names = texts_via(exe, HUD_NAMES_ADDR, HUD_NAME_COUNT, 8);
  if (!suffixes || !names) return std::nullopt;
  t.place_suffixes = std::move(*suffixes);
  t.names = std::move(*names);

  // Pairs a member of HudTables with the slot of its pointer, so one loop fills all the single
  // messages. A new message found through a pointer needs a row here as well as its field.
  struct Via {
    std::string HudTables::*field;
    std::uint32_t slot;
  };
  static constexpr Via VIA[] = {
      {&HudTables::msg_b0200, 0x800B0200}, {&HudTables::msg_b057c, 0x800B057C},
      {&HudTables::msg_b0340, 0x800B0340}, {&HudTables::msg_b0450, 0x800B0450},
      {&HudTables::msg_b0454, 0x800B0454}, {&HudTables::msg_b0354, 0x800B0354},
      {&HudTables::msg_b0210, 0x800B0210}, {&HudTables::msg_b0214, 0x800B0214},
      {&HudTables::msg_b0218, 0x800B0218}, {&HudTables::msg_b0228, 0x800B0228},
      {&HudTables::msg_b0284, 0x800B0284}, {&HudTables::msg_b0234, 0x800B0234},
      {&HudTables::msg_b031c, 0x800B031C}, {&HudTables::msg_b0238, 0x800B0238},
      {&HudTables::msg_b0588, 0x800B0588}, {&HudTables::msg_b0580, 0x800B0580},
      {&HudTables::msg_b0258, 0x800B0258}, {&HudTables::msg_b0264, 0x800B0264},
      {&HudTables::msg_b034c, 0x800B034C}, {&HudTables::msg_b021c, 0x800B021C},
      {&HudTables::msg_b05bc, 0x800B05BC}, {&HudTables::msg_b05b8, 0x800B05B8},
      {&HudTables::msg_b03a4, 0x800B03A4}, {&HudTables::msg_b0248, 0x800B0248},
      {&HudTables::msg_b0254, 0x800B0254}, {&HudTables::msg_b0364, 0x800B0364},
      {&HudTables::msg_b0464, 0x800B0464},
  };
  // A single unreadable text rejects all the tables, so a caller never gets a partly filled set.
  for (const Via& v : VIA) {
    auto text = exe_text_via(exe, v.slot);
    if (!text) return std::nullopt;
    t.*v.field = std::move(*text);
  }
  // Appending in table order keeps entry i of keyed_msgs in step with entry i of HUD_KEYED_SLOTS.
  for (const KeyedSlot& k : HUD_KEYED_SLOTS) {
    auto text = exe_text_via(exe, k.slot);
    if (!text) return std::nullopt;
    t.keyed_msgs.push_back(KeyedText{k.key, std::move(*text)});
  }
  // These two addresses hold the characters themselves, so they are read directly; exe_text_via
  // would take the characters for a pointer.
  auto b06e4 = exe_text_at(exe, HUD_TEXT_B06E4_ADDR);
  auto b06e0 = exe_text_at(exe, HUD_TEXT_B06E0_ADDR);
  if (!b06e4 || !b06e0) return std::nullopt;
  t.text_b06e4 = std::move(*b06e4);
  t.text_b06e0 = std::move(*b06e0);
  return t;
}

// The span's fixed size of 448 bytes covers all reads: the last one, b in the second half of
// record 15, ends at byte 444.
std::array<HudAnchor, HUD_ANCHOR_RECORDS> hud_anchor_table(
    std::span<const std::uint8_t, HUD_ANCHOR_RECORDS * HUD_ANCHOR_RECORD_SIZE> records) {
  std::array<HudAnchor, HUD_ANCHOR_RECORDS> out{};
  for (std::size_t i = 0; i < HUD_ANCHOR_RECORDS; ++i) {
    HudAnchor& e = out[i];
    for (std::size_t half = 0; half < 2; ++half) {
      // The second half starts 14 bytes into its record, so that of record 3 is at 84 + 14 = 98.
      const std::uint64_t at = i * HUD_ANCHOR_RECORD_SIZE + half * 14;
      const std::uint16_t kind = base::le_u16(records, at);
      // Skipping leaves this half at the defaults of HudAnchor; the other half of the record is
      // still read.
      if (kind == 2) continue;
      // Kind 0 ignores the stored a, whatever it holds, but still takes b from the record.
      const std::uint16_t a = kind == 0 ? 0 : base::le_u16(records, at + 2);
      const std::uint16_t b = base::le_u16(records, at + 8);
      (half == 0 ? e.a0 : e.a1) = a;
      (half == 0 ? e.b0 : e.b1) = b;
    }
  }
  return out;
}

}  // namespace gw::assets
