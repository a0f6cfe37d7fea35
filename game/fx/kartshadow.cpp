// game/fx/kartshadow.cpp: shadow records, their projection and the kart shadows.
#include "fx/kartshadow.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <glm/geometric.hpp>

#include "assets/lib.hpp"
#include "base/text.hpp"
#include "engine/app/time.hpp"
#include "engine/ecs/world.hpp"
#include "fx/fxbytes.hpp"
#include "fx/fxprims.hpp"
#include "services/envswitch.hpp"
#include "services/pose.hpp"
#include "services/racestate.hpp"
#include "sim/fixed.hpp"
#include "sim/kart.hpp"

namespace gw::game {
namespace {

using sim::asr;
using sim::div_pow2;
using sim::shl;
using sim::wrap_add;
using sim::wrap_mul;
using sim::wrap_sub;

constexpr std::size_t SINE_ENTRIES = 5120;
// Up to this depth a shadow keeps its full intensity. The span to FADE_END is 2048, which the
// shift by 11 in kartshadow_project divides out, so these two values and that shift must change
// together.
constexpr std::int32_t FADE_START = 4096;
constexpr std::int32_t FADE_END = 6144;

}  // namespace

std::string debug(const ShadowRec& r) {
  std::string offs = "[";
  for (std::size_t k = 0; k < r.offs.size(); ++k)
    offs += fmt::format("{}{}", k == 0 ? "" : ", ", r.offs[k]);
  offs += "]";
  return fmt::format(
      "ShadowRec {{ origin: {}, offs: {}, uv0: {}, size: {}, slot: {}, scale: {}, count: {}, "
      "intensity: {}, tpage_add: {} }}",
      r.origin, offs, r.uv0, r.size, r.slot, r.scale, r.count, r.intensity, r.tpage_add);
}

// Scale stays 0 here, which the drawing code takes as no shadow, so a caller must set it along
// with the origin and corners.
ShadowRec shadow_rec_of_cell(std::array<std::uint8_t, 2> uv0) {
  ShadowRec rec;
  rec.uv0 = uv0;
  rec.size = {32, 32};
  rec.tpage_add = 64;
  rec.slot = SHADOW_SLOT;
  rec.count = 1;
  rec.intensity = 128;
  return rec;
}

std::array<std::int32_t, 12> decal_scale_offsets(
    const std::array<std::array<std::int16_t, 3>, 4>& offs, std::uint8_t scale) {
  std::array<std::int32_t, 12> out{};
  for (std::size_t k = 0; k < 4; ++k) {
    // Truncation and a plain shift differ for negative offsets: -3 at scale 64 is -192 / 128,
    // which gives -1 here where a shift would give -2.
    for (std::size_t i = 0; i < 3; ++i) out[3 * k + i] = div_pow2(offs[k][i] * scale, 7);
  }
  return out;
}

std::array<glm::vec3, 4> decal_corners(const std::array<std::int32_t, 12>& scaled,
                                       const std::array<std::int32_t, 3>& origin) {
  std::array<glm::vec3, 4> out{};
  for (std::size_t k = 0; k < 4; ++k) {
    std::array<std::int32_t, 3> p{};
    // The shift by 5 takes world units to record units (32 per world unit), so the offset can be
    // added to the origin before the conversion to engine space.
    for (std::size_t i = 0; i < 3; ++i) p[i] = wrap_add(shl(scaled[3 * k + i], 5), origin[i]);
    out[k] = engine_point(p);
  }
  return out;
}

std::array<glm::vec3, 4> shadow_corners(const ShadowRec& rec) {
  return decal_corners(decal_scale_offsets(rec.offs, rec.scale), rec.origin);
}

std::optional<ShadowRec> kartshadow_rec_from_kart(std::span<const std::uint8_t> record,
                                                  std::span<const std::int16_t> sine) {
  if (record.size() < sim::RECORD_SIZE || sine.size() < SINE_ENTRIES) return std::nullopt;
  // Tested before any angle work; kartshadow_update also meets this for the previous tick's record
  // and then uses the current corners alone.
  if ((record[855] & 0x08) != 0) return std::nullopt;
  // Angles are 12-bit, so cos(X) = entry X + 1024 stays inside the 5120 entries.
  const auto sin4 = [&](std::int32_t a) { return asr(sine[static_cast<std::size_t>(a)], 2); };
  const auto cos4 = [&](std::int32_t a) {
    return asr(sine[static_cast<std::size_t>(a) + 1024], 2);
  };
  const auto mul12 = [](std::int32_t a, std::int32_t b) { return div_pow2(wrap_mul(a, b), 12); };

  const std::int32_t nx = fxbytes::i16_at(record, 720), ny = fxbytes::i16_at(record, 722),
                     nz = fxbytes::i16_at(record, 724);
  // f turns the normal's y-z part onto one axis, t is the length of that part, and g is the tilt
  // left over towards x. The mask brings negative angles into table range: -100 becomes 3996.
  const std::int32_t f = (-assets::psx_atan2(nz, -ny)) & 0xFFF;
  const std::int32_t t = div_pow2(wrap_sub(wrap_mul(cos4(f), -ny), wrap_mul(sin4(f), nz)), 12);
  const std::int32_t g = assets::psx_atan2(nx, t) & 0xFFF;
  const std::int32_t h = fxbytes::i16_at(record, 14) & 0xFFF;

  const std::int32_t cf = cos4(f), sf = sin4(f), cg = cos4(g), sg = sin4(g), ch = cos4(h),
                     sh = sin4(h);
  // Products of two sines at 4096 = 1.0 are brought back to that scale before the next
  // multiplication. On flat ground f and g are 0, so p and q vanish and the axes become (ch, 0,
  // -sh) and (sh, 0, ch), a plain turn by the heading.
  const std::int32_t r = mul12(cg, ch), s = mul12(cg, sh), p = mul12(sg, ch), q = mul12(sg, sh);
  const std::int32_t m1 = div_pow2(wrap_add(wrap_mul(p, cf), wrap_mul(sh, sf)), 12);
  const std::int32_t m2 = div_pow2(wrap_sub(wrap_mul(q, cf), wrap_mul(ch, sf)), 12);
  const std::int32_t m3 = div_pow2(wrap_sub(wrap_mul(p, sf), wrap_mul(sh, cf)), 12);
  const std::int32_t m4 = div_pow2(wrap_add(wrap_mul(q, sf), wrap_mul(cf, ch)), 12);
  const std::array<std::int32_t, 3> axis_a{r, m1, m3};
  const std::array<std::int32_t, 3> axis_b{s, m2, m4};

  const std::array<std::int32_t, 4> e{fxbytes::i16_at(record, 356), fxbytes::i16_at(record, 358),
                                      fxbytes::i16_at(record, 360), fxbytes::i16_at(record, 362)};
  // Corner k spans extents (a, b) along the two axes.
  constexpr std::array<std::array<std::size_t, 2>, 4> CORNER_EXTENTS{
      {{0, 2}, {1, 2}, {1, 3}, {0, 3}}};
  ShadowRec rec = shadow_rec_of_cell({record[364], record[365]});
  for (std::size_t k = 0; k < 4; ++k) {
    for (std::size_t i = 0; i < 3; ++i) {
      // The axes carry 4096 = 1.0, so v is the offset x 4096. The 11 bits kept below hold -1024 to
      // 1023 world units, and a larger offset wraps.
      const std::int32_t v = wrap_add(wrap_mul(e[CORNER_EXTENTS[k][0]], axis_a[i]),
                                      wrap_mul(e[CORNER_EXTENTS[k][1]], axis_b[i]));
      // Divided by 4096, rounded down and kept to 11 signed bits.
      rec.offs[k][i] = static_cast<std::int16_t>(asr(shl(v, 9), 21));
    }
  }
  rec.origin = {fxbytes::i32_at(record, 0), fxbytes::i32_at(record, 796),
                fxbytes::i32_at(record, 8)};
  // A size word of 4096 gives 128, which is 1:1. Words from 0 to 31 give 0 and so no shadow.
  rec.scale = static_cast<std::uint8_t>(div_pow2(fxbytes::i16_at(record, 1090), 5) & 0xFF);
  return rec;
}

std::optional<ShadowQuad> kartshadow_project(const ShadowRec& rec,
                                             const std::array<glm::vec3, 4>& corners,
                                             const std::array<std::int32_t, 3>& view_pos,
                                             const std::array<std::int32_t, 9>& view_rot,
                                             std::int16_t tpage, std::int16_t clut) {
  // Depth along the third row of the view rotation, summed in 64 bits because a coordinate
  // difference times a matrix entry can exceed 32. The shift by 17 removes 12 bits of matrix scale
  // and 5 of record scale, leaving world units.
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < 3; ++i)
    sum += (std::int64_t{rec.origin[i]} - view_pos[i]) * view_rot[6 + i];
  const auto depth = static_cast<std::int32_t>(sum >> 17);
  if (depth > FADE_END) return std::nullopt;
  // At depth 5120 with intensity 128 the fade gives 1024 x 128 >> 11 = 64, half strength. At
  // exactly 6144 it gives 0, and the next test drops the quad.
  const std::uint8_t alpha =
      depth < FADE_START
          ? rec.intensity
          : static_cast<std::uint8_t>(((FADE_END - depth) * std::int32_t{rec.intensity}) >> 11);
  if (alpha == 0 || rec.count == 0 || rec.scale == 0) return std::nullopt;

