// game/karts/effects.hpp: the effects module: the tables the effect builders look up (sprite
// records, emitter kinds, sine, particle parameters, chicken view frames and the kart-effect
// tables of the executable; the course's texture slots), the frames of a capture comparison run,
// and the plugin that wires the effects into the application.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets/raw.hpp"
#include "disc/lib.hpp"
#include "engine/app/app.hpp"

namespace gw::game {

// ---- effects tables ----------------------------------------------------------------------------

/// A course texture slot as the RAW decode gives it: `state` (2 = no texture; bit 0 = has a
/// texture page), `tpage`, `one` (set by the decoder), `depth` (the fixed-palette word: non-zero =
/// the palette is used unchanged, zero = a 4-bit page whose 64 x 64-texel cells each have their
/// own palette), `clut`, VRAM `x` (halfwords) and `y` (rows).
using TexSlot = assets::RawSlot;

inline constexpr std::size_t FX_SPRITES = 48;
inline constexpr std::size_t FX_SPRITE_MAX_UVS = 16;
inline constexpr std::uint32_t FX_SPRITE_POINTERS = 0x800ACF40;
inline constexpr std::uint32_t FX_EMITTER_KINDS = 0x800AC1B8;
inline constexpr std::uint32_t FX_CHICKEN_FRAMES = 0x800A8848;
inline constexpr std::uint32_t FX_PARTICLE_POOL_ADDR = 0x800E0C20;

/// One sprite of the game's sprite table: the texture slot (index into `tex_slots`), size in
/// texels and its animation frames as texel positions (u low byte, v high byte), 1 to 16.
struct SpriteRec {
  std::uint16_t slot = 0;
  std::uint8_t width = 0;
  std::uint8_t height = 0;
  std::vector<std::uint16_t> uvs;
  bool operator==(const SpriteRec&) const = default;
};

/// The kart-effect tables. The sine table they are drawn with is `FxTables::sine`, held once.
struct KartfxTables {
  std::array<std::array<std::uint8_t, 4>, 32> body_tints{};   ///< r, g, b multipliers, unread
  std::array<std::array<std::uint8_t, 6>, 41> pair_tints{};   ///< two r, g, b triples
  std::array<std::array<std::uint8_t, 4>, 6> box_quads{};     ///< vertex indices into 8 points
  std::array<std::array<std::uint8_t, 4>, 4> grid_quads{};    ///< vertex indices into 9 points
  std::array<std::array<std::int16_t, 2>, 4> corner_pairs{};  ///< (x, z)
  std::array<std::uint8_t, 4> far_sprite{};                   ///< u, v, size, palette offset
  bool operator==(const KartfxTables&) const = default;
};

/// The executable's bytes the kart-effect tables need: the last read ends at 0x800B07B8.
inline constexpr std::uint64_t KARTFX_MIN_EXE_BYTES = 659384;

/// The kart-effect tables of a PS-X EXE file; "kart effect tables: executable of {n} bytes, need
/// 659384" for a shorter file.
std::expected<KartfxTables, std::string> kartfx_tables_load(std::span<const std::uint8_t> exe);

/// Everything the effect builders look up, rebuilt for the current course at every boot.
struct FxTables {
  std::array<std::optional<SpriteRec>, FX_SPRITES> sprite_recs{};
  std::array<std::array<std::uint8_t, 8>, 8> emitter_kinds{};    ///< u, v, w, h, slot, CLUT offset,
                                                                 ///< divisor, unread
  std::vector<std::int16_t> sine;                                ///< 5120 entries, 16384 = 1.0
  std::vector<std::int32_t> particle_params;                     ///< the particle pool's 41 words
  std::array<std::array<std::int16_t, 3>, 16> chicken_frames{};  ///< u, v, width
  KartfxTables kartfx;
  std::array<TexSlot, 32> tex_slots{};
};

/// The 48 sprite records of a PS-X EXE file. A pointer p gives no record when p - 0x80010000
/// exceeds 0xA0FFF, or when the bytes read of its record (8 + 2 n) do not all lie in the file.
/// The record's length is the gap to the smallest larger pointer (12 for the highest); it has
/// one UV word below 10 bytes, else min((length - 8) / 2, 16).
std::array<std::optional<SpriteRec>, FX_SPRITES> fx_sprite_records(
    std::span<const std::uint8_t> exe);

/// The tables from a PS-X EXE file and the course's decoded texture slots; the error of the
/// kart-effect tables for a file too short for them.
std::expected<FxTables, std::string> fx_tables_build(std::span<const std::uint8_t> exe,
                                                     const std::array<TexSlot, 32>& tex_slots);

/// The tables of a course read from an opened disc: the executable, the course's RAW file and its
/// decode. On failure, the text the program stops with: "read the executable ZQVX_518.26:
/// {error}", "course", "read RAW {file}: {error}", "env", "decode RAW {file}: {error}" or the
/// kart-effect tables' text.
std::expected<FxTables, std::string> fx_tables_read(const disc::DiscImage& disc,
                                                    std::uint8_t course_id);

// ---- capture frames --------------------------------------------------------------------------

/// A capture comparison run's recorded RAM frames: the captured regions (address, length) in
/// meta.json's order, the VBlank of each frame in file order, the open frames.bin and the bytes
/// of one frame. Reading moves only the file's position, so readers take the record as constant.
struct CaptureFrames {
  std::vector<std::pair<std::uint32_t, std::uint64_t>> regions;
  std::vector<std::uint64_t> frames;
  mutable std::ifstream file;
  std::uint64_t frame_size = 0;
};

/// The integers of the bracketed list after the first quoted `key` (nested brackets counted);
/// empty without the key or a bracket.
std::vector<std::int64_t> effects_json_list(std::string_view text, std::string_view key);

/// The capture of directory `dir` (meta.json and frames.bin), with every warning line it printed
/// appended to `warnings`. None when meta.json cannot be read, no region is the particle pool's
/// (0x800E0C20), the sizes overflow, frames.bin does not open or is shorter than one frame. A
/// region that lies neither in RAM nor in the scratchpad keeps its place in the frame layout with
/// a warning ("skipped"); one without a valid address or length is dropped.
std::optional<CaptureFrames> capture_frames_open(const std::string& dir,
                                                 std::vector<std::string>& warnings);

/// The little-endian word at PlayStation address `addr` of capture frame `vblank`; none when the
/// frame is not recorded, no region holds all four bytes or frames.bin cannot be read there.
std::optional<std::uint32_t> capture_read_u32(const CaptureFrames& capture, std::uint64_t vblank,
                                              std::uint32_t addr);

/// The karts the effects draw as far-kart sprites, per view (player 1's, player 2's): bit k for
/// kart k (the low three bits of its kart index). Their rigs are left out of that view. With one
/// view both bytes hold the same mask.
struct FxViewMask {
  std::uint8_t view1 = 0;
  std::uint8_t view2 = 0;
  bool operator==(const FxViewMask&) const = default;
};

// ---- set-up and plugin -----------------------------------------------------------------------

/// The Boot system: inserts `FxTables` for the current course, and `CaptureFrames` when the
/// arguments name a capture directory after "--replay-capture" that opens. A step that fails
/// stops the program with its text ("open the disc: {error}" first).
void effects_setup(engine::World& world);

/// The start-up function of every boot: an empty effect scene, no far karts in either view and no
/// look-ahead frame, so nothing of the previous course is drawn after a soft relaunch.
void effects_frame_setup(engine::World& world);

/// EffectsPlugin: the start-up function on the boot list, the effects pass, `effects_setup` in
/// Boot after the course scene's load, per frame the effect scene (captured or live) turned
/// into effect primitives after both of its builders, the effects screenshot tool after the
/// captured scene, and the pickup shadows (laid out in Boot, drawn after the kart shadows).
void effects_plugin(engine::App& app);

}  // namespace gw::game
