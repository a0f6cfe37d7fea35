// libs/engine/ecs/commands.hpp: deferred changes to the world, applied after the queuing system.
#pragma once

#include <functional>
#include <utility>

#include "engine/ecs/world.hpp"

namespace gw::engine {

class EntityCommands;

/// Queues changes on the world. A spawned entity's id is reserved at once (so it can be stored
/// or given children), but its components arrive when the queue is applied. Commands on an
/// entity that is gone by then do nothing.
class Commands {
 public:
  explicit Commands(World& world) : world_(&world) {}

  template <class... Cs>
  EntityCommands spawn(Cs... components);
  /// Commands on an existing entity.
  EntityCommands entity(Entity e);
  /// Despawns the entity with its descendants.
  void despawn(Entity e) {
    queue([e](World& w) { w.despawn(e); });
  }
  template <class R>
  void insert_resource(R value) {
    queue([value = std::move(value)](World& w) mutable { w.insert_resource(std::move(value)); });
  }
  template <class R>
  void remove_resource() {
    queue([](World& w) { w.remove_resource<R>(); });
  }
  /// Any change, as a function of the world.
  void queue(std::move_only_function<void(World&)> command) {
    world_->queue_command(std::move(command));
  }

  World& world() { return *world_; }

 private:
  World* world_;
};

/// Spawns children under one parent (EntityCommands::with_children).
class ChildSpawner {
 public:
  ChildSpawner(Commands commands, Entity parent) : commands_(commands), parent_(parent) {}
  template <class... Cs>
  EntityCommands spawn(Cs... components);
  Entity parent() const { return parent_; }

 private:
  Commands commands_;
  Entity parent_;
};

/// Commands on one entity, chainable.
class EntityCommands {
 public:
  EntityCommands(Commands commands, Entity e) : commands_(commands), entity_(e) {}

  Entity id() const { return entity_; }

  template <class C>
  EntityCommands& insert(C component) {
    const Entity e = entity_;
    commands_.queue([e, c = std::move(component)](World& w) mutable {
      if (w.alive(e)) w.insert(e, std::move(c));
    });
    return *this;
  }
  template <class C>
  EntityCommands& remove() {
    const Entity e = entity_;
    commands_.queue([e](World& w) { w.remove<C>(e); });
    return *this;
  }
  EntityCommands& despawn() {
    commands_.despawn(entity_);
    return *this;
  }
  /// Makes `child` the last child of this entity.
  EntityCommands& add_child(Entity child) {
    const Entity parent = entity_;
    commands_.queue([parent, child](World& w) {
      if (w.alive(parent) && w.alive(child)) w.add_child(parent, child);
    });
    return *this;
  }
  /// build(ChildSpawner&) spawns this entity's children; they are attached in spawn order.
  template <class F>
  EntityCommands& with_children(F&& build) {
    ChildSpawner spawner{commands_, entity_};
    build(spawner);
    return *this;
  }
  /// fn(world, event, target) runs for every E triggered on this entity.
  template <class E, class F>
  EntityCommands& observe(F fn) {
    const Entity e = entity_;
    commands_.queue([e, fn = std::move(fn)](World& w) mutable {
      if (w.alive(e)) w.observe<E>(e, std::move(fn));
    });
    return *this;
  }

 private:
  Commands commands_;
  Entity entity_;
};

template <class... Cs>
EntityCommands Commands::spawn(Cs... components) {
  const Entity e = world_->spawn_empty();
  queue([e, ... cs = std::move(components)](World& w) mutable {
    if (w.alive(e)) (w.insert(e, std::move(cs)), ...);
  });
  return EntityCommands{*this, e};
}

inline EntityCommands Commands::entity(Entity e) { return EntityCommands{*this, e}; }

template <class... Cs>
EntityCommands ChildSpawner::spawn(Cs... components) {
  EntityCommands child = commands_.spawn(std::move(components)...);
  EntityCommands{commands_, parent_}.add_child(child.id());
  return child;
}

inline Commands World::commands() { return Commands{*this}; }

}  // namespace gw::engine
