// game/fx/kartfx.cpp: kart-effect meshes, decals and far-kart sprites from the kart record.
#include "fx/kartfx.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "assets/lib.hpp"
#include "fx/fxbytes.hpp"
#include "sim/fixed.hpp"
#include "sim/kart.hpp"

namespace gw::game {

namespace {

using namespace fxbytes;

// 64-bit intermediates, truncated to 32 bits as the console's registers keep them.
std::int32_t trunc32(std::int64_t v) { return static_cast<std::int32_t>(v); }
// Truncates towards zero, where a right shift rounds down: -5 by 4 gives -1, not -2. The divisor
// must not be zero; the callers here all pass constants.
std::int32_t div_tz(std::int64_t a, std::int64_t b) { return trunc32(a / b); }

// Summing in 64 bits and then truncating makes an overflowing coordinate wrap, where a plain int
// sum would be undefined.
I32x3 add(const I32x3& a, const I32x3& b) {
  return {trunc32(std::int64_t{a[0]} + b[0]), trunc32(std::int64_t{a[1]} + b[1]),
          trunc32(std::int64_t{a[2]} + b[2])};
}
// Drops the five fraction bits to give whole world units. The shift rounds down, so 33 becomes 1
// and -1 stays -1.
I32x3 shr5(const I32x3& a) { return {a[0] >> 5, a[1] >> 5, a[2] >> 5}; }

// Growth envelope of an effect over its 300 ticks: rises over the first `n`, falls over the last.
std::int32_t envelope(std::int32_t t, std::int32_t n) {
  // With n 16, tick 5 gives 5, tick 100 gives 16 and tick 290 gives 10. Ticks outside 0 to 300
  // give a negative size, so the timer is expected to stay in that range.
  if (t < n) return t;
  if (300 - t < n) return 300 - t;
  return n;
}

// Both points are cut to whole units before they are compared, and a difference of exactly 8192
// still passes. Only the reference point is tested, not the mesh around it.
bool in_window(const I32x3& ref, const I32x3& cam) {
  for (std::size_t i = 0; i < 3; ++i) {
    if (std::llabs(std::int64_t{ref[i] >> 5} - (cam[i] >> 5)) > 8192) return false;
  }
  return true;
}

using Uv4 = std::array<std::array<std::uint8_t, 2>, 4>;

// Fills what all the meshes share, with one grey on all four corners. The centre comes in with
// fraction bits and is stored in whole units. The caller must still set the vertices.
KartFxPoly base_poly(const I32x3& centre, std::uint64_t slot, std::int16_t clut_add,
                     std::uint16_t tpage_bits, std::int16_t pull, std::uint8_t quad,
                     std::uint8_t cull, const Uv4& uv, std::uint8_t grey) {
  KartFxPoly p;
  p.centre = shr5(centre);
  p.tex_slot = slot;
  p.clut_add = clut_add;
  p.tpage_bits = tpage_bits;
  p.pull = pull;
  p.quad = quad;
  p.cull = cull;
  p.uv = uv;
  for (auto& c : p.rgb) c = {grey, grey, grey};
  return p;
}

// Ground square: a 3 x 3 grid on the ground whose quarter texture turns a quarter per quad,
// each quad drawn from both sides.
void ground_square(const KartfxTables& t, Bytes rec, std::int32_t time,
                   std::vector<KartFxPoly>& out) {
  const std::int32_t e16 = envelope(time, 16);
  const auto grow = [e16](std::int32_t v) { return div_tz(std::int64_t{v} * e16, 16); };
  // Each extent is pushed 128 units outwards before it is scaled, so the square overhangs the
  // kart. An extent of -200 at tick 8 becomes -328 and then -164.
  const std::int32_t a0 = grow(i16_at(rec, kart::EXTENTS) - 128);
  const std::int32_t a1 = grow(i16_at(rec, kart::EXTENTS + 2) + 128);
  const std::int32_t z0 = grow(i16_at(rec, kart::EXTENTS + 4) + 128);
  const std::int32_t z1 = grow(i16_at(rec, kart::EXTENTS + 6) - 128);
  const I32x3 pos = point_at(rec, kart::POS, kart::POS + 4, kart::POS + 8);
  // The middle row and column stay at 0, so the grid's centre point is the kart position even when
  // the extents are uneven.
  const std::array<std::int32_t, 3> xs{a0, 0, a1};
  const std::array<std::int32_t, 3> zs{z0, 0, z1};
  std::array<I32x3, 9> grid{};
  for (std::size_t row = 0; row < 3; ++row) {
    for (std::size_t col = 0; col < 3; ++col) {
      // Extents are negated in x and z to suit the body matrix. kart_matrix_apply returns fraction
      // bits, so the position is added before shr5 removes them.
      const I32x3 p{trunc32(-std::int64_t{xs[col]}), 0, trunc32(-std::int64_t{zs[row]})};
      grid[3 * row + col] = shr5(add(pos, kart_matrix_apply(rec, kart::MATRIX_BODY, p)));
    }
  }
  static constexpr std::array<Uv4, 4> uvs{{
      {{{64, 192}, {127, 192}, {127, 255}, {64, 255}}},
      {{{64, 255}, {64, 192}, {127, 192}, {127, 255}}},
      {{{127, 255}, {64, 255}, {64, 192}, {127, 192}}},
      {{{127, 192}, {127, 255}, {64, 255}, {64, 192}}},
  }};
  // The loop stops at the shorter of four quads and the table's length, and a quad naming a point
  // outside the nine is skipped so that grid is never read out of bounds.
  for (std::size_t j = 0; j < 4 && j < t.grid_quads.size(); ++j) {
    const auto& q = t.grid_quads[j];
    if (std::any_of(q.begin(), q.end(), [](auto i) { return i >= 9; })) continue;
    // Both faces have culling on, so kartfx_poly_prim keeps at most one of them for a given
    // camera. Their opposite pulls become depth pulls of -1.0 for the front and +1.0 for the back.
    KartFxPoly front = base_poly(pos, 20, 13, 0x60, 32, 1, 1, uvs[j], 128);
    KartFxPoly back = base_poly(pos, 20, 13, 0x60, -32, 1, 1, uvs[j], 128);
    for (std::size_t k = 0; k < 4; ++k) {
      // The back face lists the same points in reverse, which flips its winding. Its texels are
      // reversed as well, so each grid point keeps its own texel on both sides.
      front.verts[k] = grid[q[k]];
      back.verts[k] = grid[q[3 - k]];
      back.uv[k] = uvs[j][3 - k];
    }
    out.push_back(front);
    out.push_back(back);
  }
}

// Box: six additive quads around base point B that grow over 32 ticks and fade by the timer.
void box(const KartfxTables& t, Bytes rec, std::int32_t time, std::vector<KartFxPoly>& out) {
  // Growth stops at 32 ticks and does not shrink again; the box disappears through its colour
  // level instead.
  const std::int32_t w32 = std::min(time, 32);
  const auto s = static_cast<std::int16_t>(i16_at(rec, kart::UPPER1) + i16_at(rec, kart::UPPER2));
  // With s 100 at tick 16, h is 50, the half width v is 25 and the top yb is -82. The y axis
  // points down, so a negative yb is above the base.
  const std::int32_t h = s / 2;
  const std::int32_t v = div_tz(std::int64_t{h} * w32, 32);
  const std::int32_t yb = div_tz((-64 - std::int64_t{s}) * w32, 32);
  // The coordinates of base point B lie eight bytes apart, unlike those of POS, BASE_A and TARGET,
  // which lie four apart.
  const I32x3 base = point_at(rec, kart::BASE_B, kart::BASE_B + 8, kart::BASE_B + 16);
  const std::array<I32x3, 8> corners{{{v, yb, -v},
                                      {-v, yb, -v},
                                      {-v, yb, v},
                                      {v, yb, v},
                                      {v, 0, -v},
                                      {-v, 0, -v},
                                      {-v, 0, v},
                                      {v, 0, v}}};
  std::array<I32x3, 8> pts{};
  for (std::size_t i = 0; i < 8; ++i) {
    pts[i] = shr5(add(base, kart_matrix_apply(rec, kart::MATRIX_B, corners[i])));
  }
  // The level is 128 up to tick 12, 64 at tick 28 and 0 at tick 44. The subtraction works modulo
  // 256, so tick 45 gives 255 and the level is 128 again.
  const std::uint32_t c = (44u - (static_cast<std::uint32_t>(time) & 0xFFu)) & 0xFFu;
  const auto level = static_cast<std::uint8_t>(4 * std::min(c, 32u));
  static constexpr Uv4 uv{{{0, 192}, {31, 192}, {31, 223}, {0, 223}}};
  for (std::size_t j = 0; j < 6 && j < t.box_quads.size(); ++j) {
    const auto& q = t.box_quads[j];
    // Only eight corner points exist, so a table quad with a larger index is left out.
    if (std::any_of(q.begin(), q.end(), [](auto i) { return i >= 8; })) continue;
    KartFxPoly p = base_poly(base, 21, 12, 0x20, -48, 1, 1, uv, level);
    for (std::size_t k = 0; k < 4; ++k) p.verts[k] = pts[q[k]];
    out.push_back(p);
  }
}

// Crossed triangles from above the kart down to the target point.
void crossed(Bytes rec, std::vector<KartFxPoly>& out) {
  // Height is negated because y points down, which puts the wide end of each triangle above the
  // kart.
  const std::int32_t y = -std::int32_t{i16_at(rec, kart::HEIGHT)};
  const auto diff = [&rec](std::size_t a, std::size_t b) {
    // The difference wraps to 16 bits before the division. A quarter of it on either side makes
    // the wide end half as long as the kart's extent: a difference of 400 gives 100 each way.
    return static_cast<std::int16_t>(i16_at(rec, a) - i16_at(rec, b)) / 4;
  };
  const std::int32_t dx = diff(kart::EXTENTS + 2, kart::EXTENTS);
  const std::int32_t dz = diff(kart::EXTENTS + 4, kart::EXTENTS + 6);
  const I32x3 pos = point_at(rec, kart::POS, kart::POS + 4, kart::POS + 8);
  // The target is already a world point, so it only loses its fraction bits and does not pass
  // through a matrix.
  const I32x3 target = shr5(point_at(rec, kart::TARGET, kart::TARGET + 4, kart::TARGET + 8));
  const std::int32_t level = i32_at(rec, kart::LEVEL);
  // The wide end gets a quarter of the brightness at the target: level 128 gives 32 above the kart
  // and 128 at the target. The casts keep only the low byte.
  const auto dim = static_cast<std::uint8_t>(level / 4);
  const auto lit = static_cast<std::uint8_t>(level);
  static constexpr Uv4 uv{{{111, 175}, {121, 175}, {116, 185}, {116, 185}}};
  // One triangle spreads along x and the other along z, so at least one stays visible when the
  // other is edge-on.
  const std::array<std::array<I32x3, 2>, 2> tips{
      {{{{dx, y, 0}, {-dx, y, 0}}}, {{{0, y, dz}, {0, y, -dz}}}}};
  for (const auto& tip : tips) {
    // With quad 0, kartfx_poly_prim uses just the first three corners, and the repeated target
    // fills the fourth. With cull 0 the triangle is seen from both sides.
    KartFxPoly p = base_poly(pos, 20, 9, 0x20, 0, 0, 0, uv, 0);
    p.verts = {shr5(add(pos, kart_matrix_apply(rec, kart::MATRIX_TOP, tip[0]))),
               shr5(add(pos, kart_matrix_apply(rec, kart::MATRIX_TOP, tip[1]))), target, target};
    p.rgb = {{{dim, dim, dim}, {dim, dim, dim}, {lit, lit, lit}, {lit, lit, lit}}};
    out.push_back(p);
  }
}

// An upright quad standing at base point A.
void upright(Bytes rec, std::uint8_t kind, std::int32_t time, std::vector<KartFxPoly>& out) {
  // The size grows for 32 ticks and shrinks over the last 32 of the 300.
  const std::int64_t e32 = envelope(time, 32);
  std::int32_t w = 0;
  std::int32_t top = 0;
  std::int32_t bottom = 0;
  Uv4 uv{};
  std::uint64_t slot = 20;
  std::int16_t clut = 8;
  // At full size, 32, this gives half width 128, top -240 and bottom 144, so the quad reaches
  // below its base point.
  if (kind == 14) {
    w = trunc32(4 * e32);
    top = div_tz(-30 * e32, 4);
    bottom = div_tz(18 * e32, 4);
    uv = {{{0, 128}, {31, 128}, {31, 175}, {0, 175}}};
  } else {
    // The factors are 16.16 fixed point. At full size they give half width 200 and top -152;
    // bottom stays 0, so this quad stands on its base point.
    w = trunc32((409600 * e32) >> 16);
    top = trunc32(-2 * ((155648 * e32) >> 16));
    uv = {{{64, 173}, {113, 173}, {113, 191}, {64, 191}}};
    slot = 21;
    clut = 9;
  }
  const I32x3 base = point_at(rec, kart::BASE_A, kart::BASE_A + 4, kart::BASE_A + 8);
  const std::int32_t nw = trunc32(-std::int64_t{w});
  // Corners run around the quad, as quad 1 requires, and lie 192 units to one side of the base in
  // the frame of matrix B.
  const std::array<I32x3, 4> corners{
      {{nw, top, -192}, {w, top, -192}, {w, bottom, -192}, {nw, bottom, -192}}};
  KartFxPoly p = base_poly(base, slot, clut, 0x60, 0, 1, 0, uv, 128);
  for (std::size_t k = 0; k < 4; ++k) {
    p.verts[k] = shr5(add(base, kart_matrix_apply(rec, kart::MATRIX_B, corners[k])));
  }
  out.push_back(p);
}

// Works on points that shr5 has already cut to whole units, hence 128 where engine_point divides
// by 4096. Negating y and z turns the game's axes into the engine's.
glm::vec3 engine_pos(const I32x3& v) {
  return {static_cast<float>(v[0]) / 128.0f, -static_cast<float>(v[1]) / 128.0f,
          -static_cast<float>(v[2]) / 128.0f};
}

// The game's sine table as the decals read it: entries >> 2 (4096 = 1.0); an index outside the
// table reads as angle 0.
std::int32_t dsin(std::span<const std::int16_t> sine, std::int64_t i) {
  if (i < 0 || static_cast<std::uint64_t>(i) >= sine.size()) return 0;
  return sine[static_cast<std::size_t>(i)] >> 2;
}
std::int32_t dcos(std::span<const std::int16_t> sine, std::int64_t i) {
  // Cosine is the sine a quarter turn, 1024 entries, further on, so angles up to 4095 need a table
  // of 5120 entries. The fallback of 4096 is the cosine of 0.
  const std::int64_t j = i + 1024;
  if (j < 0 || static_cast<std::uint64_t>(j) >= sine.size()) return 4096;
  return sine[static_cast<std::size_t>(j)] >> 2;
}

// Face 0 means no ground, and the decal then stays level. For a real face the lookup comes first,
// and the normal stored in the record stands in when the lookup is unset or finds nothing.
std::optional<GroundNormal> face_normal(Bytes rec, std::uint32_t face, const NormalLookup& lookup) {
  if (face == 0) return std::nullopt;
  if (auto n = lookup ? lookup(face) : std::nullopt) return n;
  return GroundNormal{i16_at(rec, kart::NORMAL), i16_at(rec, kart::NORMAL + 2),
                      i16_at(rec, kart::NORMAL + 4)};
}

// A multiplier of 4096 leaves the colour as it is. With 200, a multiplier of 2048 gives 100, 8192
// is clamped to 255, and a negative one gives 0.
std::uint8_t tint(std::uint8_t c, std::int16_t m) {
  return static_cast<std::uint8_t>(std::clamp<std::int32_t>(c * m / 4096, 0, 255));
}

// An index past the end gives neutral grey instead of a bad read. The entry is returned by value
// and its type follows the table, so body and upper-part tables can have entries of different
// lengths.
template <typename Table>
auto tint_entry(const Table& table, std::size_t index) {
  using Entry = std::remove_cvref_t<decltype(table[0])>;
  if (index < table.size()) return Entry(table[index]);
  Entry grey{};
  std::fill(grey.begin(), grey.end(), std::uint8_t{128});
  return grey;
}

}  // namespace

// The matrix is nine i16 values, row by row, starting at byte offset matrix. The shift by 7 leaves
// five fraction bits: an entry of 4096 turns 1 into 32, ready to add to a record position. The sum
// is 64-bit, so the products do not overflow.
I32x3 kart_matrix_apply(std::span<const std::uint8_t> record, std::size_t matrix, const I32x3& p) {
  I32x3 out{};
  for (std::size_t r = 0; r < 3; ++r) {
    std::int64_t sum = 0;
    for (std::size_t c = 0; c < 3; ++c) {
      sum += std::int64_t{i16_at(record, matrix + 2 * (3 * r + c))} * p[c];
    }
    out[r] = trunc32(sum >> 7);
  }
  return out;
}

// The kind first selects the point that stands for the effect, that point is tested against the
// camera window, and only then is the mesh built. Records that are too short, and kinds without a
// mesh, add nothing.
void kartfx_polys(const KartfxTables& tables, std::span<const std::uint8_t> record,
                  const I32x3& cam, std::vector<KartFxPoly>& out) {
  if (record.size() < sim::RECORD_SIZE) return;
  const std::uint8_t kind = record[kart::KIND];
  const std::int32_t time = i16_at(record, kart::TIMER);
  I32x3 ref{};
  switch (kind) {
    case 0:
    case 12:
      ref = point_at(record, kart::POS, kart::POS + 4, kart::POS + 8);
      break;
    case 11:
      ref = point_at(record, kart::BASE_B, kart::BASE_B + 8, kart::BASE_B + 16);
      break;
    case 14:
    case 21:
      ref = point_at(record, kart::BASE_A, kart::BASE_A + 4, kart::BASE_A + 8);
      break;
    default:
      return;
  }
  if (!in_window(ref, cam)) return;
  switch (kind) {
    case 0:
      ground_square(tables, record, time, out);
      break;
    case 11:
      box(tables, record, time, out);
      break;
    case 12:
      crossed(record, out);
      break;
    // Only kinds 14 and 21 can arrive here, because the first switch has returned for all others.
    default:
      upright(record, kind, time, out);
      break;
  }
}

std::optional<FxPrim> kartfx_poly_prim(const KartFxPoly& poly, std::span<const TexSlot> slots,
                                       const glm::vec3& cam_pos, const glm::quat& cam_rot) {
  // A quad's corners run around it, so they are reordered to 0, 1, 3, 2 for the row order of
  // FxPrim. A triangle becomes 0, 1, 2, 2, whose second half has no area.
  const std::size_t c = (poly.quad & 1) ? 3 : 2;
  const std::array<std::size_t, 4> order{0, 1, c, 2};
  FxPrim prim;
  for (std::size_t k = 0; k < 4; ++k) {
    const std::size_t src = order[k];
    const glm::vec3 p = engine_pos(poly.verts[src]);
    FxCorner& corner = prim.corners[k];
    corner.u = poly.uv[src][0];
    corner.v = poly.uv[src][1];
    corner.x = p.x;
    corner.y = p.y;
    corner.z = p.z;
    corner.r = static_cast<float>(poly.rgb[src][0]) / 128.0f;
    corner.g = static_cast<float>(poly.rgb[src][1]) / 128.0f;
    corner.b = static_cast<float>(poly.rgb[src][2]) / 128.0f;
  }
  // Facing is judged on the projected corners, so it depends on the camera position and not just
  // its direction. The camera looks along -z, hence the division by -v.z.
  if (poly.cull != 0) {
    const glm::quat inv = glm::inverse(cam_rot);
    std::array<glm::vec2, 3> s{};
    const std::array<std::size_t, 3> pick{0, 1, c};
    for (std::size_t k = 0; k < 3; ++k) {
      const glm::vec3 v = inv * (engine_pos(poly.verts[pick[k]]) - cam_pos);
      s[k] = {v.x / -v.z, v.y / -v.z};
    }
    const glm::vec2 a = s[1] - s[0];
    const glm::vec2 b = s[2] - s[0];
    // Corners that turn anticlockwise with y up are dropped: sides (1, 0) and (0, 1) give +1. A
    // polygon seen exactly edge-on gives 0 and is dropped too.
    if (a.x * b.y - a.y * b.x >= 0.0f) return std::nullopt;
  }
  // When the slot cannot be used, the texture words keep their defaults and the polygon is still
  // returned.
  if (poly.tex_slot < 32 && poly.tex_slot < slots.size() && slots[poly.tex_slot].state != 2) {
    const TexSlot& slot = slots[poly.tex_slot];
    prim.tpage = (slot.state & 1) ? static_cast<std::uint16_t>(slot.tpage & 0xFF9F) : 0;
    prim.clut = static_cast<std::uint16_t>(poly.clut_add + slot.clut);
  }
  prim.centre = engine_pos(poly.centre);
  prim.ground_eps = -1.0f;
  prim.ground_radius = 0.0f;
  // The sign flips on the way to the primitive: the box's pull of -48 becomes a depth pull of 1.5.
  prim.depth_pull = -static_cast<float>(poly.pull) / 32.0f;
  prim.texture = 1;
  // Blend bits 0x60 mean opaque. Any other pair is blended, so 0x20 gives semi 1 with abr 1.
  prim.semi = (poly.tpage_bits & 0x60) == 0x60 ? 0 : 1;
  prim.abr = static_cast<std::uint8_t>((poly.tpage_bits >> 5) & 3);
  return prim;
}

// Tilts a square to the ground with two angles, f about x and g from the sideways part of the
// normal, and stores the four corners as offsets from origin. Without a normal both angles stay 0
// and the square is level.
ShadowRec kartfx_decal_rec(const FxTables& tables, const I32x3& origin,
                           const std::optional<GroundNormal>& normal, std::int32_t size,
                           std::uint8_t scale, std::uint8_t intensity, std::uint8_t type) {
  std::int32_t f = 0;
  std::int32_t g = 0;
  if (normal) {
    const std::int32_t nx = (*normal)[0];
    const std::int32_t ny = (*normal)[1];
    const std::int32_t nz = (*normal)[2];
    // The mask folds a negative angle into 0 to 4095, so that it can index the sine table: -1
    // becomes 4095.
    f = (-assets::psx_atan2(nz, -ny)) & 0xFFF;
    // This turns the normal by f, which leaves its length in the y-z plane. The angle g has to be
    // measured against that length, so f must be found first.
    const std::int32_t t = div_tz(
        std::int64_t{dcos(tables.sine, f)} * -ny - std::int64_t{nz} * dsin(tables.sine, f), 4096);
    g = assets::psx_atan2(nx, t) & 0xFFF;
  }
  const std::int64_t sin_f = dsin(tables.sine, f);
  const std::int64_t cos_f = dcos(tables.sine, f);
  const std::int64_t sin_g = dsin(tables.sine, g);
  const std::int64_t cos_g = dcos(tables.sine, g);
  // Dividing each product by 4096 at once keeps p and q on the same scale as a single sine, so one
  // shift by 12 serves all three components below.
  const std::int64_t p = div_tz(sin_g * cos_f, 4096);
  const std::int64_t q = div_tz(sin_g * sin_f, 4096);
  ShadowRec rec{};
  for (std::size_t k = 0; k < 4; ++k) {
    // Size counts sixteenths of the corner table: size 4 turns a corner value of 64 into 16.
    const std::int64_t cx = div_tz(std::int64_t{size} * tables.kartfx.corner_pairs[k][0], 16);
    const std::int64_t cz = div_tz(std::int64_t{size} * tables.kartfx.corner_pairs[k][1], 16);
    rec.offs[k] = {static_cast<std::int16_t>(trunc32((cos_g * cx) >> 12)),
                   static_cast<std::int16_t>(trunc32((p * cx - sin_f * cz) >> 12)),
                   static_cast<std::int16_t>(trunc32((q * cx + cos_f * cz) >> 12))};
  }
  rec.origin = origin;
  // The count must not be 0, because push_decals culls such a record.
  rec.count = 1;
  rec.scale = scale;
  rec.intensity = intensity;
  struct Cell {
    std::array<std::uint8_t, 2> uv0, size;
    std::uint16_t tpage_add;
    std::uint8_t slot;
  };
  static constexpr std::array<Cell, 3> cells{{
      {{160, 0}, {32, 32}, 64, 20},
      {{128, 192}, {16, 16}, 64, 21},
      {{104, 168}, {24, 24}, 32, 20},
  }};
  // An unknown type falls back to the first cell.
  const Cell& cell = cells[type < cells.size() ? type : 0];
  rec.uv0 = cell.uv0;
  rec.size = cell.size;
  rec.tpage_add = cell.tpage_add;
  rec.slot = cell.slot;
  return rec;
}

// The kind selects size, scale, brightness, cell, position and ground face, and one call at the
// end builds the record from them. Kinds without a decal return early.
void kartfx_decals(const FxTables& tables, std::span<const std::uint8_t> record,
                   const NormalLookup& lookup, std::vector<ShadowRec>& decals) {
  if (record.size() < sim::RECORD_SIZE) return;
  const std::uint8_t kind = record[kart::KIND];
  // The height comes from the ground below the kart, not from the kart itself, so the decal stays
  // on the ground while the kart is in the air.
  I32x3 origin{i32_at(record, kart::POS), i32_at(record, kart::GROUND),
               i32_at(record, kart::POS + 8)};
  const I32x3 target = point_at(record, kart::TARGET, kart::TARGET + 4, kart::TARGET + 8);
  // Eight steps of the input make 64 of scale, so 16 gives 128, which is full size. The result is
  // a byte, so 32 wraps to 0 and push_decals then skips the decal.
  const auto scale8 = [](std::int32_t v) { return static_cast<std::uint8_t>(v << 3); };
  // The glow kinds use the first byte of TARGET as a size counter, whereas kinds 12 and 15 read
  // the same bytes as part of a point.
  const std::uint8_t glow_scale = scale8(record[kart::TARGET]);
  std::uint32_t face = u32_at(record, kart::FACE);
  std::int32_t size = 0;
  std::uint8_t scale = 128;
  std::uint8_t intensity = 128;
  std::uint8_t type = 0;
  switch (kind) {
    case 4:
      size = 4;
      scale = glow_scale;
      break;
    case 19:
    case 20:
      size = 3;
      scale = glow_scale;
      break;
    case 23:
      size = 6;
      scale = glow_scale;
      break;
    case 7: {
      const std::int32_t t = i16_at(record, kart::TIMER);
      // The scale rises one step per tick, holds at 16 and falls by two per tick over the last
      // eight: tick 10 gives 80 after scale8, tick 100 gives 128 and tick 296 gives 64.
      const std::int32_t s = t <= 15 ? t : std::min(300 - t, 8) * 2;
      size = i16_at(record, kart::REACH) / 48;
      scale = scale8(s);
      intensity = 255;
      type = 1;
      break;
    }
    case 12:
      face = u32_at(record, kart::TARGET_FACE);
      origin = target;
      size = 5;
      intensity = record[kart::LEVEL];
      type = 2;
      break;
    // This kind reads the first byte of TARGET_FACE as its scale and takes its face from
    // FLAME_FACE. With no face it draws nothing, where the other kinds would draw a level decal.
    case 15:
      face = u32_at(record, kart::FLAME_FACE);
      if (face == 0) return;
      origin = target;
      size = 3;
      scale = record[kart::TARGET_FACE];
      break;
    default:
      return;
  }
  decals.push_back(kartfx_decal_rec(tables, origin, face_normal(record, face, lookup), size, scale,
                                    intensity, type));
}

// Walks the item slots in the game's memory, 72 bytes each. A slot that cannot be read, or whose
// byte 46 is 0, is passed over without ending the walk.
void kartfx_ram_objects(const FxTables& tables, const sim::PsMem& ram, const NormalLookup& lookup,
                        std::vector<ShadowRec>& decals) {
  for (std::uint32_t k = 0; k < sim::items::ITEM_SLOT_COUNT; ++k) {
    const auto slot = sim::mem_slice(ram, sim::items::SLOTS_ADDR + 72 * k, 72);
    if (!slot || (*slot)[46] == 0) continue;
    // Height is read from offset 24, while x and z come from offsets 0 and 8.
    const I32x3 origin = point_at(*slot, 0, 24, 8);
    const std::uint32_t face = u32_at(*slot, 68);
    std::optional<GroundNormal> normal;
    // There is no stored normal to fall back on here, so a failed lookup leaves the decal level.
    if (face != 0 && lookup) normal = lookup(face);
    const std::int32_t size = (u16_at(*slot, 52) & 0x600) != 0 ? 10 : 7;
    decals.push_back(kartfx_decal_rec(tables, origin, normal, size, 128, 128, 0));
  }
}

// Squares the distance in steps of 32 world units and limits the result to 32. An offset of 96
// steps on one axis gives 2, and 384 steps or more give 32.
std::uint8_t kartfx_far_level(std::span<const std::uint8_t> record, const I32x3& cam) {
  std::int64_t d = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::int64_t v = sim::wrap_sub(i32_at(record, kart::POS + 4 * i), cam[i]) >> 10;
    d += v * v;
  }
  return static_cast<std::uint8_t>(std::min<std::int64_t>(d / 4608, 32));
}

