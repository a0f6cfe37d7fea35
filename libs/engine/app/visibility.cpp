// libs/engine/app/visibility.cpp: propagation of visibility down the hierarchy.
#include "engine/app/visibility.hpp"

#include <utility>
#include <vector>

#include "engine/app/app.hpp"

namespace gw::engine {

// Walks each entity tree from its roots down and stores whether an entity is shown, using the
// parent's result where its own switch says Inherited. The entities come from the Visibility
// storage. A result goes straight into InheritedVisibility, or into a side list that is inserted
// once the walk is over. The plugin makes the one component require the other and puts the walk in
// POST_UPDATE. The layer lookup stands apart and plays no part in the walk.
RenderLayers render_layers_of(const World& world, Entity e) {
  const RenderLayers* layers = world.get<RenderLayers>(e);
  return layers == nullptr ? RenderLayers{} : *layers;
}

namespace {
bool resolve(Visibility v, bool parent_visible) {
  switch (v) {
    case Visibility::Hidden:
      return false;
    case Visibility::Visible:
      return true;
    case Visibility::Inherited:
      break;
  }
  return parent_visible;
}
}  // namespace

void propagate_visibility(World& world) {
  // Straight to the storages, like transform propagation.
  const Storage<Visibility>* switches = world.components<Visibility>();
  if (switches == nullptr) return;
  const Storage<Parent>* parents = world.components<Parent>();
  const Storage<Children>* children = world.components<Children>();
  Storage<InheritedVisibility>* results = world.components<InheritedVisibility>();
  const Tick now = world.change_tick();
  struct Item {
    Entity entity;
    bool parent_visible;
  };
  std::vector<Item> stack;
  std::vector<std::pair<Entity, bool>> missing;  // inherited visibility removed by hand
  for (const Entity root : switches->entities()) {
    const Parent* parent = parents == nullptr ? nullptr : parents->get(root);
    if (parent != nullptr && switches->contains(parent->entity))
      continue;  // reached from its parent
    // A root starts from true, so Inherited on a root means visible. With a Hidden root, an
    // Inherited child gets false, yet a Visible grandchild below it gets true again.
    stack.push_back({root, true});
    while (!stack.empty()) {
      const Item item = stack.back();
      stack.pop_back();
      const Visibility* v = switches->get(item.entity);
      if (v == nullptr) continue;  // the chain breaks here; its children are roots
      const bool visible = resolve(*v, item.parent_visible);
      const InheritedVisibility* old = results == nullptr ? nullptr : results->get(item.entity);
      // The insert waits because adding a component here could move the storage being read, and
      // results may be null.
      if (old == nullptr)
        missing.push_back({item.entity, visible});
      else if (old->visible != visible)
        results->get_mut(item.entity, now)->visible = visible;
      const Children* kids = children == nullptr ? nullptr : children->get(item.entity);
      if (kids == nullptr) continue;
      // Sibling order does not matter here: each item carries its parent's result by value.
      for (const Entity child : kids->entities) stack.push_back({child, visible});
    }
  }
  for (const auto& [e, visible] : missing) world.insert(e, InheritedVisibility{visible});
}

void visibility_plugin(App& app) {
  app.world().require<Visibility, InheritedVisibility>();
  app.add_system(schedules::POST_UPDATE, "propagate_visibility", propagate_visibility)
      .in_set(sets::VISIBILITY_PROPAGATE);
}

}  // namespace gw::engine
