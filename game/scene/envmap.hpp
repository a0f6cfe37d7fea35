// game/scene/envmap.hpp: the environment-mapped polygon groups of a scenery object, prepared once
// per course load with their normals and colours; the effects side places the course's
// environment texture on them every frame from the normals.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <glm/glm.hpp>

#include "assets/dat.hpp"
#include "engine/app/transform.hpp"
#include "fx/psxfx.hpp"
#include "scene/psxmesh.hpp"

namespace gw::engine {
class App;
class World;
}

namespace gw::game {

/// The texture entry that names the course's environment texture.
inline constexpr std::size_t ENVMAP_TEXTURE_ENTRY = 14;

/// One environment-mapped triangle or quad (a quad's corners stored 0, 1, 3, 2).
struct EnvPrim {
  std::array<glm::vec3, 4> positions{};  ///< renderer units, y up
  std::array<glm::vec3, 4> normals{};    ///< 4096 = unit length, y and z negated
  std::array<PsxRgb, 4> colours{};       ///< the vertex colour's 5-bit channels shifted left by 3
  std::uint8_t triangle = 0;             ///< 1: three corners, corner 3 all zero
  std::uint8_t cull = 0;                 ///< 1: one-sided
  bool operator==(const EnvPrim&) const = default;
};

/// The component of a scenery object with environment-mapped groups.
struct EnvPrims {
  std::vector<EnvPrim> prims;  ///< group by group, primitive by primitive
  std::uint32_t texture = 0;   ///< page word without bits 5-6, CLUT word in the high half
  std::uint8_t blend = 0;      ///< the page word's semi-transparency mode, bits 5-6
  bool operator==(const EnvPrims&) const = default;
};

/// The environment-mapped primitives of `object`, or nothing when the course has no environment
/// texture or the object no qualifying group. A mover's corners stay in model space (its
/// transform places them). A primitive naming a vertex outside the mesh is skipped.
std::optional<EnvPrims> envmap_build(const assets::CourseDat& course,
                                     const assets::DatObject& object,
                                     std::span<const std::int16_t> sine,
                                     std::span<const DatTexEntry, 32> table, bool mover);

/// The texel the game's integer formula gives a corner at screen position (sx, sy) whose normal,
/// seen from the camera, is (nx, ny, nz) at the stored scale.
std::array<std::uint8_t, 2> envmap_texel(std::int32_t sx, std::int32_t sy, std::int32_t nx,
                                         std::int32_t ny, std::int32_t nz);

/// The camera's side of the mapping: world to view, and the transpose of its rotation part.
struct EnvEye {
  glm::mat4 view_from_world{1.0f};
  glm::mat3 rt{1.0f};
};

EnvEye envmap_eye(const engine::GlobalTransform& camera);

/// One environment-mapped primitive placed by `placed` and mapped through `eye` as an effect
/// primitive of player 1's view, or nothing when a corner lies at or behind the camera plane.
std::optional<FxPrim> envmap_prim(const EnvPrim& prim, const EnvPrims& owner,
                                  const engine::GlobalTransform& placed, const EnvEye& eye);

/// Every visible object's environment-mapped primitives through player 1's chase camera (exactly
/// one), appended to `FxPrims`.
void envmap_collect(engine::World& world);

/// Adds `envmap_collect` among the effects pass's collectors: after the semi-transparent
/// primitives, before the frame takes the list.
void envmap_plugin(engine::App& app);

}  // namespace gw::game