// Returns default words for a slot that is missing or in state 2. Otherwise the blend bits are
// forced to 0x20 for additive or 0x60 for opaque, whatever the slot held, and stand alone when the
// slot has no page.
FxTexWords fx_slot_words(std::span<const TexSlot> slots, std::size_t slot, std::int32_t clut_add,
                         bool additive) {
  if (slot > 31 || slot >= slots.size() || slots[slot].state == 2) return {};
  const TexSlot& s = slots[slot];
  const bool paged = (s.state & 1) != 0;
  FxTexWords w;
  if (additive) {
    w.tpage = paged ? static_cast<std::uint16_t>((s.tpage & ~0x60) | 0x20) : 0x20;
  } else {
    w.tpage = paged ? static_cast<std::uint16_t>(s.tpage | 0x60) : 0x60;
  }
  w.clut = static_cast<std::uint16_t>(s.clut + clut_add);
  return w;
}

// Replaces a distant kart's model with billboards in the order wheels, body and two upper parts,
// all on texture slot 21. Nothing is added when bit 3 of the record's flags is set.
void kartfx_far_sprites(const FxTables& fx, const KartfxTables& tables,
                        std::span<const std::uint8_t> record, std::uint16_t yaw,
                        std::vector<Billboard>& sprites) {
  if (record.size() < sim::RECORD_SIZE || (record[kart::FLAGS] & 0x08) != 0) return;
  // The kart's size factor, with 4096 as 1.0, scales the half sizes below but not the positions.
  const std::int64_t f = i16_at(record, kart::SIZE);
  const std::uint8_t su = tables.far_sprite[0];
  const std::uint8_t sv = tables.far_sprite[1];
  const std::int32_t sj = tables.far_sprite[2];
  const std::uint8_t sk = tables.far_sprite[3];
  const std::uint8_t body_index = record[kart::BODY_TINT];
  const std::uint8_t upper_index = record[kart::UPPER_TINT];
  const I32x3 pos = point_at(record, kart::POS, kart::POS + 4, kart::POS + 8);
  const auto sprite = [&](const I32x3& at, std::int64_t hw, std::int64_t hh, std::int32_t uw,
                          std::int32_t vh, std::uint8_t u, std::uint8_t v, std::int32_t clut,
                          std::array<std::uint8_t, 3> rgb) {
    Billboard b;
    // Clearing the low five bits snaps the sprite to whole world units, rounding down: 100 becomes
    // 96 and -1 becomes -32.
    b.pos = {at[0] & ~0x1F, at[1] & ~0x1F, at[2] & ~0x1F};
    b.hw = trunc32(hw);
    b.hh = trunc32(hh);
    b.uw = uw;
    b.vh = vh;
    b.u = u;
    b.v = v;
    const FxTexWords w = fx_slot_words(fx.tex_slots, 21, clut);
    b.tpage = w.tpage;
    b.clut = w.clut;
    b.rgb = rgb;
    b.abr = 3;
    sprites.push_back(b);
  };
  const std::int32_t e0 = i16_at(record, kart::EXTENTS);
  const std::int32_t e1 = i16_at(record, kart::EXTENTS + 2);
  const std::int32_t e2 = i16_at(record, kart::EXTENTS + 4);
  const std::int32_t e3 = i16_at(record, kart::EXTENTS + 6);
  const std::int32_t e366 = i16_at(record, kart::HEIGHT);
  const std::uint8_t wheels = record[kart::WHEEL_COUNT];

  // Wheels.
  const std::array<std::uint8_t, 3> wheel_rgb =
      body_index == 4 ? std::array<std::uint8_t, 3>{198, 32, 24} : std::array<std::uint8_t, 3>{};
  for (std::size_t i = 0; i < wheels; ++i) {
    const std::size_t at = kart::WHEELS + kart::WHEEL_STRIDE * i;
    // The wheel count comes from the record, so the loop ends before a wheel would be read past
    // the record's end.
    if (at + kart::WHEEL_SIZE + 2 > record.size()) break;
    // Wheel offsets are negated in x and z for the body matrix, as in ground_square.
    const I32x3 point{-std::int32_t{i16_at(record, at)}, i16_at(record, at + 2),
                      -std::int32_t{i16_at(record, at + 4)}};
    const std::int64_t m = f * i16_at(record, at + kart::WHEEL_SIZE) / 4096;
    sprite(add(pos, kart_matrix_apply(record, kart::MATRIX_BODY, point)), m, m * 10 / 8, sj - 1, 15,
           su, 64, 7, wheel_rgb);
  }

  // Body: as wide as the kart seen from this side.
  const std::int32_t turn = (std::int32_t{u16_at(record, kart::HEADING)} - yaw) & 0xFFF;
  // Brings the turn into -2047 to 2048. Then o is 1024 when the kart is seen from the front or
  // back and 0 when it is seen side-on.
  const std::int32_t a = turn > 2048 ? turn - 4096 : turn;
  const std::int64_t o = std::abs(std::abs(a) - 1024);
  std::int64_t t = std::abs(e1 - e0);
  std::int64_t w = std::abs(e3 - e2);
  // With wheels present the body is narrowed, to three quarters in width and seven eighths in
  // length, as the wheels have sprites of their own.
  if (wheels != 0) {
    t = (t * 0xC000) >> 16;
    w = (w * 0xE000) >> 16;
  }
  // Blends width and length by the viewing angle and halves the result: front-on gives t / 2,
  // side-on gives w / 2.
  const auto s = static_cast<std::int16_t>((t * o / 1024 + (1024 - o) * w / 1024) / 2);
  const auto h0 =
      static_cast<std::int16_t>(std::abs(std::int32_t{i16_at(record, kart::BODY_HEIGHT)}) - e366);
  const std::int64_t h = body_index == 7 ? 2 * std::int64_t{h0} : h0;
  const I32x3 offset{i16_at(record, kart::BODY_OFFSET), i16_at(record, kart::BODY_OFFSET + 2),
                     i16_at(record, kart::BODY_OFFSET + 4)};
  // The middle of the body in the kart's frame: centred between the extents and raised by HEIGHT
  // plus half the body height. With h0 200 and HEIGHT 50, y is -150.
  const I32x3 lift{-(e0 + e1) / 2, h0 / -2 - e366, -(e2 + e3) / 2};
  const auto body = tint_entry(tables.body_tints, body_index);
  const auto mul = [&record](std::size_t at) { return i16_at(record, at); };
  // The multipliers for the three channels lie four bytes apart. The upper parts start two bytes
  // later than the body, so the two sets interleave.
  const auto tinted = [&](const auto& entry, std::size_t first, std::size_t mul_at) {
    return std::array<std::uint8_t, 3>{tint(entry[first], mul(mul_at)),
                                       tint(entry[first + 1], mul(mul_at + 4)),
                                       tint(entry[first + 2], mul(mul_at + 8))};
  };
  sprite(add(add(pos, offset), kart_matrix_apply(record, kart::MATRIX_TOP, lift)), s * f / 4096,
         h * f / 6144, sj - 1, sj - 1, su, sv, sk, tinted(body, 0, kart::TINT_MUL));

  // The two upper parts.
  const auto upper = tint_entry(tables.pair_tints, upper_index);
  const std::int32_t a1 = std::abs(std::int32_t{i16_at(record, kart::UPPER1)});
  const I32x3 base_b = point_at(record, kart::BASE_B, kart::BASE_B + 8, kart::BASE_B + 16);
  // The sprite is raised by half its size so that it stands on base point B. At a size factor of
  // 4096, both half sizes are a1 / 2.
  sprite(add(base_b, kart_matrix_apply(record, kart::MATRIX_B, {0, -(a1 >> 1), 0})), f * a1 / 8192,
         f * a1 / 8192, sj - 1, sj / 2 - 1, su, static_cast<std::uint8_t>(sv | (sj >> 2)), sk,
         tinted(upper, 0, kart::TINT_MUL + 2));
  const std::int32_t a2 = std::abs(std::int32_t{i16_at(record, kart::UPPER2)});
  // Two of the upper tints use a part half as wide; the height still follows a2. With a2 80 at
  // factor 4096, the half sizes are 40 by 50, or 20 by 50 when narrowed.
  const std::int32_t a2n = (upper_index == 40 || upper_index == 3) ? a2 >> 1 : a2;
  const I32x3 base_a = point_at(record, kart::BASE_A, kart::BASE_A + 4, kart::BASE_A + 8);
  sprite(add(base_a, kart_matrix_apply(record, kart::MATRIX_B, {0, -(a2 >> 1), 0})),
         f * a2n * 4 / 32768, f * a2 * 5 / 32768, sj - 1, 15, su, 64, 7,
         tinted(upper, 3, kart::TINT_MUL + 2));
}

}  // namespace gw::game
