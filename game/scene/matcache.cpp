// game/scene/matcache.cpp: materials derived from the page meshes' standard materials.
#include "scene/matcache.hpp"

#include "kart_shaders.hpp"

namespace gw::game {

// Derives kart-tinted materials from stored ones and recognises them by the address of their
// shader words, not by content, so a tinted material must point at the same span that
// KartTint::fragment returns.
std::span<const std::uint32_t> KartTint::fragment() { return shaders::kart_tint_glsl(); }

bool matcache_is_kart_tint(const engine::render::Material& material) {
  return material.extension &&
         material.extension->fragment_spirv.data() == KartTint::fragment().data();
}

MaterialHandle matcache_kart_tint_material(MaterialStore& materials, const MaterialHandle& base) {
  const engine::render::Material* found = materials.get(base);
  // The copy is complete before add is called, so the pointer into the store is no longer needed
  // when the store changes.
  engine::render::Material copy = found ? *found : engine::render::Material{};
  return materials.add(engine::render::extended(std::move(copy), KartTint{}));
}

}  // namespace gw::game
