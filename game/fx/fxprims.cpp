// game/fx/fxprims.cpp: effect geometry to effect primitives.
#include "fx/fxprims.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/ecs/query.hpp"
#include "engine/ecs/world.hpp"
#include "fx/billboard.hpp"
#include "fx/fxbytes.hpp"
#include "fx/kartfx.hpp"
#include "fx/kartshadow.hpp"
#include "services/envswitch.hpp"
#include "services/racestate.hpp"
#include "sim/fixed.hpp"

namespace gw::game {

namespace {

// Each axis is tested alone, so the accepted region is a box around b and not a sphere. The
// difference is taken in 64 bits because two far-apart 32-bit coordinates would overflow an int.
bool within(const std::array<std::int32_t, 3>& a, const std::array<std::int32_t, 3>& b,
            std::int64_t window) {
  for (std::size_t i = 0; i < 3; ++i)
    if (std::abs(std::int64_t{a[i]} - b[i]) > window) return false;
  return true;
}

std::string point_text(const std::array<std::int32_t, 3>& p) {
  return fmt::format("[{}, {}, {}]", p[0], p[1], p[2]);
}

FxCorner corner_at(const glm::vec3& p, float u, float v, const glm::vec3& colour) {
  return FxCorner{u, v, p.x, p.y, p.z, colour.r, colour.g, colour.b};
}

// Decals take their eye and rotation from the pose block, while sprites and lines use the engine
// camera transform. That is why the caller runs this only with a valid block.
void push_decals(const FxScene& scene, const FxTables& tables, const FxCamBlock& block,
                 std::vector<FxPrim>& out) {
  const bool debug_on = env_text("GWR_FX_DEBUG").has_value();
  const std::array<std::int32_t, 3>& eye = block.pose.eye;
  for (const ShadowRec& rec : scene.decals) {
    // The bound has to be tested before the slot is read. A slot with state bit 0 clear is dropped
    // here too, and neither case prints a debug line.
    if (rec.slot >= tables.tex_slots.size()) continue;
    const TexSlot& slot = tables.tex_slots[rec.slot];
    if ((slot.state & 1) == 0) continue;
    // A record with no count or no scale has nothing to project, so it is culled like one that is
    // too far away. The window of 0x30000 is 6144 world units per axis.
    if (rec.count == 0 || rec.scale == 0 || !within(rec.origin, eye, FX_DECAL_WINDOW)) {
      if (debug_on)
        fmt::print(stderr, "decal culled at {} eye {}\n", point_text(rec.origin), point_text(eye));
      continue;
    }
    const auto corners = decal_corners(decal_scale_offsets(rec.offs, rec.scale), rec.origin);
    const auto quad = kartshadow_project(rec, corners, eye, block.pose.matrix,
                                         static_cast<std::int16_t>(slot.tpage),
                                         static_cast<std::int16_t>(slot.clut));
    // The projection may yield no quad. Nothing is appended then, but the debug line still appears
    // and reports false.
    if (quad) out.push_back(quad->prim);
    if (debug_on)
      fmt::print(stderr, "decal drawn {} at {}\n", quad.has_value(), point_text(rec.origin));
  }
}

// Builds the quad in a local frame whose y points down, turns it about the sprite's position, then
// lays it on the camera axes or, for a flat sprite, on the ground plane.
void push_sprite(const Billboard& b, const glm::vec3& right, const glm::vec3& up,
                 std::vector<FxPrim>& out) {
  const glm::vec3 p = engine_point(b.pos);
  // Half sizes lack the five fraction bits that positions carry, so they are multiplied by 32
  // before the same division by 4096. A half width of 64 becomes 0.5.
  const float hx = static_cast<float>(b.hw) * 32.0f / 4096.0f;
  const float hy = static_cast<float>(b.hh) * 32.0f / 4096.0f;
  // A full turn is 4096, so an angle of 1024 is a quarter turn.
  const double theta = static_cast<double>(b.angle) * 2.0 * std::numbers::pi / 4096.0;
  const auto s = static_cast<float>(std::sin(theta));
  const auto c = static_cast<float>(std::cos(theta));
  // Anchor bit 2 lifts the quad by its half height, so the position lies on the bottom edge: with
  // hy 0.5, local y runs from -1.0 to 0. The shift comes before the rotation, so the sprite then
  // swings about that edge.
  const float t = (b.anchor & 4) != 0 ? -hy : 0.0f;
  // Corners go top left, top right, bottom left, bottom right. The texels below must keep the same
  // order.
  const std::array<glm::vec2, 4> local{glm::vec2{-hx, t - hy}, glm::vec2{hx, t - hy},
                                       glm::vec2{-hx, t + hy}, glm::vec2{hx, t + hy}};
  const auto place = [&](float x, float y) {
    const float xr = c * x - s * y;
    const float yr = s * x + c * y;
    return b.flat ? glm::vec3{p.x + xr, p.y, p.z + yr} : p + xr * right - yr * up;
  };
  const auto u0 = static_cast<float>(b.u);
  const auto v0 = static_cast<float>(b.v);
  // The far edge is summed in floats and so does not wrap at 256: u 240 with uw 31 gives 271.
  const float u1 = u0 + static_cast<float>(b.uw);
  const float v1 = v0 + static_cast<float>(b.vh);
  const std::array<glm::vec2, 4> texels{glm::vec2{u0, v0}, glm::vec2{u1, v0}, glm::vec2{u0, v1},
                                        glm::vec2{u1, v1}};
  const glm::vec3 colour = glm::vec3{b.rgb[0], b.rgb[1], b.rgb[2]} / 128.0f;

  FxPrim prim;
  for (std::size_t k = 0; k < 4; ++k)
    prim.corners[k] = corner_at(place(local[k].x, local[k].y), texels[k].x, texels[k].y, colour);
  // A flat sprite reports its position as the centre even when anchored; an upright one reports
  // the rotated middle of its quad.
  prim.centre = b.flat ? p : place(0.0f, t);
  const float reach = std::max(std::abs(hx), std::abs(hy));
  prim.ground_radius = 2.0f * reach;
  prim.ground_eps = b.flat ? reach / 2.0f : 0.0f;
  // Only a negative bias pulls the sprite forward: -64 gives 2.0, while 64 is clamped to 0.
  prim.depth_pull = std::max(0.0f, -static_cast<float>(b.bias) / 32.0f);
  prim.texture = 1;
  // Bits 5-6 of the page word are the blend mode, which travels separately in abr, so they are
  // cleared here.
  prim.tpage = b.tpage & 0xFF9F;
  prim.clut = b.clut;
  prim.semi = b.semi ? 1 : 0;
  prim.abr = b.abr & 3;
  out.push_back(prim);
}

// A line becomes a thin quad turned towards the eye: its width runs along the normal of the plane
// through the line and the eye.
void push_line(const FxLine& line, const glm::vec3& eye, std::vector<FxPrim>& out) {
  const glm::vec3 a = engine_point(line.start);
  const glm::vec3 b = engine_point(line.end);
  const glm::vec3 mid = (a + b) * 0.5f;
  const glm::vec3 d = b - a;
  glm::vec3 n = glm::cross(d, eye - a);
  const float len = glm::length(n);
  // A line of zero length, or one pointing straight at the eye, has no such normal. Zero is used
  // instead of dividing, so the quad collapses and no NaN reaches the vertices.
  n = len > 0.0f && std::isfinite(len) ? n / len : glm::vec3(0.0f);
  // Width grows with the distance of the midpoint: at 160 units the full width is 1.0 and half is
  // 0.5. The floor of 0.1 keeps some width when the eye sits on the midpoint. Both ends share this
  // one width.
  const float half = std::max(glm::length(mid - eye), 0.1f) * 1.5f / 240.0f * 0.5f;
  const glm::vec3 o = n * half;
  // Line colours count 255 as 1.0, unlike the textured primitives, where 128 is 1.0.
  const glm::vec3 c0 = glm::vec3{line.start_rgb[0], line.start_rgb[1], line.start_rgb[2]} / 255.0f;
  const glm::vec3 c1 = glm::vec3{line.end_rgb[0], line.end_rgb[1], line.end_rgb[2]} / 255.0f;

  FxPrim prim;
  prim.corners = {corner_at(a + o, 0, 0, c0), corner_at(a - o, 0, 0, c0),
                  corner_at(b + o, 0, 0, c1), corner_at(b - o, 0, 0, c1)};
  prim.centre = mid;
  prim.ground_eps = 0.0f;
  prim.ground_radius = glm::length(d);
  prim.texture = 0;
  prim.semi = 1;
  prim.abr = 1;
  out.push_back(prim);
}

// Rounds towards zero, which a right shift would not do: -3 and 0 give -1. The 64-bit sum cannot
// overflow.
std::int32_t mean_tz(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>((std::int64_t{a} + b) / 2);
}

// Decodes the record once into scaled offsets, colour, texture words and texels, then hands
// effects_push_quad either the whole quad or four quarters that share these values.
void push_effect_record(const FxQuad& quad, const FxTables& tables, std::vector<FxPrim>& out) {
  using namespace fxquad;
  const std::int16_t lives = life(quad);
  const auto& bytes = quad.bytes;
  const std::int32_t scale = bytes[SCALE];
  std::array<std::int32_t, 12> offs = offsets(quad);
  // Division truncates towards zero, so offset -3 at scale 64 becomes -1. An i16 times a byte fits
  // easily in 32 bits.
  for (std::int32_t& o : offs) o = o * scale / 128;

  const std::uint8_t mode = bytes[MODE];
  std::array<std::uint8_t, 3> rgb{bytes[RGB], bytes[RGB + 1], bytes[RGB + 2]};
  // Both mode bits are compared, so a value of 3 does not fade. In the last 16 ticks the colour
  // falls in proportion: channel 200 with 4 ticks left becomes 50.
  if (lives < 16 && (mode & MODE_FADE_MASK) == MODE_FADE) {
    // The console stores the faded channel back as a byte.
    for (std::uint8_t& ch : rgb) ch = static_cast<std::uint8_t>(ch * lives / 16);
  }

  const std::uint16_t flag = flags(quad);
  const std::uint8_t slot_index = bytes[SLOT];
  std::uint16_t tpage = 0;
  std::uint16_t clut = 0;
  // A slot that is out of range or in state 2 leaves both texture words at 0, but the record is
  // still drawn.
  if (slot_index < tables.tex_slots.size() && tables.tex_slots[slot_index].state != 2) {
    const TexSlot& slot = tables.tex_slots[slot_index];
    // The record's flags replace the slot's own blend bits. A slot with state bit 0 clear
    // contributes no page, yet its clut is still used.
    tpage = static_cast<std::uint16_t>(((slot.state & 1) != 0 ? slot.tpage & 0xFF9F : 0) |
                                       (flag & 0x60));
    clut = static_cast<std::uint16_t>(slot.clut + bytes[CLUT_ADD]);
  }
  // The whole word is compared, not just the blend bits: 0x60 is opaque, while 0x61 is blended
  // with abr 3.
  const bool semi = flag != 0x60;
  const auto abr = static_cast<std::uint8_t>((flag >> 5) & 3);

  const std::uint8_t u = bytes[U];
  const std::uint8_t v = bytes[V];
  // The far texel is inclusive and wraps as a byte: u 64 with width 32 ends at 95, and a width
  // byte of 0 acts as 256, so u 0 ends at 255.
  const auto ue = static_cast<std::uint8_t>(u + bytes[WIDTH] - 1);
  const auto ve = static_cast<std::uint8_t>(v + bytes[HEIGHT] - 1);
  const std::array<std::uint8_t, 8> texels{u, v, ue, v, u, ve, ue, ve};

  using Point = std::array<std::int32_t, 3>;
  const auto corner = [&](std::size_t k) {
    return Point{offs[3 * k], offs[3 * k + 1], offs[3 * k + 2]};
  };
  const auto pack = [](const Point& a, const Point& b, const Point& c, const Point& d) {
    return std::array<std::int32_t, 12>{a[0], a[1], a[2], b[0], b[1], b[2],
                                        c[0], c[1], c[2], d[0], d[1], d[2]};
  };
  const std::array<Point, 4> around{corner(0), corner(1), corner(2), corner(3)};
  // The record lists corners around the quad, but effects_push_quad wants them row by row, so the
  // third and fourth are swapped.
  if ((mode & MODE_QUARTERS) == 0) {
    effects_push_quad(quad, rgb, tpage, clut, semi, abr,
                      pack(around[0], around[1], around[3], around[2]), texels, out);
    return;
  }
  const auto mid = [](const Point& a, const Point& b) {
    return Point{mean_tz(a[0], b[0]), mean_tz(a[1], b[1]), mean_tz(a[2], b[2])};
  };
  // Each quarter holds the whole texture, (u, v) at its outer corner and (ue, ve) at the centre:
  // its neighbour along a u edge of the quad (first-second, third-fourth) takes ue, its neighbour
  // along a v edge takes ve, which mirrors the rectangle from quarter to quarter.
  const Point centre = mid(around[0], around[2]);
  const std::array<Point, 2> u_edges{mid(around[0], around[1]), mid(around[2], around[3])};
  const std::array<Point, 2> v_edges{mid(around[3], around[0]), mid(around[1], around[2])};
  // For quarter k these pick the edge midpoints next to corner k. Quarter 1, for example, uses the
  // first-second midpoint and the second-third midpoint.
  const std::array<std::size_t, 4> u_of{0, 0, 1, 1};
  const std::array<std::size_t, 4> v_of{0, 1, 1, 0};
  for (std::size_t k = 0; k < 4; ++k) {
    effects_push_quad(quad, rgb, tpage, clut, semi, abr,
                      pack(around[k], u_edges[u_of[k]], v_edges[v_of[k]], centre), texels, out);
  }
}

}  // namespace

void effects_push_quad(const FxQuad& quad, const std::array<std::uint8_t, 3>& rgb,
                       std::uint16_t tpage, std::uint16_t clut, bool semi, std::uint8_t abr,
                       const std::array<std::int32_t, 12>& offs,
                       const std::array<std::uint8_t, 8>& texels, std::vector<FxPrim>& out) {
  const std::array<std::int32_t, 3> origin = fxquad::origin(quad);
  const bool dark = (quad.bytes[fxquad::MODE] & fxquad::MODE_DARK) != 0;
  const glm::vec3 colour = glm::vec3{rgb[0], rgb[1], rgb[2]} / 128.0f;
  FxPrim prim;
  std::array<glm::vec3, 4> at{};
  for (std::size_t k = 0; k < 4; ++k) {
    std::array<std::int32_t, 3> p{};
    // Offsets are whole world units and the origin has five fraction bits, so each offset is
    // shifted up before the sum: 3 adds 96.
    for (std::size_t i = 0; i < 3; ++i)
      p[i] = sim::wrap_add(origin[i], sim::shl(offs[3 * k + i], 5));
    at[k] = engine_point(p);
    prim.corners[k] = corner_at(at[k], texels[2 * k], texels[2 * k + 1],
                                dark && k >= 2 ? glm::vec3(0.0f) : colour);
  }
  prim.centre = (at[0] + at[1] + at[2] + at[3]) * 0.25f;
  // Corners are in row order, so 0-3 and 1-2 are the diagonals, and the longer one gives the
  // radius.
  prim.ground_radius = std::max(glm::length(at[0] - at[3]), glm::length(at[1] - at[2]));
  prim.ground_eps = prim.ground_radius / 4.0f;
  prim.depth_pull = 0.0f;
  prim.texture = 1;
  prim.tpage = tpage & 0xFF9F;
  prim.clut = clut;
  prim.semi = semi ? 1 : 0;
  prim.abr = abr;
  out.push_back(prim);
}

void effects_scene_prims(const FxScene& scene, const FxTables* tables, const FxCamBlock& block,
                         const engine::Transform& camera, std::vector<FxPrim>& out) {
  if (tables != nullptr && block.valid) push_decals(scene, *tables, block, out);

  // The camera axes are the same for every sprite in the view, so they are worked out once.
  const glm::vec3 right = camera.rotation * glm::vec3(1.0f, 0.0f, 0.0f);
  const glm::vec3 up = camera.rotation * glm::vec3(0.0f, 1.0f, 0.0f);
  for (const Billboard& b : scene.sprites) push_sprite(b, right, up, out);
  for (const FxLine& line : scene.lines) push_line(line, camera.translation, out);
  if (tables == nullptr) return;

  for (const KartFxPoly& poly : scene.kart_polys) {
    if (auto prim = kartfx_poly_prim(poly, tables->tex_slots, camera.translation, camera.rotation))
      out.push_back(*prim);
  }
  for (const FxQuad& quad : scene.quads) {
    // The window is measured from the scene's own eye, so effect records are drawn even when the
    // camera block is not valid and decals are left out.
    if (fxquad::life(quad) == 0 || !within(fxquad::origin(quad), scene.eye, FX_QUAD_WINDOW))
      continue;
    push_effect_record(quad, *tables, out);
  }
}

void effects_to_prims(engine::World& world) {
  const auto first = world.query<const engine::Transform>().with<ChaseCamera>().single();
  if (!first) return;
  const FxScene* scene = world.get_resource<FxScene>();
  if (scene == nullptr || !world.has_resource<FxPrims>()) return;
  const FxTables* tables = world.get_resource<FxTables>();
  const RaceRes* race = world.get_resource<RaceRes>();
  // Both blocks start invalid. Without a race resource the views lose only their decals.
  FxCamBlock block1;
  FxCamBlock block2;
  if (race != nullptr) {
    block1 = {race->pose.cam_present != 0, race->pose.cam};
    block2 = {race->pose.cam2_present != 0, race->pose.cam2};
  }

  std::vector<FxPrim>& out = world.resource_mut<FxPrims>().prims;
  // The list may already hold primitives from elsewhere. Remembering its size limits the later
  // marking to those added here.
  const std::size_t from1 = out.size();
  effects_scene_prims(*scene, tables, block1, *world.get<engine::Transform>(*first), out);

  // An entity carrying both camera tags counts as player 1's and is left out here, so one camera
  // is never used for both views.
  const auto second =
      world.query<const engine::Transform>().with<ChaseCamera2>().without<ChaseCamera>().single();
  if (!second || !scene->second_view) return;
  for (std::size_t i = from1; i < out.size(); ++i) out[i].exclusive = 1;
  const std::size_t from2 = out.size();
  effects_scene_prims(*scene->second_view, tables, block2, *world.get<engine::Transform>(*second),
                      out);
  // Positions are kept as indices because appending the second view can reallocate the vector.
  for (std::size_t i = from2; i < out.size(); ++i) {
    out[i].view = FX_VIEW_CHASE2;
    out[i].exclusive = 1;
  }
}

}  // namespace gw::game
