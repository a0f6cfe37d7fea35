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
#include "scene/psxmesh.hpp"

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

}  // namespace gw::game
