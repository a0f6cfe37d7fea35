// game/karts/eyes.cpp: the eye masks: an entity tree drawn by one player's cameras only.
#include "karts/eyes.hpp"

#include <vector>

#include "engine/ecs/commands.hpp"
#include "engine/render/assets.hpp"
#include "fx/psxfx.hpp"

namespace gw::game {
namespace {

constexpr unsigned NEAR_SHARED = 0, FAR_SHARED = 1;
constexpr unsigned NEAR_EYE[2] = {13, 14};
constexpr unsigned FAR_EYE[2] = {15, 16};

// Walks the tree under `root` with an explicit stack, giving meshes their layer and
// semi-transparent descendants the root's mask.
void lay_out(engine::World& world, engine::Commands& commands, engine::Entity root) {
  const EyeMask mask = *world.get<EyeMask>(root);
  std::vector<engine::Entity> stack{root};
  while (!stack.empty()) {
    const engine::Entity e = stack.back();
    stack.pop_back();
    if (world.has<engine::render::MeshHandle>(e)) {
      const engine::RenderLayers* layers = world.get<engine::RenderLayers>(e);
      // The far or near choice comes from the mesh's present layers, so repeated passes keep it: a
      // mesh on layer 15 goes to 1 when the mask is cleared, never to 0.
      const engine::RenderLayers want = eyes_layer(mask.value, eyes_far_world(layers));
      // Written only when different, so an unchanged mesh gets no needless insert.
      if (layers == nullptr || *layers != want) commands.entity(e).insert(want);
    }
    if (e != root && world.has<FxSemi>(e)) {
      const EyeMask* own = world.get<EyeMask>(e);
      // This copy counts as a change of `EyeMask`; the query in `eyes_update` leaves out `FxSemi`
      // entities so that it starts no further walk.
      if (own == nullptr || own->value != mask.value) commands.entity(e).insert(mask);
    }
    for (const engine::Entity c : world.children_of(e)) stack.push_back(c);
  }
}

}  // namespace

engine::RenderLayers eyes_layer(std::uint8_t mask, bool far_world) {
  // Masks 0 and 3 both fall through to the shared layer.
  const unsigned m = mask & 3u;
  if (m == 1 || m == 2)
    return engine::RenderLayers::layer(far_world ? FAR_EYE[m - 1] : NEAR_EYE[m - 1]);
  return engine::RenderLayers::layer(far_world ? FAR_SHARED : NEAR_SHARED);
}

bool eyes_far_world(const engine::RenderLayers* layers) {
  if (layers == nullptr) return false;
  return layers->intersects(
      engine::RenderLayers::layer(FAR_SHARED).with(FAR_EYE[0]).with(FAR_EYE[1]));
}

void eyes_update(engine::World& world) {
  // Roots are gathered first, so the query has finished before any tree is walked.
  std::vector<engine::Entity> roots;
  world.query<const EyeMask>().changed<EyeMask>().without<FxSemi>().each(
      [&](engine::Entity e, const EyeMask&) { roots.push_back(e); });
  engine::Commands commands = world.commands();
  for (const engine::Entity root : roots) lay_out(world, commands, root);
}

void eyes_plugin(engine::App& app) {
  app.add_system(engine::schedules::POST_UPDATE, "eyes_update", eyes_update)
      .before(engine::sets::VISIBILITY_CHECK);
}

}  // namespace gw::game
