// game/scene/envmap.cpp: building the environment-mapped primitives of a scenery object.
#include "scene/envmap.hpp"

namespace gw::game {

namespace {

constexpr std::uint16_t GROUP_MODE_MASK = 0x18;
constexpr std::uint16_t GROUP_ENVMAP = 0x08;
constexpr std::array<std::uint8_t, 4> TRIANGLE_ORDER = {0, 1, 2, 0};

glm::vec3 position_of(const PsxPos& p) {
  const auto v = psx_position(p);
  return {v[0], v[1], v[2]};
}

std::uint64_t packed(const assets::DatMeshVertex& v) {
  return std::uint64_t{static_cast<std::uint16_t>(v.x)} |
         (std::uint64_t{static_cast<std::uint16_t>(v.y)} << 16) |
         (std::uint64_t{static_cast<std::uint16_t>(v.z)} << 32);
}

// The vertex's normal in the game's scale: its extra word holds a flags byte (bit 0: has a
// normal) and the normal as three signed bytes; vertices without one give zero.
std::array<std::int64_t, 3> raw_normal(const assets::DatMeshVertex& v) {
  if (!v.extra || (*v.extra & 1) == 0) return {0, 0, 0};
  const auto byte = [&](int shift) {
    return std::int64_t{32} * static_cast<std::int8_t>(static_cast<std::uint8_t>(*v.extra >> shift));
  };
  return {byte(8), byte(16), byte(24)};
}

glm::vec3 normal_of(const assets::DatMeshVertex& v, const assets::ObjectPlacement* placed) {
  const auto n = raw_normal(v);
  if (placed == nullptr)
    return {static_cast<float>(n[0]), -static_cast<float>(n[1]), -static_cast<float>(n[2])};
  const auto& m = placed->matrix;
  const auto row = [&](std::size_t r) {
    return static_cast<float>(m[3 * r] * n[0] + m[3 * r + 1] * n[1] + m[3 * r + 2] * n[2]) *
           (1.0f / 4096.0f);
  };
  return {row(0), -row(1), -row(2)};
}

PsxRgb colour_of(std::uint16_t c) {
  const auto ch = [](unsigned v) { return static_cast<std::uint8_t>((v & 31) << 3); };
  return {ch(c >> 10), ch(c >> 5), ch(c)};
}

}  // namespace

std::optional<EnvPrims> envmap_build(const assets::CourseDat& course,
                                     const assets::DatObject& object,
                                     std::span<const std::int16_t> sine,
                                     std::span<const DatTexEntry, 32> table, bool mover) {
  const DatTexEntry& entry = table[ENVMAP_TEXTURE_ENTRY];
  if ((entry.present & 1) == 0) return std::nullopt;
  const assets::DatMesh* mesh = assets::dat_object_mesh(course, object);
  if (mesh == nullptr) return std::nullopt;
  const assets::ObjectPlacement placement = assets::dat_object_placement(course, object, sine);
  const assets::ObjectPlacement* placed = mover ? nullptr : &placement;

  EnvPrims out;
  for (const assets::DatPrimGroup& group : mesh->groups) {
    if ((group.kind & GROUP_MODE_MASK) != GROUP_ENVMAP) continue;
    const bool triangle = (group.kind & 1) != 0;
    const auto& order = triangle ? TRIANGLE_ORDER : PSX_QUAD_ORDER;
    const std::size_t corners = triangle ? 3 : 4;
    for (const assets::DatPrim& prim : group.prims) {
      EnvPrim rec;
      rec.triangle = triangle ? 1 : 0;
      rec.cull = (group.kind & 2) == 0 ? 1 : 0;
      bool inside = true;
      for (std::size_t j = 0; j < corners && inside; ++j) {
        const std::size_t n = prim.index[order[j]];
        if (n >= mesh->vertices.size()) {
          inside = false;
          break;
        }
        const assets::DatMeshVertex& v = mesh->vertices[n];
        if (mover) {
          rec.positions[j] = position_of({v.x, v.y, v.z});
        } else {
          const assets::DatPoint p = assets::dat_transform_point(placement, packed(v));
          rec.positions[j] = position_of({p.x, p.y, p.z});
        }
        rec.normals[j] = normal_of(v, placed);
        rec.colours[j] = colour_of(v.w);
      }
      if (inside) out.prims.push_back(rec);
    }
  }
  if (out.prims.empty()) return std::nullopt;
  out.texture = (std::uint32_t{entry.page_base} & 0xFF9Fu) | (std::uint32_t{entry.clut_base} << 16);
  out.blend = static_cast<std::uint8_t>((entry.page_base >> 5) & 3);
  return out;
}

}  // namespace gw::game
