// libs/engine/app/transform.cpp: transform matrices and the depth-first propagation.
#include "engine/app/transform.hpp"

#include <deque>
#include <utility>
#include <vector>

#include "engine/app/app.hpp"

namespace gw::engine {

glm::mat3 Transform::linear() const {
  glm::mat3 m = glm::mat3_cast(rotation);
  m[0] *= scale.x;
  m[1] *= scale.y;
  m[2] *= scale.z;
  return m;
}

glm::mat4 Transform::to_matrix() const { return GlobalTransform::from(*this).to_matrix(); }

glm::mat4 GlobalTransform::to_matrix() const {
  glm::mat4 m{linear};
  m[3] = glm::vec4(translation, 1.0f);
  return m;
}

void propagate_transforms(World& world) {
  // Straight to the storages: this runs over every transformed entity each frame. The walk
  // adds nothing to any storage, so pointers into them stay valid until it ends.
  const Storage<Transform>* locals = world.components<Transform>();
  if (locals == nullptr) return;
  const Storage<Parent>* parents = world.components<Parent>();
  const Storage<Children>* children = world.components<Children>();
  Storage<GlobalTransform>* globals = world.components<GlobalTransform>();
  const Tick now = world.change_tick();
  struct Item {
    Entity entity;
    const GlobalTransform* parent;  // null for a root
  };
  std::vector<Item> stack;
  std::deque<std::pair<Entity, GlobalTransform>> missing;  // global transforms removed by hand
  for (const Entity root : locals->entities()) {
    const Parent* parent = parents == nullptr ? nullptr : parents->get(root);
    if (parent != nullptr && locals->contains(parent->entity)) continue;  // reached from its parent
    stack.push_back({root, nullptr});
    while (!stack.empty()) {
      const Item item = stack.back();
      stack.pop_back();
      const Transform* local = locals->get(item.entity);
      if (local == nullptr) continue;  // the chain breaks here; its children are roots
      const GlobalTransform global =
          item.parent != nullptr ? item.parent->mul(*local) : GlobalTransform::from(*local);
      const GlobalTransform* written = globals == nullptr ? nullptr : globals->get(item.entity);
      if (written == nullptr) {
        written = &missing.emplace_back(item.entity, global).second;
      } else if (!(*written == global)) {
        *globals->get_mut(item.entity, now) = global;
      }
      const Children* kids = children == nullptr ? nullptr : children->get(item.entity);
      if (kids == nullptr) continue;
      for (auto it = kids->entities.rbegin(); it != kids->entities.rend(); ++it)
        stack.push_back({*it, written});
    }
  }
  // Rare: a global transform removed by hand comes back, added after the walk.
  for (const auto& [e, global] : missing) world.insert(e, global);
}

void transform_plugin(App& app) {
  app.world().require<Transform, GlobalTransform>();
  app.add_system(schedules::POST_UPDATE, "propagate_transforms", propagate_transforms)
      .in_set(sets::TRANSFORM_PROPAGATE);
}

}  // namespace gw::engine