  const glm::vec3 cam = engine_point(view_pos);
  const auto& [c0, c1, c2, c3] = corners;
  // Corners 0, 1 and 3 define the facing, so the order of the corners matters. An edge-on quad
  // gives 0 and is kept.
  if (glm::dot(cam - c0, glm::cross(c1 - c0, c3 - c0)) > 0.0f) return std::nullopt;

  ShadowQuad out;
  out.depth = depth;
  out.alpha = alpha;
  FxPrim& prim = out.prim;
  // The cross product of the diagonals uses all four corners, so blended corners that are not
  // quite flat still give one normal. A collapsed quad has length 0 and an infinite inverse, and
  // gets a zero normal instead of NaNs.
  glm::vec3 n = glm::cross(c2 - c0, c3 - c1);
  const float inv = 1.0f / glm::length(n);
  n = std::isfinite(inv) && inv > 0.0f ? n * inv : glm::vec3(0.0f);
  // Engine y points up, so the normal is made to point up whatever the winding.
  if (n.y < 0.0f) n = -n;
  prim.ground_normal = n;
  prim.centre = (c0 + c1 + c2 + c3) * 0.25f;
  // Distance from the centre to the farthest corner; the ground tolerance and radius grow with the
  // shadow's size.
  float reach = 0.0f;
  for (const glm::vec3& c : corners) reach = std::max(reach, glm::length(c - prim.centre));
  prim.ground_eps = 0.1f * reach;
  prim.ground_radius = 2.0f * reach;
  prim.depth_pull = 0.0f;

