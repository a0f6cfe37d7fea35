// game/scene/parts.cpp: parts objects from the course DAT, their camera-facing quads each frame,
// and the sprite record's debug text.
#include "scene/parts.hpp"

#include <cmath>

#include <fmt/format.h>

#include "engine/app/transform.hpp"
#include "engine/app/visibility.hpp"
#include "engine/ecs/query.hpp"
#include "engine/render/frame.hpp"

namespace gw::game {

namespace {

constexpr std::uint16_t BLEND_BITS = 0x60;

std::int16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
  // The bytes are joined first and made signed afterwards, so FF FF reads as -1.
  return static_cast<std::int16_t>(b[at] | (b[at + 1] << 8));
}

// The part's point rotated by the descriptor's matrix and placed at its position, in the game's
// wrapping 32-bit arithmetic, a far object's pushed four times farther out.
PsxPos part_centre(const assets::DatMatrix& r, const assets::DatPoint& p,
                   const assets::DatDescriptor& d, unsigned shift) {
  // Widened to 64 bits so that the sum of three products cannot overflow before it is scaled back.
  const std::array<std::int64_t, 3> pt{p.x, p.y, p.z};
  const std::array<std::int32_t, 3> pos{d.x, d.y, d.z};
  PsxPos c{};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::int64_t dot = r[3 * i] * pt[0] + r[3 * i + 1] * pt[1] + r[3 * i + 2] * pt[2];
    // Matrix entries are fixed point with 4096 as 1.0, hence the shift by 12: 4096 * 100 >> 12 is
    // 100.
    const auto rotated = static_cast<std::uint32_t>(dot >> 12);
    // Adding and shifting as unsigned makes the wrap well defined; signed overflow would not be.
    const std::uint32_t placed = rotated + static_cast<std::uint32_t>(pos[i]);
    c[i] = static_cast<std::int32_t>(placed << shift);
  }
  return c;
}

// The primitive's fields as the 44-byte record holds them: corner offsets at 0-15, bias and
// flags at 16 and 18, texel coordinates at 20-27, colours in the four (word, byte) pairs.
PartQuad quad_of(const assets::DatPartPrim& prim) {
  PartQuad q;
  for (std::size_t k = 0; k < 4; ++k) {
    q.offsets[k] = {le16(prim.head, 4 * k), le16(prim.head, 4 * k + 2)};
    q.uvs[k] = {prim.mid[2 * k], prim.mid[2 * k + 1]};
    const auto& pair = prim.pairs[k];
    q.colours[k] = {static_cast<std::uint8_t>(pair.word), static_cast<std::uint8_t>(pair.word >> 8),
                    pair.byte};
  }
  // The low half is the signed bias and the high half the flags: 0x0060FFFF gives bias -1 and
  // flags 0x60.
  q.bias = static_cast<std::int16_t>(prim.word16);
  q.flags = static_cast<std::uint16_t>(prim.word16 >> 16);
  return q;
}

std::optional<glm::quat> single_chase(engine::World& world) {
  auto found = world.query<const engine::Transform>().with<ChaseCamera>().single();
  if (!found) return std::nullopt;
  return world.get<engine::Transform>(*found)->rotation;
}

std::optional<glm::quat> second_chase(engine::World& world) {
  std::optional<glm::quat> out;
  // Only the first entity visited decides. If its camera is missing or inactive the result is
  // empty, even if another one would be active.
  bool first = true;
  world.query<const engine::Transform>().with<ChaseCamera2>().each(
      [&](engine::Entity e, const engine::Transform& t) {
        if (!first) return;
        first = false;
        const auto* cam = world.get<engine::render::Camera>(e);
        if (cam != nullptr && cam->active) out = t.rotation;
      });
  return out;
}

}  // namespace

std::optional<PartsObj> parts_setup(const assets::CourseDat& course,
                                    const assets::DatObject& object,
                                    std::span<const std::int16_t> sine,
                                    std::span<const DatTexEntry, 32> table, float push) {
  const assets::DatParts* model = assets::dat_object_parts_model(course, object);
  // Of the low three flag bits this lets through 2 and 3, the two kinds parts_push_quads tells
  // apart.
  if (model == nullptr || (object.flags & 6) != 2) return std::nullopt;
  const assets::DatDescriptor& d = assets::dat_object_descriptor(course, object);
  PartsObj obj;
  obj.kind = static_cast<std::uint8_t>(object.flags & 7);
  obj.dat_layer = object.layer;
  obj.push = push;
  // Only kind 2 takes the descriptor's scale, where 4096 means 1.0; otherwise the size stays at
  // its default.
  if (obj.kind == 2 && d.scaled)
    obj.size = {static_cast<float>(d.scale_x) / 4096.0f, static_cast<float>(d.scale_y) / 4096.0f};
  // The three angles are packed into one word: x from bit 0, y from bit 16, z from bit 32.
  const std::uint64_t angles = std::uint64_t{d.angle_x} | (std::uint64_t{d.angle_y} << 16) |
                               (std::uint64_t{d.angle_z} << 32);
  const assets::DatMatrix r = assets::dat_angles_to_matrix(sine, angles);
  const unsigned shift = 2u * (object.layer != 0 ? 1u : 0u);

  for (const assets::DatPartPrim& prim : assets::dat_parts_flatten(*model)) {
    // A primitive naming a point the model does not have is skipped, which keeps the index below
    // in range.
    if (prim.part >= model->points.size()) continue;
    PartQuad q = quad_of(prim);
    // The five-bit mask gives 0 to 31, so it cannot leave the 32-entry table.
    const DatTexEntry& e = table[q.flags & 0x1F];
    if (e.present != 1) continue;
    const auto c = psx_position(part_centre(r, model->points[prim.part], d, shift));
    q.centre = {c[0], c[1], c[2]};
    const auto [u, v] = q.uvs[0];
    // Otherwise the palette follows the 64-texel cell of the first corner, four cells to a row: u
    // 130, v 70 is column 2, row 1, so clut_base + 6.
    q.clut = (obj.kind == 2 && e.fixed_clut != 0)
                 ? e.clut_base
                 : static_cast<std::uint16_t>(e.clut_base + 4 * (v >> 6) + (u >> 6));
    const auto page = static_cast<std::uint16_t>(e.page_base + (q.flags & BLEND_BITS));
    // The blend bits are moved out of the page word into abr: a page_base of 0x0A with flags 0x20
    // sums to 0x2A, giving tpage 0x0A and abr 1.
    q.tpage = static_cast<std::uint16_t>(page & 0xFF9F);
    q.abr = static_cast<std::uint8_t>((page >> 5) & 3);
    // Both blend bits set mark an opaque quad; the other three combinations are semi-transparent.
    q.semi = (q.flags & BLEND_BITS) != BLEND_BITS ? 1 : 0;
    obj.quads.push_back(q);
  }
  return obj;
}

