// game/scene/matcache.hpp: materials derived from the page meshes' standard materials: the kart
// tint variant every kart mesh draws with.
#pragma once

#include <cstdint>
#include <glm/vec4.hpp>
#include <span>

#include "scene/psxmesh.hpp"

namespace gw::game {

/// The kart extension of the standard material: the colour factors (r, g, b; w unread, kept 1)
/// that multiply the unlit colour in gamma-encoded space, saturating at 1.
struct KartTint {
  glm::vec4 rgb{1.0f};
  static std::span<const std::uint32_t> fragment();
  glm::vec4 uniform() const { return rgb; }
};

/// Whether a material carries the KartTint extension.
bool matcache_is_kart_tint(const engine::render::Material& material);

/// A new kart-tint material: a whole copy of `base` (the default material when the base is not in
/// the store) with factors (1, 1, 1, 1). Every call makes a new material.
MaterialHandle matcache_kart_tint_material(MaterialStore& materials, const MaterialHandle& base);

}  // namespace gw::game
