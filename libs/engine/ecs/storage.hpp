// libs/engine/ecs/storage.hpp: one component type's storage, a sparse set with change ticks.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/fault.hpp"
#include "engine/ecs/entity.hpp"
#include "engine/ecs/type_name.hpp"

namespace gw::engine {

/// When a component was added and last changed, in world ticks.
struct ComponentTicks {
  Tick added = 0;
  Tick changed = 0;
};

/// The part of a storage that does not depend on the component type: which entities have the
/// component (a dense list, for iteration) and where each one sits (a sparse table by index).
class StorageBase {
 public:
  virtual ~StorageBase() = default;

  bool contains(Entity e) const {
    if (e.index >= sparse_.size() || sparse_[e.index] == 0) return false;
    return entities_[sparse_[e.index] - 1] == e;
  }
  std::size_t size() const { return entities_.size(); }
  const std::vector<Entity>& entities() const { return entities_; }
  const ComponentTicks& ticks(Entity e) const { return ticks_[slot(e)]; }
  void mark_changed(Entity e, Tick now) { ticks_[slot(e)].changed = now; }

  /// Removes the entity's component; false when it had none.
  virtual bool remove(Entity e) = 0;
  virtual const std::string& component_name() const = 0;

  /// Queries hold this above zero while they iterate: adding or removing a component of this
  /// type then would move values under them, so it stops the program instead.
  int iterating = 0;

 protected:
  std::size_t slot(Entity e) const { return sparse_[e.index] - 1; }
  void check_not_iterating(const char* what) const {
    if (iterating > 0)
      gw::base::fatal("cannot " + std::string{what} + " a " + component_name() +
                      " while a query iterates them; queue the change as a command");
  }

  std::vector<std::uint32_t> sparse_;  // entity index -> dense slot + 1, 0 when absent
  std::vector<Entity> entities_;
  std::vector<ComponentTicks> ticks_;
};

template <class T>
class Storage final : public StorageBase {
 public:
  Storage() : name_(type_name<T>()) {}

  /// Inserts or replaces the entity's component; both count as a change at `now`.
  T& insert(Entity e, T value, Tick now) {
    if (contains(e)) {
      const std::size_t s = slot(e);
      values_[s] = std::move(value);
      ticks_[s].changed = now;
      return values_[s];
    }
    check_not_iterating("add");
    if (e.index >= sparse_.size()) sparse_.resize(std::size_t{e.index} + 1, 0);
    entities_.push_back(e);
    values_.push_back(std::move(value));
    ticks_.push_back({now, now});
    sparse_[e.index] = static_cast<std::uint32_t>(entities_.size());
    return values_.back();
  }

  bool remove(Entity e) override {
    if (!contains(e)) return false;
    check_not_iterating("remove");
    const std::size_t s = slot(e);
    const std::size_t last = entities_.size() - 1;
    if (s != last) {  // move the last one into the hole
      entities_[s] = entities_[last];
      values_[s] = std::move(values_[last]);
      ticks_[s] = ticks_[last];
      sparse_[entities_[s].index] = static_cast<std::uint32_t>(s + 1);
    }
    entities_.pop_back();
    values_.pop_back();
    ticks_.pop_back();
    sparse_[e.index] = 0;
    return true;
  }

  /// The entity's component, or null. Reading never counts as a change.
  const T* get(Entity e) const { return contains(e) ? &values_[slot(e)] : nullptr; }
  /// The entity's component for writing, marked changed at `now`; null when absent.
  T* get_mut(Entity e, Tick now) {
    if (!contains(e)) return nullptr;
    const std::size_t s = slot(e);
    ticks_[s].changed = now;
    return &values_[s];
  }
  /// Unchecked access for queries that already know the entity has the component.
  const T& at(Entity e) const { return values_[slot(e)]; }
  T& at_mut(Entity e, Tick now) {
    const std::size_t s = slot(e);
    ticks_[s].changed = now;
    return values_[s];
  }

  const std::string& component_name() const override { return name_; }

 private:
  std::vector<T> values_;
  std::string name_;
};

}  // namespace gw::engine
