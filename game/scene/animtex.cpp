// game/scene/animtex.cpp: the course's texture animation.
#include "scene/animtex.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "assets/lib.hpp"
#include "base/fault.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "fx/effects.hpp"
#include "scene/scene.hpp"
#include "services/boot.hpp"
#include "services/capturerun.hpp"
#include "services/courses.hpp"
#include "services/envswitch.hpp"
#include "services/racestate.hpp"

namespace gw::game {
namespace {

// Builds a course's scroll and strip entries at boot, then on each update compares them with a
// clock counted in VBlanks and rewrites the video memory rectangles that changed. Scrolls come
// from definitions in the code, strips from the course pack's record tables joined with position
// records in the executable. Both end up in AnimTexTables, where an entry remembers the offset or
// frame it last wrote. The update asks animtex_due first and calls animtex_apply only on a yes;
// both rest on scroll_due and strip_due, so they agree on what changed.
constexpr std::uint32_t STRIP_POSITIONS = 0x800ACF40;
constexpr std::uint32_t TEXT_BASE = 0x80010000;
constexpr std::uint32_t CAPTURE_VBLANK_WORD = 0x800B0D90;
constexpr std::uint32_t CAPTURE_TICK_VBLANKS = 0x800B0AEC;

// The u16 at a file offset, none past the end.
std::optional<std::uint16_t> u16_in(std::span<const std::uint8_t> b, std::uint64_t at) {
  // The bound is tested before either byte is read, so a malformed pointer ends in an empty result
  // and the caller skips that strip.
  if (at + 2 > b.size()) return std::nullopt;
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
// Turns a load address into an offset in the executable file: 0x800ACF40 becomes 0x9CF40 plus the
// header size. The subtraction is done in 32 bits and wraps for an address below TEXT_BASE, so a
// pointer read from data must be checked against it first.
std::uint64_t file_at(std::uint32_t addr) {
  return std::uint64_t{addr - TEXT_BASE} + assets::EXE_HEADER_SIZE;
}

ScrollDef def(std::uint32_t slot, std::uint32_t x, std::uint32_t y, std::uint32_t w,
              std::uint32_t h, std::int32_t dx, std::int32_t dy,
              std::variant<ScrollCounter, ScrollObject> source) {
  return ScrollDef{slot, x, y, w, h, dx, dy, source};
}

}  // namespace

std::uint32_t scroll_counter(ScrollCounter counter, std::uint32_t t) {
  switch (counter) {
    case ScrollCounter::Up1:
      return t & 63;
    // Falls by two per VBlank and repeats after 32: t = 0 gives 63, t = 31 gives 1, t = 32 gives
    // 63 again.
    case ScrollCounter::Back2:
      return 63 - 2 * (t & 31);
    case ScrollCounter::Back4:
      return 63 - 4 * (t & 15);
    // Bits 5 to 8 of t become a multiple of 4, so the value rises by 4 once in 32 VBlanks: t = 31
    // gives 0, t = 32 gives 4, and t = 512 is back at 0.
    case ScrollCounter::Up4Slow:
      return (t >> 3) & 0x3C;
  }
  return 0;
}

std::optional<std::int32_t> strip_counter(std::uint32_t kind, std::uint32_t t) {
  switch (kind) {
    case 10:
    case 13:
      // A value holds for four VBlanks and the 16 values repeat after 64.
      return static_cast<std::int32_t>((t >> 2) & 15);
    // Counts 0 to 26, two VBlanks each, while t is not negative as a signed number. For t =
    // 0xFFFFFFFE, which is -2, the result is -1.
    case 11:
      // T as a signed value: the remainder keeps its sign, the division truncates.
      return (static_cast<std::int32_t>(t) % 54) / 2;
    case 12:
      return static_cast<std::int32_t>((t >> 3) & 7);
    case 25:
    case 39:
      return static_cast<std::int32_t>((t >> 1) & 15);
    case 30:
      // Counts down from 7 to 0, two VBlanks a value: t = 0 gives 7, t = 15 gives 0.
      return static_cast<std::int32_t>(7 - ((t >> 1) & 7));
    default:
      // A strip of another kind may still be in the tables, but without a counter strip_due never
      // reports it.
      return std::nullopt;
  }
}

// The source lies exactly one rectangle away from the destination in every definition, so the two
// touch but never overlap. Keep that when adding one: the rotation starts from the source each
// time, and writing over it would corrupt later offsets.
std::vector<ScrollDef> animtex_scroll_defs(std::uint8_t course_id) {
  using enum ScrollCounter;
  switch (course_id) {
    case 4:
      return {def(5, 64, 64, 8, 64, 0, -64, Up1)};
    case 5:
      return {def(5, 64, 192, 64, 64, 0, -64, Back4)};
    case 6:
    case 19:
      return {def(5, 192, 192, 64, 64, 0, -64, Back2)};
    case 12:
      return {def(5, 192, 192, 64, 64, 0, -64, Back2), def(5, 128, 192, 64, 64, 0, -64, Back2)};
    case 14:
      return {def(5, 0, 64, 64, 64, 0, -64, Up1)};
    case 17:
    case 22:
    case 24:
      return {def(5, 192, 192, 64, 64, 0, -64, Up1)};
    case 23: {
      // Six columns, each 8 texels wide, start at x = 192, 200 and so on to 232. They follow lift
      // records 3 to 8, so each can move on its own.
      std::vector<ScrollDef> out;
      for (std::uint32_t i = 0; i < 6; ++i)
        out.push_back(def(5, 192 + 8 * i, 192, 8, 64, 0, -64, ScrollObject{i + 3}));
      out.push_back(def(5, 128, 192, 4, 64, 0, -64, Up4Slow));
      return out;
    }
    case 25:
      return {def(5, 192, 192, 64, 64, 0, -64, Up1), def(5, 128, 192, 64, 64, 0, -64, Up1)};
    case 29:
      return {def(2, 224, 0, 32, 64, 0, 64, Up1)};
    case 31:
      return {def(5, 192, 0, 64, 64, -64, 0, Up1), def(5, 64, 192, 64, 64, 0, -64, Up1)};
    default:
      return {};
  }
}

std::vector<AnimScroll> animtex_scrolls(std::uint8_t course_id,
                                        const std::array<assets::RawSlot, 32>& slots) {
  std::vector<AnimScroll> out;
  for (const ScrollDef& d : animtex_scroll_defs(course_id)) {
    // The slot bound comes first because the second test already indexes the array.
    if (d.slot >= slots.size() || slots[d.slot].state == assets::SLOT_EMPTY) continue;
    const assets::RawSlot& s = slots[d.slot];
    AnimScroll a;
    a.source = d.source;
    // Four 4-bit texels share one halfword, so x, dx and w are divided by 4 while rows stay as
    // they are. For course 31's first definition this gives dst_x = s.x + 48, src_x = s.x + 32 and
    // w = 16.
    a.dst_x = std::uint64_t{s.x} + d.x / 4;
    a.dst_y = std::uint64_t{s.y} + d.y;
    // The negative distance is widened with its sign before it turns unsigned, so the addition
    // wraps round to a plain subtraction.
    a.src_x = a.dst_x + static_cast<std::uint64_t>(static_cast<std::int64_t>(d.dx / 4));
    a.src_y = a.dst_y + static_cast<std::uint64_t>(static_cast<std::int64_t>(d.dy));
    a.w = d.w / 4;
    a.h = d.h;
    out.push_back(a);
  }
  return out;
}

std::vector<AnimStrip> animtex_strips(std::span<const std::uint8_t> exe,
                                      const assets::RawPack& pack,
                                      std::vector<std::string>* debug_lines) {
  std::vector<AnimStrip> out;
  for (const assets::RawTable& table : pack.tables) {
    // The casts to 16 bits keep a negative low half from spreading its sign into the high half of
    // the key.
    const std::uint32_t key = static_cast<std::uint16_t>(table.value4) |
                              (std::uint32_t{static_cast<std::uint16_t>(table.value6)} << 16);
    // The pointer slot and the record it names must lie in the executable.
    const std::uint64_t slot_at = file_at(STRIP_POSITIONS) + 4 * std::uint64_t{key};
    // The table holds one 4-byte pointer per key, read as two little-endian halves.
    const auto lo = u16_in(exe, slot_at), hi = u16_in(exe, slot_at + 2);
    if (!lo || !hi) continue;
    const std::uint32_t pointer = *lo | (std::uint32_t{*hi} << 16);
    // A pointer below TEXT_BASE would wrap in file_at, so it has to be dropped before the record's
    // offset is worked out.
    if (pointer == 0 || pointer < TEXT_BASE) continue;
    const std::uint64_t rec = file_at(pointer);
    const auto slot_no = u16_in(exe, rec);
    // The record needs 10 bytes: the slot number in the first two, and u and v at 8 and 9, which
    // are read below without another check.
    if (!slot_no || rec + 10 > exe.size() || *slot_no >= pack.slots.size()) continue;
    const assets::RawSlot& slot = pack.slots[*slot_no];
    if (slot.state != assets::SLOT_SET) continue;
    const std::uint8_t u = exe[rec + 8], v = exe[rec + 9];
    AnimStrip s;
    // The page's low four bits count columns of 64 halfwords and bit 4 selects the lower 256 rows.
    // A tpage of 0x1A with u = 32 and v = 8 gives x = 640 + 8 and y = 256 + 8.
    s.x = std::uint64_t{slot.tpage & 0xFu} * 64 + u / 4;
    s.y = std::uint64_t{(slot.tpage & 0x10u) << 4} + v;
    s.w = table.word8 / 4;
    s.h = table.word10;
    // Frame lengths are not compared with w and h here; strip_due does that before a frame is
    // used.
    s.frames = table.records;
    s.kind = key;
    if (debug_lines != nullptr)
      debug_lines->push_back(
          fmt::format("animtex strip 0x{:X}: vram ({}, {}) {}x{} halfwords, {} frames", key, s.x,
                      s.y, s.w, s.h, s.frames.size()));
    out.push_back(std::move(s));
  }
  return out;
}

// Works on the raw tables, so strips that animtex_strips would skip are dumped too. Keys are
// printed in decimal, unlike the hexadecimal debug lines, and a pack without tables gives {}.
std::string animtex_dump_text(const assets::RawPack& pack) {
  std::vector<std::string> members;
  for (const assets::RawTable& table : pack.tables) {
    const std::uint32_t key = static_cast<std::uint16_t>(table.value4) |
                              (std::uint32_t{static_cast<std::uint16_t>(table.value6)} << 16);
    std::vector<std::string> frames;
    for (const auto& frame : table.records)
      frames.push_back(fmt::format("[{}]", fmt::join(frame, ", ")));
    members.push_back(fmt::format("\"{}\": [{}]", key, fmt::join(frames, ", ")));
  }
  return fmt::format("{{{}}}", fmt::join(members, ", "));
}

std::int32_t animtex_offset(const std::optional<std::string>& text) {
  if (!text) return 0;
  return base::parse_int<std::int32_t>(*text).value_or(0);
}

namespace {

// The offset a scroll shows at clock t when it differs from what it shows now; none when the
// entry is skipped or unchanged.
std::optional<std::uint64_t> scroll_due(const AnimScroll& s, std::uint32_t t,
                                        const std::optional<AnimLive>& live) {
  std::uint64_t offset = 0;
  if (const auto* counter = std::get_if<ScrollCounter>(&s.source)) {
    offset = scroll_counter(*counter, t);
  } else {
    const std::uint64_t index = std::get<ScrollObject>(s.source).index;
    // Without a live session, or with too few lifts, the rectangle keeps what it shows.
    if (!live || index >= live->lifts.size()) return std::nullopt;
    const sim::LiftRecord& r = live->lifts[index];
    const auto vb = static_cast<std::int32_t>(std::max<std::uint32_t>(live->vblanks, 1));
    const std::int32_t texel = static_cast<std::uint8_t>(r.counter);
    // Takes the lift's counter back by the latest tick's VBlanks, against its direction of travel,
    // just as animtex_clock goes back by that tick. With counter 2, a positive step and 4 VBlanks,
    // moved is -2 and the mask below makes it 62.
    const std::int32_t moved = r.step > 0 ? texel - vb : r.step < 0 ? texel + vb : texel;
    offset = static_cast<std::uint64_t>(moved & 63);
  }
  // An offset equal to h is harmless, because the row remainder in animtex_apply makes it 0.
  offset = std::min(offset, s.h);
  // Until the first write has_last is false, so even offset 0 counts as a change.
  if (s.has_last && s.last_offset == offset) return std::nullopt;
  return offset;
}

// The frame a strip shows at clock t when it must be written; none when the entry is skipped or
// unchanged.
std::optional<std::uint64_t> strip_due(const AnimStrip& s, std::uint32_t t) {
  const auto counter = strip_counter(s.kind, t);
  // An empty strip must leave here, since size() - 1 below would wrap. With frames present, a
  // counter past the end holds the last one: counter 12 with 8 frames selects frame 7.
  if (!counter || s.frames.empty()) return std::nullopt;
  // A negative counter, widened with its sign and compared unsigned, selects the last frame.
  const auto wide = static_cast<std::uint64_t>(static_cast<std::int64_t>(*counter));
  const std::uint64_t frame = std::min<std::uint64_t>(wide, s.frames.size() - 1);
  if (s.applied && s.last_frame == frame) return std::nullopt;
  // The upload takes w * h halfwords, so a shorter frame is passed over and the earlier picture
  // stays.
  if (s.frames[frame].size() < s.w * s.h) return std::nullopt;
  return frame;
}

}  // namespace

bool animtex_due(const AnimTexTables& tables, std::uint32_t t,
                 const std::optional<AnimLive>& live) {
  return std::ranges::any_of(
             tables.scrolls,
             [&](const AnimScroll& s) { return scroll_due(s, t, live).has_value(); }) ||
         std::ranges::any_of(tables.strips,
                             [&](const AnimStrip& s) { return strip_due(s, t).has_value(); });
}

void animtex_apply(AnimTexTables& tables, std::uint32_t t, const std::optional<AnimLive>& live,
                   VramTextures& textures, ImageStore& images, FxPageMap* fx_pages) {
  const auto write = [&](std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h,
                         std::span<const std::uint16_t> data) {
    const auto x32 = static_cast<std::uint32_t>(x), y32 = static_cast<std::uint32_t>(y);
    const auto w32 = static_cast<std::uint32_t>(w), h32 = static_cast<std::uint32_t>(h);
    // The VRAM copy has to receive the data first, because the effects' pages are refreshed from
    // textures.vram.
    vramtex_update_pages(textures, images, x32, y32, w32, h32, data);
    if (fx_pages != nullptr)
      psxfx_refresh_pages(*fx_pages, textures.vram, images, x32, y32, w32, h32);
  };

  // One buffer serves all scrolls. A rectangle is gathered in full before it is written.
  std::vector<std::uint16_t> rows;
  for (AnimScroll& s : tables.scrolls) {
    const auto offset = scroll_due(s, t, live);
    if (!offset) continue;
    // Output row k is source row (offset + k) mod h.
    rows.assign(s.w * s.h, 0);
    for (std::uint64_t k = 0; k < s.h; ++k) {
      // With offset 62 and h = 64, output rows 0, 1 and 2 come from source rows 62, 63 and 0.
      const std::uint64_t row = (*offset + k) % s.h;
      for (std::uint64_t j = 0; j < s.w; ++j) {
        // The remainders keep a rectangle that crosses the edge of VRAM inside the copy.
        const std::uint64_t vx = (s.src_x + j) % VRAM_W, vy = (s.src_y + row) % VRAM_H;
        rows[k * s.w + j] = textures.vram[vy * VRAM_W + vx];
      }
    }
    write(s.dst_x, s.dst_y, s.w, s.h, rows);
    s.has_last = true;
    s.last_offset = *offset;
  }
  // Strips are written after scrolls, so where two rectangles overlap the strip's data stays.
  for (AnimStrip& s : tables.strips) {
    const auto frame = strip_due(s, t);
    if (!frame) continue;
    write(s.x, s.y, s.w, s.h, s.frames[*frame]);
    s.applied = true;
    s.last_frame = *frame;
  }
}

AnimTexSwitches animtex_switches() {
  return {env_text("GWR_ANIM_DUMP"), env_text("GWR_NO_SCROLL").has_value(),
          env_text("GWR_ANIM_DEBUG").has_value()};
}

std::expected<AnimTexTables, std::string> animtex_tables_read(const disc::DiscImage& disc,
                                                              std::uint8_t course_id,
                                                              const AnimTexSwitches& switches,
                                                              std::vector<std::string>& lines) {
  const auto course = scene_course_pack_read(disc, course_id);
  if (!course) return std::unexpected(course.error());
  // The dump is a side product: if writing it fails, a warning line is added and loading goes on.
  if (switches.dump) {
    const auto written =
        base::write_file_atomic(*switches.dump, animtex_dump_text(course->pack), "json.tmp");
    if (!written)
      lines.push_back(fmt::format("\tWARNING: texture animation dump {}: {}", *switches.dump,
                                  base::io_error_text(written.error())));
  }
  AnimTexTables tables;
  // Switching scrolls off leaves that list empty; strips are built either way.
  if (!switches.no_scroll) tables.scrolls = animtex_scrolls(course_id, course->pack.slots);
  tables.strips = animtex_strips(course->exe, course->pack, switches.debug ? &lines : nullptr);
  return tables;
}

void animtex_setup(engine::World& world) {
  const auto disc = disc::disc_open_default();
  if (!disc) base::fatal(fmt::format("open the disc: {}", disc::debug(disc.error())));
  const AnimTexSwitches switches = animtex_switches();
  std::vector<std::string> lines;
  auto tables = animtex_tables_read(*disc, courses_current_row().id, switches, lines);
  for (const std::string& line : lines) fmt::print(stderr, "{}\n", line);
  if (!tables) base::fatal(tables.error());
  // Replaces the empty tables from the boot list. The new entries have no written state yet, so
  // the first update treats them as changed.
  world.insert_resource(std::move(*tables));
}

std::optional<std::uint32_t> animtex_clock(engine::World& world) {
  const CaptureRun* run = world.get_resource<CaptureRun>();
  const CaptureFrames* capture = world.get_resource<CaptureFrames>();
  if (run != nullptr && capture != nullptr) {
    if (const auto vb = capture_read_u32(*capture, static_cast<std::uint64_t>(run->shown_vb), CAPTURE_VBLANK_WORD)) {
      const auto step = capture_read_u32(*capture, static_cast<std::uint64_t>(run->shown_vb), CAPTURE_TICK_VBLANKS);
      // The step is held to 1 to 4, and 2 stands in when it cannot be read. A VBlank word of 100
      // gives 97 for a step of 3, 99 for a step of 0 and 98 for none.
      const std::uint32_t d = step ? std::clamp<std::uint32_t>(*step, 1, 4) : 2;
      return *vb - d;
    }
  }
  const RaceRes* race = world.get_resource<RaceRes>();
  if (race == nullptr) return std::nullopt;
  if (const auto* live = std::get_if<std::unique_ptr<LiveRace>>(&race->source)) {
    if (!*live) return std::nullopt;
    const sim::RaceContext& r = (*live)->session.race;
    // The count is unsigned and may wrap at the very start; the masks in the counters accept that,
    // and kind 11 reads it as negative.
    return r.frame_counter - std::max<std::uint32_t>(r.vblanks, 1);
  }
  // Two VBlanks per tick: tick 1 gives 0 and tick 50 gives 98.
  return static_cast<std::uint32_t>(race->app_tick * 2 - 2);
}

void animtex_update(engine::World& world) {
  const AnimTexTables* tables = world.get_resource<AnimTexTables>();
  if (tables == nullptr || !world.has_resource<VramTextures>()) return;
  const auto clock = animtex_clock(world);
  if (!clock) return;
  // A positive offset shows an earlier moment, a negative one a later moment. The text is read
  // again on each update.
  const std::uint32_t t =
      *clock - static_cast<std::uint32_t>(animtex_offset(env_text("GWR_ANIM_OFFSET")));
  std::optional<AnimLive> live;
  if (const RaceRes* race = world.get_resource<RaceRes>()) {
    if (const auto* l = std::get_if<std::unique_ptr<LiveRace>>(&race->source); l && *l)
      live = AnimLive{(*l)->session.race.objects.lifts, (*l)->session.race.vblanks};
  }
  // Only a frame that rewrites something touches the textures, so unchanged frames upload nothing.
  if (!animtex_due(*tables, t, live)) return;
  FxPages* fx = world.get_resource_mut<FxPages>();
  animtex_apply(world.resource_mut<AnimTexTables>(), t, live, world.resource_mut<VramTextures>(),
                world.resource_mut<ImageStore>(), fx != nullptr ? &fx->pages : nullptr);
}

void animtex_plugin(engine::App& app) {
  // Emptying the tables at boot keeps entries of the previous course from being applied before
  // setup has filled in the new ones.
  boot_register(app, [](engine::World& world) { world.insert_resource(AnimTexTables{}); });
  app.add_system(BOOT_SCHEDULE, "animtex_setup", animtex_setup);
  app.add_system(engine::schedules::UPDATE, "animtex_update", animtex_update);
}

}  // namespace gw::game
