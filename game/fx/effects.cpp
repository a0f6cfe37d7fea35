// game/fx/effects.cpp: the effects module: the effects tables and the capture frames.
#include "fx/effects.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <limits>
#include <sstream>

#include "assets/lib.hpp"
#include "base/fault.hpp"
#include "base/text.hpp"
#include "fx/fxscene.hpp"
#include "services/settings.hpp"
#include "sim/particles.hpp"

namespace gw::game {
namespace {

// Copies effect tables out of an executable image by their load addresses, and reads single words
// from memory captured frame by frame on disk. `fx_tables_build` runs the kart-effect loader
// first, because that loader's size check covers the unchecked reads that follow, while sprite
// records carry their own bounds checks. For captures, `capture_frames_open` turns meta.json into
// a region layout and a list of frame numbers, and `capture_read_u32` uses both to find a word's
// position in frames.bin.
constexpr std::uint32_t TEXT_BASE = 0x80010000;
// Largest accepted distance of a sprite record from `TEXT_BASE`, so records may start at
// 0x80010000 up to and including 0x800B0FFF.
constexpr std::uint32_t SPRITE_SPAN = 0xA0FFF;

// The file offset of an executable address: the text loads at 0x80010000 behind a 2048-byte
// header.
constexpr std::uint64_t file_at(std::uint32_t addr) {
  // For example 0x80020F3C gives 0x10F3C + 0x800 = 0x1173C. The subtraction is done in 32 bits
  // before widening, so an address below the base wraps to a very large offset, which a caller's
  // range check then rejects.
  return std::uint64_t{addr - TEXT_BASE} + assets::EXE_HEADER_SIZE;
}

// Little-endian reads at an address; the caller has checked the range.
std::uint16_t exe_u16(std::span<const std::uint8_t> exe, std::uint32_t addr) {
  const std::uint64_t o = file_at(addr);
  return static_cast<std::uint16_t>(exe[o] | (exe[o + 1] << 8));
}
std::uint32_t exe_u32(std::span<const std::uint8_t> exe, std::uint32_t addr) {
  return exe_u16(exe, addr) | (std::uint32_t{exe_u16(exe, addr + 2)} << 16);
}
// The destination array's size sets how many bytes are copied. Nothing is checked here, so the
// caller must know that all N bytes lie in the file.
template <std::size_t N>
void copy_bytes(std::span<const std::uint8_t> exe, std::uint32_t addr,
                std::array<std::uint8_t, N>& out) {
  std::copy_n(exe.begin() + static_cast<std::ptrdiff_t>(file_at(addr)), N, out.begin());
}

}  // namespace

// ---- effects tables ----------------------------------------------------------------------------

std::expected<KartfxTables, std::string> kartfx_tables_load(std::span<const std::uint8_t> exe) {
  // The one bounds check for all reads below. A table added at a higher address needs a larger
  // `KARTFX_MIN_EXE_BYTES`.
  if (exe.size() < KARTFX_MIN_EXE_BYTES)
    return std::unexpected(fmt::format("kart effect tables: executable of {} bytes, need {}",
                                       exe.size(), KARTFX_MIN_EXE_BYTES));
  KartfxTables t;
  for (std::uint32_t i = 0; i < t.body_tints.size(); ++i)
    copy_bytes(exe, 0x800AC5E4 + 4 * i, t.body_tints[i]);
  // Entries lie 20 bytes apart, so entry 2 starts at 0x800AC224 + 40 = 0x800AC24C.
  for (std::uint32_t i = 0; i < t.pair_tints.size(); ++i)
    copy_bytes(exe, 0x800AC224 + 20 * i, t.pair_tints[i]);
  for (std::uint32_t i = 0; i < t.box_quads.size(); ++i)
    copy_bytes(exe, 0x80020F3C + 4 * i, t.box_quads[i]);
  for (std::uint32_t i = 0; i < t.grid_quads.size(); ++i)
    copy_bytes(exe, 0x80020F54 + 4 * i, t.grid_quads[i]);
  for (std::uint32_t i = 0; i < t.corner_pairs.size(); ++i) {
    // The stored halfwords are signed: 0xFFFF has to become -1, not 65535.
    t.corner_pairs[i] = {static_cast<std::int16_t>(exe_u16(exe, 0x800AC168 + 4 * i)),
                         static_cast<std::int16_t>(exe_u16(exe, 0x800AC168 + 4 * i + 2))};
  }
  copy_bytes(exe, 0x800B07B4, t.far_sprite);
  return t;
}

// Works in two passes, because a record stores no length: its end is taken from the nearest higher
// pointer, so all pointers must be known first. An entry whose pointer or record can't be read
// stays empty and the others are still filled.
std::array<std::optional<SpriteRec>, FX_SPRITES> fx_sprite_records(
    std::span<const std::uint8_t> exe) {
  std::array<std::optional<std::uint32_t>, FX_SPRITES> pointers{};
  for (std::uint32_t i = 0; i < FX_SPRITES; ++i) {
    const std::uint32_t slot = FX_SPRITE_POINTERS + 4 * i;
    if (file_at(slot) + 4 <= exe.size()) pointers[i] = exe_u32(exe, slot);
  }
  std::array<std::optional<SpriteRec>, FX_SPRITES> out{};
  for (std::size_t i = 0; i < FX_SPRITES; ++i) {
    if (!pointers[i]) continue;
    const std::uint32_t p = *pointers[i];
    // Unsigned arithmetic makes one comparison test both ends: a pointer below the base, such as
    // 0, wraps to a large value and is skipped too.
    if (p - TEXT_BASE > SPRITE_SPAN) continue;
    // Used when no pointer lies higher: 12 bytes are the 8-byte head and two UV entries.
    std::uint32_t next = p + 12;
    bool found = false;
    for (const auto& q : pointers) {
      // Strictly higher, so two sprites sharing one record get the same length instead of zero.
      // `found` lets the first candidate replace the default even when it lies farther away than
      // 12 bytes.
      if (q && *q > p && (!found || *q < next)) {
        next = *q;
        found = true;
      }
    }
    const std::uint32_t length = next - p;
    // A record of 20 bytes has (20 - 8) / 2 = 6 entries. Lengths under 10 give one entry, which
    // also keeps `length - 8` from wrapping below zero; the upper limit holds when the next
    // pointer is far off.
    const std::size_t n =
        length < 10 ? 1 : std::min<std::size_t>((length - 8) / 2, FX_SPRITE_MAX_UVS);
    // The record is read only when every byte read lies in the file.
    if (file_at(p) + 8 + 2 * n > exe.size()) continue;
    SpriteRec rec;
    rec.slot = exe_u16(exe, p);
    rec.width = exe[file_at(p) + 2];
    rec.height = exe[file_at(p) + 3];
    for (std::size_t k = 0; k < n; ++k)
      rec.uvs.push_back(exe_u16(exe, p + 8 + 2 * static_cast<std::uint32_t>(k)));
    out[i] = std::move(rec);
  }
  return out;
}

std::expected<FxTables, std::string> fx_tables_build(std::span<const std::uint8_t> exe,
                                                     const std::array<TexSlot, 32>& tex_slots) {
  // Every table below ends before the last kart-effect table, so this check covers them all.
  auto kartfx = kartfx_tables_load(exe);
  if (!kartfx) return std::unexpected(std::move(kartfx.error()));
  FxTables t;
  t.sprite_recs = fx_sprite_records(exe);
  for (std::uint32_t i = 0; i < t.emitter_kinds.size(); ++i)
    copy_bytes(exe, FX_EMITTER_KINDS + 8 * i, t.emitter_kinds[i]);
  t.sine.resize(assets::EXE_SINE_COUNT);
  for (std::uint32_t i = 0; i < assets::EXE_SINE_COUNT; ++i)
    t.sine[i] = static_cast<std::int16_t>(exe_u16(exe, assets::EXE_SINE_TABLE + 2 * i));
  // The loop keeps the temporary alive because `params` is a member of it. Each word is reread as
  // signed with its bits unchanged.
  for (const std::uint32_t w : sim::particles_new(exe).params)
    t.particle_params.push_back(static_cast<std::int32_t>(w));
  for (std::uint32_t i = 0; i < t.chicken_frames.size(); ++i) {
    for (std::uint32_t j = 0; j < 3; ++j)
      t.chicken_frames[i][j] =
          static_cast<std::int16_t>(exe_u16(exe, FX_CHICKEN_FRAMES + 6 * i + 2 * j));
  }
  t.kartfx = std::move(*kartfx);
  t.tex_slots = tex_slots;
  return t;
}

// ---- capture frames --------------------------------------------------------------------------

namespace {

// The integers of a list's text: runs of digits with an optional minus sign, in order; a run
// too large for 64 bits is left out.
std::vector<std::int64_t> collect_integers(std::string_view text) {
  std::vector<std::int64_t> out;
  std::size_t i = 0;
  while (i < text.size()) {
    // A minus counts only directly before a digit, so a lone dash is skipped and "12-5" yields 12
    // and -5.
    const bool minus = text[i] == '-' && i + 1 < text.size() &&
                       std::isdigit(static_cast<unsigned char>(text[i + 1]));
    if (!minus && !std::isdigit(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    // Starts one past `i`, which is already known to be a digit or the sign.
    std::size_t end = i + 1;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    if (const auto v = base::parse_int<std::int64_t>(text.substr(i, end - i))) out.push_back(*v);
    i = end;
  }
  return out;
}

constexpr std::uint64_t RAM_SIZE = 0x200000;
// Four copies of the 2 MiB RAM follow one another up to here.
constexpr std::uint64_t RAM_MIRRORS_END = 0x800000;
constexpr std::uint64_t SCRATCH_START = 0x1F800000;
constexpr std::uint64_t SCRATCH_SIZE = 0x400;

// Whether [addr, addr + len) lies in one piece of RAM (any of its mirrors) or in the scratchpad.
bool region_fits(std::uint32_t addr, std::uint64_t len) {
  // Dropping the top three bits makes the cached and uncached views of an address equal:
  // 0x80010000 and 0xA0010000 both become 0x10000.
  const std::uint64_t a = addr & 0x1FFFFFFFu;
  if (a >= SCRATCH_START && a < SCRATCH_START + SCRATCH_SIZE)
    return len <= SCRATCH_START + SCRATCH_SIZE - a;
  if (a >= RAM_MIRRORS_END) return false;
  // Compares the length with the room left instead of adding, so a huge length can't overflow. At
  // 0x1FFFF0, 16 bytes fit and 17 don't, even though another mirror follows.
  return len <= RAM_SIZE - (a % RAM_SIZE);
}

}  // namespace

// Not a JSON parser: it takes the first place where the quoted key stands, the next opening
// bracket and all integers up to its matching close. Nested lists are flattened, so [[8, 4], [16,
// 2]] gives 8, 4, 16, 2. A missing key or bracket gives an empty list.
std::vector<std::int64_t> effects_json_list(std::string_view text, std::string_view key) {
  const std::string quoted = fmt::format("\"{}\"", key);
  const std::size_t at = text.find(quoted);
  if (at == std::string_view::npos) return {};
  const std::size_t open = text.find('[', at + quoted.size());
  if (open == std::string_view::npos) return {};
  std::size_t depth = 0;
  std::size_t close = open;
  for (; close < text.size(); ++close) {
    if (text[close] == '[') ++depth;
    // The count returns to zero only at the bracket that closes the outer list. If none does,
    // `close` ends at the text's end and the rest of the text is used.
    if (text[close] == ']' && --depth == 0) break;
  }
  return collect_integers(text.substr(open + 1, close - open - 1));
}

std::optional<CaptureFrames> capture_frames_open(const std::string& dir,
                                                 std::vector<std::string>& warnings) {
  const std::filesystem::path base(dir);
  std::ifstream meta(base / "meta.json", std::ios::binary);
  if (!meta) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(meta)), std::istreambuf_iterator<char>());
  if (meta.bad()) return std::nullopt;

