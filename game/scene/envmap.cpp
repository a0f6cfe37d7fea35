// game/scene/envmap.cpp: building the environment-mapped primitives of a scenery object.
#include "scene/envmap.hpp"

#include <cmath>
#include <limits>

#include "engine/app/app.hpp"
#include "engine/app/visibility.hpp"
#include "engine/ecs/world.hpp"
#include "scene/parts.hpp"

namespace gw::game {

namespace {

// Turns the environment-mapped groups of a scenery mesh into effect primitives whose texture
// coordinates depend on the camera. envmap_build runs per object and stores positions, normals and
// colours in EnvPrims. On each frame envmap_collect takes the single chase camera, and envmap_prim
// moves the stored corners into the world, projects them and asks envmap_texel for the texel that
// the normal and screen position select. The results are appended to FxPrims, so collection has to
// run before the frame is prepared.
constexpr std::uint16_t GROUP_MODE_MASK = 0x18;
constexpr std::uint16_t GROUP_ENVMAP = 0x08;
// A triangle in a quad's four slots: its first corner again in the last.
constexpr std::array<std::uint8_t, 4> TRIANGLE_PADDED_ORDER = {0, 1, 2, 0};

glm::vec3 position_of(const PsxPos& p) {
  const auto v = psx_position(p);
  return {v[0], v[1], v[2]};
}

// The casts to 16 bits stop a negative coordinate from filling the fields above it: x = -1, y = 2,
// z = 0 packs to 0x2FFFF.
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
    // The byte is read as signed and scaled by 32, so 127 becomes 4064 and -128 becomes -4096.
    return std::int64_t{32} * static_cast<std::int8_t>(static_cast<std::uint8_t>(*v.extra >> shift));
  };
  return {byte(8), byte(16), byte(24)};
}

