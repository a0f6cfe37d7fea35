// game/scene/scenepush.cpp: the scenery material with its depth push and far cuts.
#include "scene/scenepush.hpp"

#include <bit>
#include <vector>

#include "scene_shaders.hpp"
#include "services/racestate.hpp"

namespace gw::game {

// Makes depth-pushed copies of scenery materials and keeps their far cut in step with the split
// screen. The cache hands out one copy per base and parameter set, each holding both cuts beside
// the one in use. The system added by the plugin compares the split-screen byte with the last one
// seen and, on a change, rewrites the cut in use of the extended materials in the store.
std::span<const std::uint32_t> OtPush::fragment() { return shaders::ot_push_frag(); }

bool scenepush_is_otpush(const engine::render::Material& material) {
  // Compares the address of the shader words, not their content, so fragment() must return the
  // same storage on each call.
  return material.extension && material.extension->fragment_spirv.data() == OtPush::fragment().data();
}

MaterialHandle matcache_otpush_material(OtPushCache& cache, MaterialStore& materials,
                                        const MaterialHandle& base, float push, float far_cut,
                                        float split_far_cut) {
  // Bit patterns give the floats an exact order for the map; 0.0 and -0.0 therefore make separate
  // entries.
  const OtPushCache::Key key{base.id(), std::bit_cast<std::uint32_t>(push),
                             std::bit_cast<std::uint32_t>(far_cut),
                             std::bit_cast<std::uint32_t>(split_far_cut)};
  if (const auto it = cache.materials.find(key); it != cache.materials.end()) return it->second;
  const engine::render::Material* found = materials.get(base);
  engine::render::Material copy = found ? *found : engine::render::Material{};
  // The push replaces whatever bias kept the base apart from its neighbours.
  copy.depth_bias = 0;
  const MaterialHandle handle = materials.add(
      engine::render::extended(std::move(copy), OtPush{{push, far_cut, split_far_cut, far_cut}}));
  cache.materials.emplace(key, handle);
  return handle;
}

void scenepush_far_cut_step(FarCutSwitch& state, std::uint8_t split_screen,
                            MaterialStore& materials) {
  if (split_screen == state.last) return;
  state.last = split_screen;
  // Handles are gathered first so that the store is not changed while it is being walked.
  std::vector<MaterialHandle> pushed;
  materials.for_each([&](const MaterialHandle& h, const engine::render::Material& m) {
    if (scenepush_is_otpush(m)) pushed.push_back(h);
  });
  for (const MaterialHandle& h : pushed) {
    engine::render::Material* m = materials.get_mut(h);
    glm::vec4& p = m->extension->uniform;
    // With p = (1.75, 100, 60, 100), a byte of 1 sets p.y to 60 and another value sets it back to
    // 100.
    p.y = split_screen == 1 ? p.z : p.w;
  }
}

void scenepush_far_cut_switch(engine::World& world) {
  const SplitScreen* split = world.get_resource<SplitScreen>();
  if (split == nullptr) return;
  FarCutSwitch& state = world.local<FarCutSwitch>();
  // Repeats the step's own test so that the store is requested for writing only on a change.
  if (split->value == state.last) return;
  scenepush_far_cut_step(state, split->value, world.resource_mut<MaterialStore>());
}

void scenepush_plugin(engine::App& app) {
  app.add_system(engine::schedules::UPDATE, "scenepush_far_cut_switch", scenepush_far_cut_switch);
}

}  // namespace gw::game
