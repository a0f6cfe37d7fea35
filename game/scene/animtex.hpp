// game/scene/animtex.hpp: the course's texture animation: rectangles of video memory that show one
// of several prepared frames (the RAW file's animation strips), and rectangles whose rows rotate
// so that the texture scrolls, both driven by the simulation's VBlank count so that they keep the
// game's speed at either tick rate.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "assets/raw.hpp"
#include "disc/lib.hpp"
#include "engine/app/app.hpp"
#include "fx/psxfx.hpp"
#include "fx/vramtex.hpp"
#include "sim/lifts.hpp"

namespace gw::game {

/// One rectangle that shows one of several frames.
struct AnimStrip {
  bool applied = false;
  std::uint64_t last_frame = 0;
  std::vector<std::vector<std::uint16_t>> frames;  ///< w x h halfwords each, row by row
  std::uint64_t x = 0, y = 0;                      ///< VRAM position (halfwords, rows)
  std::uint64_t w = 0, h = 0;                      ///< size in halfwords and rows
  std::uint32_t kind = 0;                          ///< the strip's key; selects the counter
  bool operator==(const AnimStrip&) const = default;
};

/// The counters of scrolls: T & 63; 63 - 2 (T & 31); 63 - 4 (T & 15); (T >> 3) & 0x3C.
enum class ScrollCounter : std::uint8_t { Up1, Back2, Back4, Up4Slow };

/// The object record (the session's lift list index) whose motion drives a scroll.
struct ScrollObject {
  std::uint64_t index = 0;
  bool operator==(const ScrollObject&) const = default;
};

/// One rectangle whose rows rotate, taken from an untouched copy elsewhere in VRAM.
struct AnimScroll {
  std::variant<ScrollCounter, ScrollObject> source;
  bool has_last = false;
  std::uint64_t last_offset = 0;
  std::uint64_t dst_x = 0, dst_y = 0;
  std::uint64_t src_x = 0, src_y = 0;
  std::uint64_t w = 0, h = 0;
  bool operator==(const AnimScroll&) const = default;
};

/// The resource: emptied at every boot and filled by `animtex_setup` for the current course.
struct AnimTexTables {
  std::vector<AnimStrip> strips;
  std::vector<AnimScroll> scrolls;
};

/// A counter function of the animation clock T.
std::uint32_t scroll_counter(ScrollCounter counter, std::uint32_t t);

/// The frame counter of a strip kind, as a 32-bit value (kind 11's may be negative); none for a
/// kind without one.
std::optional<std::int32_t> strip_counter(std::uint32_t kind, std::uint32_t t);

/// A built-in scroll definition: texture slot, rectangle relative to it (x and w in 4-bit texels,
/// y and h in rows), the source copy's offset (texels, rows) and what drives it.
struct ScrollDef {
  std::uint32_t slot = 0;
  std::uint32_t x = 0, y = 0, w = 0, h = 0;
  std::int32_t dx = 0, dy = 0;
  std::variant<ScrollCounter, ScrollObject> source;
};

/// The course's built-in scroll definitions, in order.
std::vector<ScrollDef> animtex_scroll_defs(std::uint8_t course_id);

/// The scrolls of a course's definitions over its texture slots; definitions naming slot 32 or
/// more, or an empty slot, are dropped.
std::vector<AnimScroll> animtex_scrolls(std::uint8_t course_id,
                                        const std::array<assets::RawSlot, 32>& slots);

/// The strips of a decoded RAW file (its record tables: key = bytes 4-7, width in texels,
/// height in rows, the records as frames), placed by the executable's strip position records.
/// A strip is skipped when its pointer is 0, the pointer or its record lies outside the
/// executable, the record's slot is 32 or more or has no texture page. `debug_lines` receives one
/// "animtex strip 0x{key:X}: vram ({x}, {y}) {w}x{h} halfwords, {n} frames" line per strip kept.
std::vector<AnimStrip> animtex_strips(std::span<const std::uint8_t> exe,
                                      const assets::RawPack& pack,
                                      std::vector<std::string>* debug_lines);

/// The strip dump: {"key": [[frame halfwords], ...], ...} in file order.
std::string animtex_dump_text(const assets::RawPack& pack);

/// The GWR_ANIM_OFFSET value: a signed decimal 32-bit number, anything else 0.
std::int32_t animtex_offset(const std::optional<std::string>& text);

/// The live session's part in the update: its lift records (the objects that drive scrolls of
/// source 1) and the VBlanks of its latest tick.
struct AnimLive {
  std::span<const sim::LiftRecord> lifts;
  std::uint32_t vblanks = 1;
};

/// Whether some entry shows another offset or frame at clock `t` than it shows now.
bool animtex_due(const AnimTexTables& tables, std::uint32_t t, const std::optional<AnimLive>& live);

/// Brings every entry up to clock `t`: each scroll and strip whose offset or frame changed is
/// written into the VRAM copy, its scenery pages brought up to date and, with `fx_pages`, the
/// effects' pages refreshed. Object scrolls run only with a live session.
void animtex_apply(AnimTexTables& tables, std::uint32_t t, const std::optional<AnimLive>& live,
                   VramTextures& textures, ImageStore& images, FxPageMap* fx_pages);

/// The environment switches of the set-up: GWR_ANIM_DUMP's path, GWR_NO_SCROLL, GWR_ANIM_DEBUG.
struct AnimTexSwitches {
  std::optional<std::string> dump;
  bool no_scroll = false;
  bool debug = false;
};

/// The switches as the environment sets them: GWR_ANIM_DUMP's text is the dump's path;
/// GWR_NO_SCROLL and GWR_ANIM_DEBUG are on when set to any text, the empty one included.
AnimTexSwitches animtex_switches();

/// The tables of a course from an opened disc: scrolls unless switched off, strips, the strip
/// dump written when asked (a failed write adds a "\tWARNING: texture animation dump {path}:
/// {error}" line), debug lines when asked. On failure, scene_course_pack_read's text.
std::expected<AnimTexTables, std::string> animtex_tables_read(const disc::DiscImage& disc,
                                                              std::uint8_t course_id,
                                                              const AnimTexSwitches& switches,
                                                              std::vector<std::string>& lines);

/// The Boot system: reads the course's RAW file and the executable into AnimTexTables. A step
/// that fails stops the program ("open the disc", "read the executable", "course", "read RAW",
/// "env", "decode RAW", with the reader's error where there is one).
void animtex_setup(engine::World& world);

/// The animation clock of the shown frame: the capture's VBlank word less its tick length when a
/// capture is shown, else the replay's tick counter x 2 - 2, else the session's VBlank count less
/// its latest tick's VBlanks; none without a race.
std::optional<std::uint32_t> animtex_clock(engine::World& world);

/// Per frame: the clock (less GWR_ANIM_OFFSET) applied to the tables; nothing without
/// VramTextures.
void animtex_update(engine::World& world);

/// AnimTexPlugin: the empty tables on the boot list, `animtex_setup` in Boot after the course
/// scene's load and `animtex_update` in the per-frame update.
void animtex_plugin(engine::App& app);

}  // namespace gw::game