  const std::uint8_t ul = rec.uv0[0], vt = rec.uv0[1];
  // The last texel is inclusive: a 32-wide cell at u = 64 ends at 95.
  const auto ur = static_cast<std::uint8_t>(ul + rec.size[0] - 1);
  const auto vb = static_cast<std::uint8_t>(vt + rec.size[1] - 1);
  const float shade = static_cast<float>(alpha) / 128.0f;
  const auto corner = [&](const glm::vec3& p, std::uint8_t u, std::uint8_t v) {
    return FxCorner{
        static_cast<float>(u), static_cast<float>(v), p.x, p.y, p.z, shade, shade, shade};
  };
  // The record's corners run around the quad, while the primitive takes them row by row, hence c3
  // before c2.
  prim.corners = {corner(c0, ul, vt), corner(c1, ur, vt), corner(c3, ul, vb), corner(c2, ur, vb)};

  // The addition comes first so that it can change the blend bits 5-6, which then move to abr and
  // are cleared from the page word. A blend field of 0 plus 64 gives mode 2.
  const auto word = static_cast<std::uint16_t>(static_cast<std::uint16_t>(tpage) + rec.tpage_add);
  prim.tpage = word & 0xFF9F;
  prim.abr = static_cast<std::uint8_t>((word >> 5) & 3);
  // Each 64 x 64-texel cell of the page has its own palette, except the cells at v = 144.
  const std::uint16_t cell =
      vt == 0x90 ? 0 : static_cast<std::uint16_t>(((vt >> 4) & 0xC) | (ul >> 6));
  // For a cell at u = 64, v = 128 the index is 8 | 1 = 9, so the palette word rises by 9.
  prim.clut = static_cast<std::uint16_t>(static_cast<std::uint16_t>(clut) + cell);
  prim.texture = 1;
  prim.semi = 1;
  return out;
}