  CaptureFrames capture;
  const std::vector<std::int64_t> numbers = effects_json_list(text, "regions");
  // Numbers are taken as address and length pairs; an odd one left at the end is ignored.
  for (std::size_t i = 0; i + 1 < numbers.size(); i += 2) {
    const std::int64_t addr = numbers[i], len = numbers[i + 1];
    if (addr < 0 || addr > std::numeric_limits<std::uint32_t>::max() || len < 0) {
      warnings.push_back(fmt::format(
          "\tWARNING: capture region {} (+{} bytes) lies neither in RAM nor in the scratchpad: "
          "dropped",
          addr, len));
      continue;
    }
    // A region outside the memory image still takes its bytes in every frame: it stays in the
    // layout and the frame reader leaves it out.
    if (!region_fits(static_cast<std::uint32_t>(addr), static_cast<std::uint64_t>(len))) {
      warnings.push_back(fmt::format(
          "\tWARNING: capture region {} (+{} bytes) lies neither in RAM nor in the scratchpad: "
          "skipped",
          addr, len));
    }
    capture.regions.emplace_back(static_cast<std::uint32_t>(addr), static_cast<std::uint64_t>(len));
  }
  // A region must start exactly at the particle pool's address; one that merely contains it
  // doesn't count.
  if (std::ranges::none_of(capture.regions,
                           [](const auto& r) { return r.first == FX_PARTICLE_POOL_ADDR; }))
    return std::nullopt;
  for (const std::int64_t vb : effects_json_list(text, "vb"))
    capture.frames.push_back(static_cast<std::uint64_t>(vb));
  for (const auto& region : capture.regions) {
    // Checked before adding, since a wrapped frame size would put every later file position in the
    // wrong place.
    if (region.second > std::numeric_limits<std::uint64_t>::max() - capture.frame_size)
      return std::nullopt;
    capture.frame_size += region.second;
  }