glm::vec3 normal_of(const assets::DatMeshVertex& v, const assets::ObjectPlacement* placed) {
  const auto n = raw_normal(v);
  // Without a placement only the signs of y and z are turned; with one, the matrix is applied
  // first. Its entries count 4096 as 1, hence the division.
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
  // Widens a 5-bit channel to 8 bits, so 31 becomes 248. The first channel comes from bits 10 to
  // 14: 0x7C00 gives {248, 0, 0}.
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
  // A mover keeps its mesh coordinates and normals, since its own transform is applied later in
  // envmap_prim. For other objects the placement is worked into both here.
  const assets::ObjectPlacement* placed = mover ? nullptr : &placement;

  EnvPrims out;
  for (const assets::DatPrimGroup& group : mesh->groups) {
    // Both mode bits are compared, so a kind with 0x18 set does not count as environment-mapped.
    if ((group.kind & GROUP_MODE_MASK) != GROUP_ENVMAP) continue;
    const bool triangle = (group.kind & 1) != 0;
    const auto& order = triangle ? TRIANGLE_PADDED_ORDER : PSX_QUAD_ORDER;
    const std::size_t corners = triangle ? 3 : 4;
    for (const assets::DatPrim& prim : group.prims) {
      EnvPrim rec;
      rec.triangle = triangle ? 1 : 0;
      rec.cull = (group.kind & 2) == 0 ? 1 : 0;
      bool inside = true;
      for (std::size_t j = 0; j < corners && inside; ++j) {
        const std::size_t n = prim.index[order[j]];
        // One index beyond the vertex list drops the whole primitive, not just the corner.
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
  // Bits 5 and 6 of the page word are the blend mode, so they are cleared here and kept in blend
  // instead: 0x35 gives page 0x15 and blend 1. The clut goes into the upper half, and envmap_prim
  // takes the two apart again.
  out.texture = (std::uint32_t{entry.page_base} & 0xFF9Fu) | (std::uint32_t{entry.clut_base} << 16);
  out.blend = static_cast<std::uint8_t>((entry.page_base >> 5) & 3);
  return out;
}

namespace {

// Saturating conversion; NaN gives 0.
std::int32_t to_i32(double v) {
  // NaN must be caught first: it fails both comparisons below and would reach the cast, which is
  // undefined for it.
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

std::uint32_t bits(std::int32_t v) { return static_cast<std::uint32_t>(v); }

// The camera looks along negative z. A corner must lie beyond this small distance, which also
// keeps the division by v.z away from zero.
constexpr float BEHIND_PLANE = -0.00001f;

}  // namespace

std::array<std::uint8_t, 2> envmap_texel(std::int32_t sx, std::int32_t sy, std::int32_t nx,
                                         std::int32_t ny, std::int32_t nz) {
  // The game's registers wrap, so everything is done on 32-bit unsigned values.
  std::uint32_t t = 0;
  std::uint32_t base = 0;
  // A normal with positive nz uses the full nx around column 64. At the screen centre, nx = 4064
  // gives u = 95 and nx = -4064 gives u = 32.
  if (nz > 0) {
    t = bits(nx);
    base = 64;
  } else {
    // Other normals use half of nx, mirrored, and start from the outer columns: nx = -4064 gives u
    // = 32 + 15 = 47, nx = 4064 gives 95 - 16 = 79.
    t = (0u - bits(nx)) >> 1;
    base = nx < 0 ? 32 : 95;
  }
  // A negative sum becomes a huge unsigned value, but only the low 8 bits are kept, so the shift
  // acts like a signed one. The screen position adds one texel per 16 units.
  const std::uint32_t u = ((t + 8u * bits(sx)) >> 7) + base;
  const std::uint32_t v = (2u * (bits(ny) + 8u * bits(sy)) + 16384u) >> 8;
  return {static_cast<std::uint8_t>(u & 0xFF), static_cast<std::uint8_t>(v & 0xFF)};
}

EnvEye envmap_eye(const engine::GlobalTransform& camera) {
  // The transposed matrix stands for the inverse rotation, which holds only while the camera's
  // transform has no scale.
  return {glm::inverse(camera.to_matrix()), glm::transpose(camera.linear)};
}

std::optional<FxPrim> envmap_prim(const EnvPrim& prim, const EnvPrims& owner,
                                  const engine::GlobalTransform& placed, const EnvEye& eye) {
  FxPrim out;
  const std::size_t n = prim.triangle == 1 ? 3 : 4;
  glm::vec3 sum{0.0f};
  for (std::size_t k = 0; k < n; ++k) {
    const glm::vec3 p = placed.transform_point(prim.positions[k]);
    const glm::vec4 v = eye.view_from_world * glm::vec4(p, 1.0f);
    // One corner at or behind the plane drops the primitive for this frame; nothing is clipped.
    if (!(v.z < BEHIND_PLANE)) return std::nullopt;
    // v.z is negative, so x grows to the right and y downward: a view position of (1, 0.5, -4)
    // gives sx = 64 and sy = -20.
    const std::int32_t sx = to_i32(std::round(-256.0 * v.x / v.z));
    const std::int32_t sy = to_i32(std::round(160.0 * v.y / v.z));

    const glm::vec3 stored = prim.normals[k];
    // The length is taken before the transform and put back afterwards, so scale in the object's
    // transform does not change the texel.
    const float len = glm::length(stored);
    const glm::vec3 turned = placed.linear * stored;
    const float inv = 1.0f / glm::length(turned);
    // A zero normal makes inv infinite; it is then treated as zero instead of spreading NaN.
    const glm::vec3 unit = std::isfinite(inv) && inv > 0.0f ? turned * inv : glm::vec3(0.0f);
    const glm::vec3 nv = eye.rt * unit;
    const std::int32_t nx = to_i32(std::floor(double{len} * nv.x));
    const std::int32_t ny = to_i32(std::floor(-double{len} * nv.y));
    const std::int32_t nz = to_i32(std::floor(double{len} * nv.z));
    const auto [u, tv] = envmap_texel(sx, sy, nx, ny, nz);

    const PsxRgb& c = prim.colours[k];
    // Half a texel is added to aim at the texel's centre. Colours count 128 as full strength, so
    // 248 becomes 1.9375.
    out.corners[k] = {static_cast<float>(u) + 0.5f, static_cast<float>(tv) + 0.5f,
                      p.x, p.y, p.z,
                      static_cast<float>(c[0]) / 128.0f, static_cast<float>(c[1]) / 128.0f,
                      static_cast<float>(c[2]) / 128.0f};
    sum += p;
  }
  out.centre = sum / static_cast<float>(n);
  out.ground_eps = -1.0f;
  out.ground_radius = 0.0f;
  out.depth_pull = 0.01f;
  out.texture = 1;
  out.tpage = static_cast<std::uint16_t>(owner.texture & 0xFFFF);
  out.clut = static_cast<std::uint16_t>(owner.texture >> 16);
  out.semi = 1;
  out.abr = owner.blend;
  out.depth_test = 1;
  out.smooth = 0;
  out.triangle = prim.triangle;
  out.exclusive = 1;
  out.cull = prim.cull;
  out.view = FX_VIEW_CHASE;
  out.layer = 0;
  return out;
}

void envmap_collect(engine::World& world) {
  std::optional<engine::GlobalTransform> camera;
  std::size_t cameras = 0;
  world.query<const engine::GlobalTransform>().with<ChaseCamera>().each(
      [&](engine::Entity, const engine::GlobalTransform& g) {
        ++cameras;
        camera = g;
      });
  // With no chase camera, or several, there is no single eye to reflect, so nothing is added.
  if (cameras != 1) return;
  FxPrims* out = world.get_resource_mut<FxPrims>();
  if (out == nullptr) return;
  const EnvEye eye = envmap_eye(*camera);
  world.query<const EnvPrims, const engine::GlobalTransform, const engine::InheritedVisibility>()
      .each([&](engine::Entity, const EnvPrims& env, const engine::GlobalTransform& g,
                const engine::InheritedVisibility& vis) {
        if (!vis.visible) return;
        // Appends to the list without clearing it, so primitives already collected stay.
        for (const EnvPrim& prim : env.prims)
          if (auto p = envmap_prim(prim, env, g, eye)) out->prims.push_back(*p);
      });
}

void envmap_plugin(engine::App& app) {
  app.add_system(engine::schedules::POST_UPDATE, "envmap_collect", envmap_collect)
      .after("psxfx_collect_semi")
      .before("psxfx_prepare_frame");
}

}  // namespace gw::game
