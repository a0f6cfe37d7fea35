// game/karts/effects_sprites.cpp: the game's sprite choices for particles, emitters, items,
// projectiles, glints, markers, the chicken and the karts' own effects.
#include "karts/effects_sprites.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "karts/fxbytes.hpp"
#include "sim/fixed.hpp"
#include "sim/items/items.hpp"
#include "sim/session.hpp"

namespace gw::game {

namespace {

using namespace fxbytes;
using Rgb = std::array<std::uint8_t, 3>;
constexpr Rgb GREY{128, 128, 128};

// A particle slot of the pool (68 bytes): position words at 0, 4, 8; i16 life, half width and
// half height at 36, 38, 40; flags and angle at 42, 44; sprite kind at 52, frame at 56, colour
// at 57.
constexpr std::size_t P_HW = 38;
constexpr std::size_t P_HH = 40;
constexpr std::size_t P_FLAGS = 42;
constexpr std::size_t P_ANGLE = 44;
constexpr std::size_t P_SPRITE = 52;
constexpr std::size_t P_FRAME = 56;
constexpr std::size_t P_RGB = 57;

// Where the game keeps what the memory sprites read.
constexpr std::uint32_t EMITTERS_ADDR = 0x800E2370;
constexpr std::uint32_t SMALL_RADIUS_ADDR = 0x800B0CA6;
constexpr std::uint32_t RACE_MODE_ADDR = 0x800B0B9A;
constexpr std::uint32_t ITEM_COUNT_OVERRIDE_ADDR = 0x800D1C94;
// Upper bound on the item records walked, since the count itself is read from the memory image.
constexpr std::size_t ITEM_CAP = 64;

// Keeps the low 16 bits and reads them as signed, so a large product wraps instead of saturating:
// 36000 becomes -29536.
std::int16_t low16(std::int64_t v) { return static_cast<std::int16_t>(v); }

// An index past the table reads as 0, so a short or empty sine table only removes the sway.
std::int32_t sine_at(const FxTables& t, std::size_t i) { return i < t.sine.size() ? t.sine[i] : 0; }

// A sprite with the texture of slot `slot` and the game's defaults for the rest: opaque mode 3,
// facing the camera, grey.
Billboard textured(const FxTables& t, std::size_t slot, std::int32_t clut, bool additive = false) {
  Billboard b;
  // `additive` only affects the texture words worked out here. A caller that passes true must also
  // set `abr` and `semi` on the result, as the glints, the kart glow and kart state 16 do.
  const FxTexWords w = fx_slot_words(t.tex_slots, slot, clut, additive);
  b.tpage = w.tpage;
  b.clut = w.clut;
  b.rgb = GREY;
  b.abr = 3;
  return b;
}

void set_rect(Billboard& b, std::int32_t hw, std::int32_t hh, std::int32_t uw, std::int32_t vh,
              std::uint8_t u, std::uint8_t v) {
  b.hw = hw;
  b.hh = hh;
  b.uw = uw;
  b.vh = vh;
  b.u = u;
  b.v = v;
}

// Game records keep x and z in world units but y already x 32.
I32x3 stored_pos(Bytes rec) {
  // The result has all three axes at world units x 32, the scale `Billboard::pos` and the camera
  // share.
  return {sim::wrap_mul(i32_at(rec, 0), 32), i32_at(rec, 4), sim::wrap_mul(i32_at(rec, 8), 32)};
}

// The frame of a view-dependent sprite seen from a camera of `yaw`; frames are 293 angle steps
// apart.
std::uint32_t view_frame(std::int64_t facing, std::int32_t yaw) {
  // Adding 146, about half a step, picks the nearest frame, and the mask wraps negative
  // differences. A difference of 100 gives 246 / 293 = 0, 150 gives 296 / 293 = 1, and -150 gives
  // 4092 / 293 = 13. The result therefore lies in 0 to 13.
  return static_cast<std::uint32_t>((facing - yaw + 146) & 0xFFF) / 293;
}

// `p` is in world units while the camera is x 32, hence the shift. The difference is taken in 64
// bits so that far-apart coordinates cannot overflow, and a distance of exactly 20000 still counts
// as near.
bool near(std::int32_t p, std::int32_t cam) {
  return std::llabs(std::int64_t{p} - (cam >> 5)) <= 20000;
}

// Two crossed tinted glints at a point (world units).
void glint_pair(const FxTables& t, const sim::Point3& p, std::int32_t angle, Rgb first, Rgb second,
                std::vector<Billboard>& out) {
  Billboard b = textured(t, 21, 0, true);
  b.pos = {sim::wrap_mul(p[0], 32), sim::wrap_mul(p[1], 32), sim::wrap_mul(p[2], 32)};
  set_rect(b, 256, 256, 63, 63, 0, 0);
  b.abr = 1;
  b.semi = true;
  b.angle = angle;
  b.rgb = first;
  out.push_back(b);
  // The second glint is the same sprite turned by 512 of 4096 steps, an eighth of a turn. The mask
  // keeps it in range: 4000 + 512 becomes 416.
  b.angle = (angle + 512) & 0xFFF;
  b.rgb = second;
  out.push_back(b);
}

bool point_near(const sim::Point3& p, const CameraPose& cam) {
  return near(p[0], cam.pos[0]) && near(p[2], cam.pos[2]) && near(p[1], cam.pos[1]);
}

// Appends one sprite per emitter in range, in four interleaved passes that each share one angle
// word: emitter `i` turns with word `i % 4`. With 6 emitters the order of appending is 0, 4, 1, 5,
// 2, 3.
void emitter_sprites(const FxTables& t, const sim::PsMem& ram, const CameraPose& cam,
                     const auto& in_range, FxScene& scene) {
  const auto count = sim::mem_u8(ram, sim::items::CHARGE_COUNT_ADDR);
  if (!count) return;
  for (std::uint32_t pass = 0; pass < 4; ++pass) {
    const auto offset = sim::mem_u16(ram, sim::items::ANGLES_ADDR + 2 * pass);
    for (std::uint32_t i = pass; i < *count; i += 4) {
      const auto rec = sim::mem_slice(ram, EMITTERS_ADDR + 32 * i, 32);
      if (!rec || !in_range(*rec)) continue;
      const std::uint8_t kind = (*rec)[31];
      // A kind outside the table leaves these eight bytes at zero, which gives the sprite half
      // sizes of 0.
      std::array<std::uint8_t, 8> e{};
      if (kind < 8 && kind < t.emitter_kinds.size()) {
        std::copy_n(t.emitter_kinds[kind].begin(), 8, e.begin());
      }
      // Divisors 0 and 1 both divide by one, which also rules out a division by zero.
      const std::int32_t divisor = e[6] < 2 ? 1 : e[6];
      const std::int32_t size = i16_at(*rec, 22);
      Billboard b = textured(t, e[4], e[5]);
      b.pos = stored_pos(*rec);
      // The record's size scales the kind's texel extent: 32 texels at size 100 with divisor 4
      // give a half width of 800. The texture extent is stored as one less than the texel count,
      // so 32 becomes 31.
      set_rect(b, e[2] * size / divisor, e[3] * size / divisor, e[2] - 1, e[3] - 1, e[0], e[1]);
      // An angle word that cannot be read turns the sprite by nothing beyond the camera's roll.
      b.angle = (cam.roll + (offset ? *offset : 0)) & 0xFFF;
      scene.sprites.push_back(b);
    }
  }
}

void item_sprites(const FxTables& t, const sim::PsMem& ram, const CameraPose& cam,
                  const auto& in_range, FxScene& scene) {
  const auto box = sim::mem_u8(ram, sim::items::BOX_COUNT_ADDR);
  if (!box || *box == 0) return;
  std::size_t m = *box;
  // The game can point the count elsewhere; a pointer outside its RAM is not followed.
  if (const auto q = sim::mem_u32(ram, ITEM_COUNT_OVERRIDE_ADDR);
      q && *q >= 0x80000000u && *q <= 0x801FFFFFu) {
    // The override replaces the box count only when it reads as non-zero, so a pointer to a zero
    // byte leaves the box count in force.
    if (const auto n = sim::mem_u8(ram, *q); n && *n != 0) m = *n;
  }
  m = std::min(m, ITEM_CAP);
  for (std::uint32_t i = 0; i < m; ++i) {
    const auto rec = sim::mem_slice(ram, sim::items::RECORDS_ADDR + 32 * i, 32);
    if (!rec || !in_range(*rec)) continue;
    Billboard b = textured(t, 21, 11);
    b.pos = stored_pos(*rec);
    // The half extent is twice the record's size field: 100 gives 200.
    const std::int32_t half = 2 * std::int32_t{i16_at(*rec, 22)};
    set_rect(b, half, half, 55, 55, 192, 128);
    b.angle = cam.roll & 0xFFF;
    scene.sprites.push_back(b);
  }
}

// Appends a sprite for each active item slot, choosing its look from the slot's flags. Unlike
// emitters and items, projectiles are not tested for distance.
void projectile_sprites(const FxTables& t, const sim::PsMem& ram, const CameraPose& cam,
                        std::int32_t counter, FxScene& scene) {
  for (std::uint32_t k = 0; k < sim::items::ITEM_SLOT_COUNT; ++k) {
    const auto rec = sim::mem_slice(ram, sim::items::SLOTS_ADDR + 72 * k, 72);
    if (!rec || (*rec)[46] == 0) continue;
    const std::uint16_t flags = u16_at(*rec, 52);
    const std::int32_t spin = u16_at(*rec, 58);
    // The sine index moves 256 entries per count and repeats every 16 counts, and neighbouring
    // slots are 512 entries apart so they do not sway in step. Counter 3 and slot 1 give 768 + 512
    // = 1280.
    const auto w =
        static_cast<std::size_t>(((counter & 0xFF) * 256 + 512 * std::int32_t(k)) & 0xF00);
    const std::int32_t sway = (cam.roll + sine_at(t, w) / 128) & 0xFFF;
    Billboard b;
    // The first matching flag decides, so the order of these tests matters for a slot with several
    // flags set. A slot with none of them takes the last branch.
    if (flags & sim::items::ITEM_HOPS) {
      b = textured(t, 20, 9);
      set_rect(b, 144, 192, 39, 61, 64, 130);
      b.angle = sway;
      b.anchor = 4;
    } else if (flags & sim::items::ITEM_LOBBED) {
      b = textured(t, 21, 5);
      set_rect(b, 192, 192, 41, 41, 64, 86);
      b.angle = spin;
    } else if (flags & sim::items::ITEM_CHIRP) {
      // Turns the slot's direction pair into game angle steps, where pi is 2048: a pair of (1, 0)
      // gives 1024. Negative results are fine because `view_frame` wraps them.
      const double phi = std::round(
          std::atan2(static_cast<double>(i16_at(*rec, 12)), static_cast<double>(i16_at(*rec, 20))) *
          2048.0 / std::numbers::pi);
      const std::uint32_t frame = view_frame(sim::saturating_cast<std::int32_t>(phi), cam.yaw);
      // `view_frame` can return up to 13, so a shorter frame table drops the sprite rather than
      // reading past its end.
      if (frame >= t.chicken_frames.size()) continue;
      const auto& f = t.chicken_frames[frame];
      b = textured(t, 20, 7);
      set_rect(b, 192, 192, f[2], 31, static_cast<std::uint8_t>(f[0]),
               static_cast<std::uint8_t>(f[1]));
      b.angle = sway;
    } else {
      b = textured(t, 21, 15);
      set_rect(b, 100, 280, 19, 55, 192, 192);
      b.angle = spin;
    }
    // Slot positions are used as stored on all three axes, unlike the records that go through
    // `stored_pos`.
    b.pos = {i32_at(*rec, 0), i32_at(*rec, 4), i32_at(*rec, 8)};
    scene.sprites.push_back(b);
  }
}

void glint_sprites(const FxTables& t, const FxSessionView& s, const CameraPose& cam,
                   std::int32_t angle, FxScene& scene) {
  // Glints need every one of these conditions. A first index of 0 means no range at all, so point
  // 0 is never drawn.
  if (s.pickup_display == 0 || (s.first_kart_flags & 0x40) == 0 || !s.pickup_points ||
      s.pickup_first == 0 || s.pickup_count == 0) {
    return;
  }
  const auto& points = *s.pickup_points;
  for (std::size_t i = s.pickup_first; i < std::size_t{s.pickup_first} + s.pickup_count; ++i) {
    // The range may run past the list, so it is cut at the end: first 3 and count 4 on a list of 5
    // points visit only points 3 and 4.
    if (i >= points.size()) break;
    if (point_near(points[i], cam)) {
      glint_pair(t, points[i], angle, {128, 0, 0}, {0, 128, 0}, scene.sprites);
    }
  }
}

void marker_sprites(const FxTables& t, const FxSessionView& s, const CameraPose& cam,
                    std::int32_t angle, FxScene& scene) {
  const auto draw = [&](const sim::Point3& p) {
    if (point_near(p, cam)) glint_pair(t, p, angle, {0, 0, 128}, {128, 128, 0}, scene.sprites);
  };
  // The list is used only when its size is a non-zero multiple of four; otherwise it is ignored
  // whole. A list of 8 points draws 0, 2, 4 and 6.
  if (s.markers && s.markers->size() >= 4 && s.markers->size() % 4 == 0) {
    for (std::size_t i = 0; i < s.markers->size(); i += 2) draw((*s.markers)[i]);
  }
  if (s.markers2) {
    for (const auto& p : *s.markers2) draw(p);
  }
}

void chicken_sprite(const FxTables& t, const FxSessionView& s, const CameraPose& cam,
                    FxScene& scene) {
  // Mode 20 shows the chicken unconditionally, while mode 10 shows it only with flag bit 0x40.
  if (s.game_mode != 20 && !(s.game_mode == 10 && (s.mode_flags & 0x40) != 0)) return;
  // The chicken's position is x 32, so it is brought to world units for `near`. Its height is not
  // tested, unlike that of glints and markers.
  if (!near(s.chicken_pos[0] >> 5, cam.pos[0]) || !near(s.chicken_pos[2] >> 5, cam.pos[2])) return;
  const std::uint32_t frame = view_frame(s.chicken_heading, cam.yaw);
  if (frame >= t.chicken_frames.size()) return;
  const auto& f = t.chicken_frames[frame];
  Billboard b = textured(t, 20, 7);
  b.pos = s.chicken_pos;
  set_rect(b, 192, 192, f[2], 31, static_cast<std::uint8_t>(f[0]), static_cast<std::uint8_t>(f[1]));
  b.angle = cam.roll & 0xFFF;
  scene.sprites.push_back(b);
}

// A kart's effect sprite for its effect state, or nothing for a state without one.
std::optional<Billboard> kart_state_sprite(const FxTables& t, Bytes rec, const CameraPose& cam,
                                           std::int32_t sway) {
  const I32x3 p{i32_at(rec, 0), i32_at(rec, 4), i32_at(rec, 8)};
  // The same word is used in two forms: `v` is the whole 32 bits and `g` its low half with sign.
  // For 65538, `v` stays 65538 but `g` is 2, so each state below must keep the form it uses.
  const std::int32_t v = i32_at(rec, kart::TARGET);
  const std::int64_t g = static_cast<std::int16_t>(v);
  Billboard b;
  switch (rec[kart::KIND]) {
    case 4:
      b = textured(t, 21, 11);
      b.pos = p;
      set_rect(b, low16(6 * std::int64_t{v}), low16(6 * std::int64_t{v}), 23, 23, 160, 16);
      b.angle = cam.roll;
      break;
    case 15: {
      // This one field gives three values: its first byte is the grey brightness, its 16-bit form
      // the half width, and its 32-bit form times 5 / 4 the half height. A value of 100 gives
      // brightness 100, half width 100 and half height 125.
      const std::uint8_t c = rec[kart::TARGET_FACE];
      b = textured(t, 20, 10);
      b.pos = {i32_at(rec, kart::TARGET), i32_at(rec, kart::TARGET + 4),
               i32_at(rec, kart::TARGET + 8)};
      set_rect(b, i16_at(rec, kart::TARGET_FACE),
               sim::wrap_mul(static_cast<std::int32_t>(u32_at(rec, kart::TARGET_FACE)), 5) / 4, 31,
               39, 128, 128);
      b.angle = u16_at(rec, kart::LEVEL) & 0xFFF;
      b.rgb = {c, c, c};
      break;
    }
    case 16:
      b = textured(t, 21, 4, true);
      b.pos = {i32_at(rec, kart::BASE_B), i32_at(rec, kart::BASE_B + 8),
               i32_at(rec, kart::BASE_B + 16)};
      set_rect(b, i16_at(rec, kart::TARGET + 4), i16_at(rec, kart::TARGET + 4), 31, 31, 0, 64);
      b.rgb = {0, 96, 192};
      b.abr = 1;
      b.semi = true;
      b.bias = -96;
      // Returns early to keep its own bias and the default anchor, which the shared lines after
      // the switch would overwrite.
      return b;
    case 19:
      b = textured(t, 20, 10);
      b.pos = p;
      set_rect(b, low16(4 * g), low16(4 * g), 31, 39, 160, 128);
      b.angle = sway;
      break;
    case 20:
      b = textured(t, 15, 7);
      b.pos = p;
      // The two sides scale separately: a value of 80 gives a half width of 80 x 27 / 8 = 270 and
      // a half height of 560.
      set_rect(b, sim::wrap_mul(v, 27) / 8, low16(7 * g), 26, 55, 192, 64);
      b.angle = sway;
      break;
    case 23:
      b = textured(t, 21, 11);
      b.pos = p;
      set_rect(b, static_cast<std::uint16_t>(8 * g), low16(11 * std::int64_t{v}), 31, 43, 32, 192);
      b.angle = sway;
      break;
    default:
      return std::nullopt;
  }
  // Shared by every state that left the switch with `break`.
  b.anchor = 4;
  b.bias = -32;
  return b;
}

}  // namespace

FxSessionView fx_session_view(const sim::SimSession& session) {
  FxSessionView v;
  // Without karts the flags stay 0, which keeps the glints off.
  if (!session.karts.empty()) v.first_kart_flags = session.player().bytes[1036];
  const sim::Chicken& c = session.race.chicken_actor;
  v.chicken_pos = {c.x, c.y, c.z};
  v.chicken_heading = static_cast<std::uint16_t>(c.heading);
  v.game_mode = session.race.race_kind;
  v.mode_flags = session.race.course_flags;  // bit 0x40 brings the chicken into mode 10
  // Only a view of the face table is stored, which is why the result must not outlive the session.
  v.faces = session.world.terrain.faces;
  v.face_base = session.world.model_base;
  return v;
}

std::optional<GroundNormal> fx_face_normal(const FxSessionView& session, std::uint32_t face) {
  if (face == 0) return std::nullopt;
  // Each record is 16 bytes: an address 32 bytes past the base gives index 2. An address below the
  // base wraps to a very large index, which the range check turns away.
  const std::uint32_t index = (face - session.face_base) / 16;
  if (index >= session.faces.size()) return std::nullopt;
  const assets::TerFace& f = session.faces[index];
  return GroundNormal{f.attr0, f.attr1, static_cast<std::int16_t>(f.attr2)};
}

std::optional<Billboard> effects_particle_sprite(const FxTables& tables, Bytes slot) {
  if (slot.size() < FX_PARTICLE_SLOT_SIZE) return std::nullopt;
  const std::uint8_t kind = slot[P_SPRITE];
  // Kind 0 means no sprite, and a kind may also lie past the table or have an empty entry.
  if (kind == 0 || kind >= tables.sprite_recs.size() || !tables.sprite_recs[kind]) {
    return std::nullopt;
  }
  const SpriteRec& rec = *tables.sprite_recs[kind];
  const std::uint8_t frame = slot[P_FRAME];
  if (rec.uvs.empty()) return std::nullopt;
  // A frame number past the record's list falls back to the first frame instead of hiding the
  // particle.
  const std::uint16_t word = frame < rec.uvs.size() ? rec.uvs[frame] : rec.uvs[0];
  if (rec.slot > 31 || rec.slot >= tables.tex_slots.size()) return std::nullopt;
  const TexSlot& tex = tables.tex_slots[rec.slot];
  if (tex.state == 2) return std::nullopt;
  const std::uint16_t flags = u16_at(slot, P_FLAGS);
  Billboard b;
  // The particle's own blend bits (0x60) replace those of the texture slot. With flags 0x20 and a
  // slot word of 0x5A, the slot contributes 0x1A and the result is 0x3A. Without the low state bit
  // only the blend bits remain.
  b.tpage = static_cast<std::uint16_t>((flags & 0x60) | ((tex.state & 1) ? tex.tpage & 0xFF9F : 0));
  std::uint16_t clut = tex.clut;
  if ((tex.one & 1) == 0 || tex.depth == 0) {
    const std::uint16_t first = rec.uvs[0];
    // Moves to the palette of the 64-texel cell holding the first frame: u 130 and v 70 give 2 + 4
    // x 1 = 6 added. The first frame is used whatever frame is shown, so the palette offset does
    // not change during an animation.
    clut = static_cast<std::uint16_t>(clut + ((first & 0xFF) >> 6) + 4 * ((first >> 8) >> 6));
  }
  b.clut = clut;
  b.pos = {i32_at(slot, 0), i32_at(slot, 4), i32_at(slot, 8)};
  b.hw = i16_at(slot, P_HW);
  b.hh = i16_at(slot, P_HH);
  b.angle = u16_at(slot, P_ANGLE);
  b.uw = rec.width;
  b.vh = rec.height;
  b.u = static_cast<std::uint8_t>(word);
  b.v = static_cast<std::uint8_t>(word >> 8);
  b.rgb = {slot[P_RGB], slot[P_RGB + 1], slot[P_RGB + 2]};
  b.abr = static_cast<std::uint8_t>((flags >> 5) & 3);
  b.flat = (flags & 0x10) != 0;
  // Blend value 3 in these two bits marks an opaque sprite; 0, 1 and 2 are semi-transparent.
  b.semi = (flags & 0x60) != 0x60;
  return b;
}

void effects_ram_sprites(const FxTables& tables, const sim::PsMem& ram, const CameraPose& cam,
                         std::int32_t counter, std::optional<bool> reduced, FxScene& scene) {
  bool small = false;
  if (reduced) {
    small = *reduced;
  } else {
    const auto a = sim::mem_u8(ram, SMALL_RADIUS_ADDR);
    const auto b = sim::mem_u8(ram, RACE_MODE_ADDR);
    // Used when the caller does not say. Either byte can ask for the small radius, and a byte that
    // cannot be read asks for nothing.
    small = (a && *a != 0) || (b && *b == 3);
  }
  const std::int64_t c = small ? 10000 : 20000;
  // Compares x and z in world units and ignores height. The emitters and items share this test.
  const auto in_range = [&cam, c](Bytes rec) {
    return std::llabs(std::int64_t{i32_at(rec, 0)} - (cam.pos[0] >> 5)) <= c &&
           std::llabs(std::int64_t{i32_at(rec, 8)} - (cam.pos[2] >> 5)) <= c;
  };
  emitter_sprites(tables, ram, cam, in_range, scene);
  item_sprites(tables, ram, cam, in_range, scene);
  projectile_sprites(tables, ram, cam, counter, scene);
}

bool effects_kart_sprites(const FxTables& tables, Bytes record, const CameraPose& cam,
                          std::int32_t counter, bool faithful, const FxSessionView* session,
                          FxScene& scene) {
  // A record shorter than a full kart is skipped whole, so the fixed offsets below stay inside it.
  if (record.size() < sim::RECORD_SIZE) return false;
  const I32x3 p{i32_at(record, 0), i32_at(record, 4), i32_at(record, 8)};
  const std::int64_t size = u16_at(record, kart::SIZE);
  // The sine index repeats every 64 counts, and karts are 256 entries apart so that they sway out
  // of step. Counter 10 and kart 2 give 640 + 512 = 1152.
  const auto i =
      static_cast<std::size_t>(((counter & 0xFF) * 64 + record[kart::INDEX] * 256) & 0xFC0);
  const std::int32_t sway = (cam.roll + sine_at(tables, i) / 64) & 0xFFF;
  if (record[kart::GLOW] != 0) {
    const std::int32_t spin = (counter & 0x3F) * 64;
    Billboard b = textured(tables, 21, 14, true);
    b.pos = p;
    // The glow shrinks linearly as the kart's size field grows: 0 gives 384, 1024 gives 288 and
    // 4096 gives 0. The inner glow does the same from 240.
    const auto outer = static_cast<std::int32_t>((0x180000 - 384 * size) / 4096);
    set_rect(b, outer, outer, 31, 31, 160, 192);
    b.abr = 1;
    b.semi = true;
    b.angle = spin;
    b.rgb = {0, 32, 255};
    scene.sprites.push_back(b);
    const auto inner = static_cast<std::int32_t>((0xF0000 - 240 * size) / 4096);
    b.hw = b.hh = inner;
    // The inner glow reuses the outer sprite but turns the other way, with a bias of its own.
    b.angle = 4095 - spin;
    b.bias = -1;
    b.rgb = {0, 192, 255};
    scene.sprites.push_back(b);
  }
  if (auto b = kart_state_sprite(tables, record, cam, sway)) scene.sprites.push_back(*b);
  kartfx_polys(tables.kartfx, record, cam.pos, scene.kart_polys);
  // Stays empty when there is no session, so captured memory passes no face normals to the decals.
  NormalLookup lookup;
  if (session) {
    lookup = [session](std::uint32_t face) { return fx_face_normal(*session, face); };
  }
  kartfx_decals(tables, record, lookup, scene.decals);
  // Polygons and decals have already been appended for every kart; only the far sprites depend on
  // the setting and on a level above 15.
  if (!faithful || kartfx_far_level(record, cam.pos) <= 15) return false;
  kartfx_far_sprites(tables, tables.kartfx, record, static_cast<std::uint16_t>(cam.yaw),
                     scene.sprites);
  return true;
}

std::uint8_t effects_view_sprites(const FxViewContext& ctx, const CameraPose& cam,
                                  const sim::PsMem& ram, FxScene& scene) {
  if (ctx.tables == nullptr) return 0;
  const FxTables& t = *ctx.tables;
  effects_ram_sprites(t, ram, cam, ctx.counter, ctx.reduced, scene);
  if (ctx.session) {
    // The shared angle of glints and markers falls by 32 steps per count, a full turn in 128. With
    // roll 0 and counter 10 it is -320, which wraps to 3776.
    const std::int32_t angle = sim::wrap_sub(cam.roll, sim::wrap_mul(32, ctx.counter)) & 0xFFF;
    glint_sprites(t, *ctx.session, cam, angle, scene);
    marker_sprites(t, *ctx.session, cam, angle, scene);
    chicken_sprite(t, *ctx.session, cam, scene);
  }
  std::uint8_t mask = 0;
  if (ctx.frame) {
    for (const FrameKart& kart : ctx.frame->karts) {
      if (effects_kart_sprites(t, kart.record, cam, ctx.counter, ctx.faithful, ctx.session,
                               scene)) {
        // Only three bits of the index are used, so karts 1 and 9 would share a bit.
        mask = static_cast<std::uint8_t>(mask | (1u << (kart.index & 7)));
      }
    }
  }
  return mask;
}

}  // namespace gw::game