// The views point into `pose`, which must outlive them.
std::vector<ShadowView> shadow_views(const RenderPose& pose) {
  if (pose.cam_present == 0) return {};
  if (pose.cam2_present == 0) return {{&pose.cam, FX_VIEW_CHASE, 0}};
  return {{&pose.cam, FX_VIEW_CHASE, 1}, {&pose.cam2, FX_VIEW_CHASE2, 1}};
}

bool shadow_in_window(const std::array<std::int32_t, 3>& origin,
                      const std::array<std::int32_t, 3>& eye) {
  return std::ranges::all_of(std::array{0, 1, 2}, [&](int i) {
    // Widened to 64 bits so that the difference of two distant coordinates cannot overflow.
    return std::abs(std::int64_t{origin[i]} - eye[i]) <= SHADOW_WINDOW;
  });
}

void kartshadow_update(engine::World& world) {
  const RaceRes* race = world.get_resource<RaceRes>();
  if (race == nullptr || race->pose.cam_present == 0) return;
  if (env_text("GWR_NO_SHADOW")) return;
  const ShadowState* state = world.get_resource<ShadowState>();
  const KartRecords* karts = world.get_resource<KartRecords>();
  if (state == nullptr || karts == nullptr || !world.has_resource<FxPrims>()) return;
  const bool debug_on = env_text("GWR_SHADOW_DEBUG").has_value();

  struct Pair {
    const KartRecordEntry* current;
    const KartRecordEntry* previous;
  };
  std::vector<Pair> pairs;
  for (const KartRecordEntry& entry : karts->current) {
    if (entry.bytes.bytes[KART_NO_SHADOW_BYTE] == 0xFF) continue;
    // Matched by slot, not by position, so a kart is never blended with another kart's previous
    // record.
    const auto prev = std::ranges::find(karts->previous, entry.slot, &KartRecordEntry::slot);
    pairs.push_back({&entry, prev == karts->previous.end() ? nullptr : &*prev});
  }
  const engine::FixedTime* fixed = world.get_resource<engine::FixedTime>();
  // Without a fixed clock the fraction is 1, which draws the current tick's corners unblended.
  const float f = fixed != nullptr ? fixed->overstep_fraction() : 1.0f;

  std::vector<FxPrim> quads;
  for (const ShadowView& view : shadow_views(race->pose)) {
    for (const Pair& pair : pairs) {
      const auto rec = kartshadow_rec_from_kart(pair.current->bytes.bytes, state->sine);
      if (!rec || rec->count == 0 || rec->scale == 0) continue;
      // A cheap rejection before the previous record and the corners are worked out.
      if (!shadow_in_window(rec->origin, view.cam->eye)) continue;
      std::optional<ShadowRec> prev;
      if (pair.previous != nullptr)
        prev = kartshadow_rec_from_kart(pair.previous->bytes.bytes, state->sine);
      const std::array<glm::vec3, 4> now = shadow_corners(*rec);
      // A kart without a previous shadow is drawn at its current corners, with no blending.
      const std::array<glm::vec3, 4> before = prev ? shadow_corners(*prev) : now;
      std::array<glm::vec3, 4> corners{};
      for (std::size_t k = 0; k < 4; ++k) corners[k] = before[k] * (1.0f - f) + now[k] * f;
      // Only the corners are blended; depth and fade come from the current record's origin.
      auto quad = kartshadow_project(*rec, corners, view.cam->eye, view.cam->matrix, state->tpage,
                                     state->clut);
      if (!quad) continue;
      // The projection knows nothing of views, so these must be set before the quad is stored.
      quad->prim.exclusive = view.exclusive;
      quad->prim.view = view.view;
      quads.push_back(quad->prim);
      if (debug_on)
        fmt::print(stderr, "shadow tick {} rec {} z {} colour {}\n", race->app_tick, debug(*rec),
                   quad->depth, quad->alpha);
    }
  }
  if (quads.empty()) return;
  // Appended, so primitives already in the list stay.
  std::vector<FxPrim>& prims = world.resource_mut<FxPrims>().prims;
  prims.insert(prims.end(), quads.begin(), quads.end());
}

}  // namespace gw::game
