// game/scene/scenepush.hpp: the scenery material with its depth push and far cuts.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <tuple>

#include <glm/vec4.hpp>

#include "engine/app/app.hpp"
#include "scene/psxmesh.hpp"

namespace gw::game {

/// The scenery extension of the standard material: p.x push, p.y far cut in use (0 = none),
/// p.z the cut while the screen is split, p.w the cut for one view; view units.
struct OtPush {
  glm::vec4 p{0.0f};
  static std::span<const std::uint32_t> fragment();
  glm::vec4 uniform() const { return p; }
};

/// Whether a material carries the OtPush extension.
bool scenepush_is_otpush(const engine::render::Material& material);

/// The OtPush materials of one scene load: base material slot, then push, far cut and split far
/// cut as bit patterns.
struct OtPushCache {
  using Key = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>;
  std::map<Key, MaterialHandle> materials;
};

/// The OtPush material for a base standard material (the default material when the base is not
/// in the store), depth bias 0, p = (push, far cut, split far cut, far cut); one per key.
MaterialHandle matcache_otpush_material(OtPushCache& cache, MaterialStore& materials,
                                        const MaterialHandle& base, float push, float far_cut,
                                        float split_far_cut);

/// The far-cut switch's memory: the split-screen byte seen last.
struct FarCutSwitch {
  std::uint8_t last = 0;
};

/// On a change of the split-screen byte, points every OtPush material's cut in use at its
/// split-screen cut (1) or its single-view cut (otherwise); nothing is touched without a change.
void scenepush_far_cut_step(FarCutSwitch& state, std::uint8_t split_screen,
                            MaterialStore& materials);

/// Per frame: the far-cut step with the shell's split-screen byte (nothing while it is absent).
void scenepush_far_cut_switch(engine::World& world);

/// ScenePushPlugin: the far-cut switch in the per-frame update.
void scenepush_plugin(engine::App& app);

}  // namespace gw::game