  const std::filesystem::path frames_path = base / "frames.bin";
  capture.file.open(frames_path, std::ios::binary);
  if (!capture.file) return std::nullopt;
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(frames_path, ec);
  // Only one whole frame is required here. A listed frame beyond the file's end shows up later as
  // a failed read.
  if (ec || size < capture.frame_size) {
    warnings.push_back(fmt::format(
        "\tWARNING: capture frame of {} bytes is larger than frames.bin ({} bytes): no capture "
        "frames",
        capture.frame_size, ec ? 0 : size));
    return std::nullopt;
  }
  return capture;
}

// Position = frame index x frame size + lengths of the earlier regions + offset in the region.
// With regions of 16 and 8 bytes, offset 4 of the second region in frame 1 is 24 + 16 + 4 = 44.
// Calls share the capture's one stream and its position, so two threads must not read the same
// capture at once.
std::optional<std::uint32_t> capture_read_u32(const CaptureFrames& capture, std::uint64_t vblank,
                                              std::uint32_t addr) {
  const auto frame = std::ranges::find(capture.frames, vblank);
  if (frame == capture.frames.end()) return std::nullopt;
  const auto index = static_cast<std::uint64_t>(frame - capture.frames.begin());
  std::uint64_t offset = 0;
  for (const auto& [start, len] : capture.regions) {
    // `addr >= start` must come first, or the unsigned difference would wrap. All four bytes have
    // to lie in one region; a word across two regions isn't found.
    if (addr >= start && std::uint64_t{addr - start} + 4 <= len) {
      const std::uint64_t in_frame = offset + (addr - start);
      // Dividing instead of multiplying tests the bound without overflowing; the result has to fit
      // the signed 64-bit stream offset.
      if (capture.frame_size != 0 &&
          index > (std::numeric_limits<std::int64_t>::max() - in_frame) / capture.frame_size)
        return std::nullopt;
      const std::uint64_t pos = in_frame + index * capture.frame_size;
      std::array<char, 4> b{};
      // An earlier read past the end leaves the stream failed, and without this every later seek
      // would fail too.
      capture.file.clear();
      if (!capture.file.seekg(static_cast<std::streamoff>(pos)) || !capture.file.read(b.data(), 4))
        return std::nullopt;
      std::uint32_t v = 0;
      for (std::size_t i = 0; i < 4; ++i)
        v |= std::uint32_t{static_cast<std::uint8_t>(b[i])} << (8 * i);
      return v;
    }
    offset += len;
  }
  return std::nullopt;
}

}  // namespace gw::game