void parts_push_quads(std::vector<FxPrim>& out, const PartsObj& obj, const glm::quat& q) {
  glm::vec3 right = q * glm::vec3(1, 0, 0);
  glm::vec3 up = q * glm::vec3(0, 1, 0);
  const glm::vec3 forward = q * glm::vec3(0, 0, -1);
  // Kind 3 stays upright: up is the world's y, and right is flattened and brought back to length
  // 1, so the quad turns only about the vertical.
  if (obj.kind == 3) {
    up = {0, 1, 0};
    right.y = 0;
    const float inv = 1.0f / std::sqrt(right.x * right.x + right.z * right.z);
    // If the camera's right points straight up or down, the flattened length is 0 and its inverse
    // infinite. Skipping the scaling then avoids NaN corners.
    if (std::isfinite(inv)) right *= inv;
  }
  // Quads of a nonzero layer are four times larger, to match the centres part_centre pushed four
  // times farther out.
  const float f = obj.dat_layer != 0 ? 1.0f / 32.0f : 1.0f / 128.0f;
  for (const PartQuad& quad : obj.quads) {
    FxPrim& p = out.emplace_back();
    // For kind 2 the bias moves the quad along the view direction: 64 on layer 0 is 0.5 units
    // forward.
    const float b = obj.kind == 2 ? static_cast<float>(quad.bias) * f : 0.0f;
    for (std::size_t k = 0; k < 4; ++k) {
      // Offset, texel and colour are all taken from the same source corner j; mixing j and k would
      // twist the quad or its texture.
      const std::size_t j = PSX_QUAD_ORDER[k];
      const float x = static_cast<float>(quad.offsets[j][0]) * obj.size[0] * f;
      const float y = static_cast<float>(quad.offsets[j][1]) * obj.size[1] * f;
      const glm::vec3 at = quad.centre + x * right - y * up + b * forward;
      const auto& c = quad.colours[j];
      // The half texel aims at the texel's middle. Colours are divided by 128, so 128 leaves the
      // texture unchanged and 255 nearly doubles it.
      p.corners[k] = {static_cast<float>(quad.uvs[j][0]) + 0.5f,
                      static_cast<float>(quad.uvs[j][1]) + 0.5f,
                      at.x,
                      at.y,
                      at.z,
                      static_cast<float>(c[0]) / 128.0f,
                      static_cast<float>(c[1]) / 128.0f,
                      static_cast<float>(c[2]) / 128.0f};
    }
    p.centre = quad.centre;
    p.ground_eps = -1.0f;
    p.ground_radius = 0;
    p.depth_pull = 0.01f - obj.push;
    p.texture = 1;
    p.tpage = quad.tpage;
    p.clut = quad.clut;
    p.semi = quad.semi;
    p.abr = quad.abr;
    p.depth_test = 1;
    p.smooth = 1;
    p.view = obj.dat_layer;
  }
}

void parts_update(engine::World& world) {
  const auto q1 = single_chase(world);
  // Without a first chase camera there is no direction to face, so no quads are added in this
  // frame.
  if (!q1) return;
  const auto q2 = second_chase(world);
  FxPrims* fx = world.get_resource_mut<FxPrims>();
  if (fx == nullptr) return;
  auto& out = fx->prims;
  world.query<const PartsObj, const engine::InheritedVisibility>().each(
      [&](engine::Entity e, const PartsObj& obj, const engine::InheritedVisibility& vis) {
        if (!vis.visible) return;
        // With a single view the eye mask is not consulted.
        if (!q2) {
          parts_push_quads(out, obj, *q1);
          return;
        }
        const std::uint8_t m = eye_mode(world.get<EyeMask>(e));
        // In two views, mode 1 draws for the first, mode 2 for the second and mode 3 for both,
        // with separate quads since each set faces its own camera. Mode 0 draws nothing.
        if ((m & 1) != 0) {
          const std::size_t from = out.size();
          parts_push_quads(out, obj, *q1);
          for (std::size_t i = from; i < out.size(); ++i) out[i].exclusive = 1;
        }
        if (m == 2 || m == 3) {
          // The size is noted before the push so that the loop changes only the quads just added,
          // not those of other objects or of the first view.
          const std::size_t from = out.size();
          parts_push_quads(out, obj, *q2);
          for (std::size_t i = from; i < out.size(); ++i) fx_to_second_view(out[i]);
        }
      });
}

void parts_plugin(engine::App& app) {
  app.add_system(engine::schedules::UPDATE, "parts_update", parts_update);
}

}  // namespace gw::game
