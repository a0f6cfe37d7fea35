// libs/engine/ecs/world.hpp: the world: entities, components, resources, messages, observers,
// deferred commands, per-system local state and the named schedules that run systems on it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/fault.hpp"
#include "engine/ecs/entity.hpp"
#include "engine/ecs/message.hpp"
#include "engine/ecs/storage.hpp"
#include "engine/ecs/type_name.hpp"

namespace gw::engine {

class World;
class Commands;
class Schedule;
struct System;
template <class... Cs>
class Query;

/// A key per C++ type for the world's tables: the address of a variable that exists once per
/// type in the program. Cheaper to hash than std::type_index, which hashes the type's name.
using TypeKey = const void*;
template <class T>
inline constexpr char TYPE_KEY_ANCHOR = 0;
template <class T>
constexpr TypeKey type_key() {
  return &TYPE_KEY_ANCHOR<T>;
}

/// A type-erased owned value: resources and local state are kept in these.
struct AnyBox {
  virtual ~AnyBox() = default;
};
template <class T>
struct Box final : AnyBox {
  explicit Box(T v) : value(std::move(v)) {}
  T value;
};

/// One system's own state across runs, by type (`World::local<T>()`).
using LocalStore = std::unordered_map<TypeKey, std::unique_ptr<AnyBox>>;

/// Components every entity of the hierarchy may carry: its parent, and its children in order.
struct Parent {
  Entity entity;
};
struct Children {
  std::vector<Entity> entities;
};

/// The world. Single-threaded: every system gets the whole world, one system at a time.
///
/// Change detection works in ticks: each system run has its own tick, every change records the
/// tick it happened at, and "changed" inside a system means "changed after this system last
/// ran" (for a system that never ran, everything counts as changed).
class World {
 public:
  World();
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // ---- entities -------------------------------------------------------------------------

  /// A new entity without components.
  Entity spawn_empty();
  /// A new entity with the given components.
  template <class... Cs>
  Entity spawn(Cs... components) {
    const Entity e = spawn_empty();
    (insert(e, std::move(components)), ...);
    return e;
  }
  bool alive(Entity e) const {
    return e.index < generations_.size() && alive_[e.index] &&
           generations_[e.index] == e.generation;
  }
  /// Despawns the entity and all its descendants, and takes it out of its parent's children.
  /// False when it was already gone.
  bool despawn(Entity e);
  /// The number of live entities.
  std::size_t entity_count() const { return alive_count_; }

  // ---- components -----------------------------------------------------------------------

  /// Adds or replaces a component. A type's first insert on an entity runs the requirements
  /// registered with require<T, R>(). Inserting on a dead entity stops the program.
  template <class T>
  T& insert(Entity e, T component) {
    if (!alive(e))
      gw::base::fatal("insert " + type_name<T>() + " on an entity that does not exist");
    Storage<T>& s = storage_for<T>();
    const bool is_new = !s.contains(e);
    T& out = s.insert(e, std::move(component), tick_);
    if (is_new) run_insert_hooks(type_key<T>(), e);
    return out;  // hooks never add to T's own storage, so the reference still holds
  }
  template <class T>
  bool remove(Entity e) {
    Storage<T>* s = storage_of<T>();
    return s != nullptr && s->remove(e);
  }
  template <class T>
  bool has(Entity e) const {
    const Storage<T>* s = storage_of<T>();
    return s != nullptr && s->contains(e);
  }
  /// The component for reading, or null.
  template <class T>
  const T* get(Entity e) const {
    const Storage<T>* s = storage_of<T>();
    return s == nullptr ? nullptr : s->get(e);
  }
  /// The component for writing, or null; counts as a change.
  template <class T>
  T* get_mut(Entity e) {
    Storage<T>* s = storage_of<T>();
    return s == nullptr ? nullptr : s->get_mut(e, tick_);
  }
  /// Writes the component only when the value differs (or it is missing), so that readers see a
  /// change only when there is one. True when it wrote.
  template <class T>
  bool set_if_neq(Entity e, T value) {
    const T* old = get<T>(e);
    if (old != nullptr && *old == value) return false;
    insert(e, std::move(value));
    return true;
  }
  template <class T>
  void mark_changed(Entity e) {
    Storage<T>* s = storage_of<T>();
    if (s != nullptr && s->contains(e)) s->mark_changed(e, tick_);
  }
  /// Changed (or added) since the running system last ran.
  template <class T>
  bool is_changed(Entity e) const {
    const Storage<T>* s = storage_of<T>();
    return s != nullptr && s->contains(e) && s->ticks(e).changed > last_run_;
  }
  /// Added since the running system last ran.
  template <class T>
  bool is_added(Entity e) const {
    const Storage<T>* s = storage_of<T>();
    return s != nullptr && s->contains(e) && s->ticks(e).added > last_run_;
  }
  /// Whenever a T is added to an entity without an R, a default R is added too (a transform
  /// brings its global transform, a visibility its inherited visibility).
  template <class T, class R>
  void require() {
    insert_hooks_[type_key<T>()].push_back([](World& w, Entity e) {
      if (!w.has<R>(e)) w.insert(e, R{});
    });
  }

  /// Entities with all the listed components; see Query. `const C` reads, plain `C` writes and
  /// marks every visited component changed.
  template <class... Cs>
  Query<Cs...> query();

  /// Direct access to one component type's storage for hot loops (propagation); null until the
  /// first component of the type is added. Unlike queries, it does not guard iteration.
  template <class T>
  Storage<T>* components() {
    return storage_of<T>();
  }

  // ---- hierarchy ------------------------------------------------------------------------

  /// Makes `child` the last child of `parent`, taking it from any earlier parent. Stops the
  /// program when `child` is `parent` or one of its ancestors.
  void add_child(Entity parent, Entity child);
  /// Detaches the entity from its parent; it becomes a root.
  void remove_parent(Entity child);
  /// The entity's parent, if it has one.
  std::optional<Entity> parent_of(Entity e) const;
  /// The entity's children in order (empty when none).
  std::span<const Entity> children_of(Entity e) const;
  /// A new entity with the components, appended to parent's children.
  template <class... Cs>
  Entity spawn_child(Entity parent, Cs... components) {
    const Entity e = spawn(std::move(components)...);
    add_child(parent, e);
    return e;
  }

  // ---- resources ------------------------------------------------------------------------

  /// Inserts or replaces a resource; either counts as a change.
  template <class R>
  R& insert_resource(R value) {
    ResourceSlot& slot = resources_[type_key<R>()];
    const bool is_new = slot.box == nullptr;
    slot.box = std::make_unique<Box<R>>(std::move(value));
    slot.ticks.changed = tick_;
    if (is_new) slot.ticks.added = tick_;
    return static_cast<Box<R>*>(slot.box.get())->value;
  }
  /// Inserts a default-constructed resource unless one exists; returns the one that is there.
  template <class R>
  R& init_resource() {
    if (R* r = get_resource_mut<R>()) return *r;
    return insert_resource(R{});
  }
  template <class R>
  bool remove_resource() {
    return resources_.erase(type_key<R>()) > 0;
  }
  template <class R>
  bool has_resource() const {
    return resources_.contains(type_key<R>());
  }
  /// The resource for reading, or null.
  template <class R>
  const R* get_resource() const {
    auto it = resources_.find(type_key<R>());
    return it == resources_.end() ? nullptr
                                  : &static_cast<const Box<R>*>(it->second.box.get())->value;
  }
  /// The resource for writing, or null; counts as a change.
  template <class R>
  R* get_resource_mut() {
    auto it = resources_.find(type_key<R>());
    if (it == resources_.end()) return nullptr;
    it->second.ticks.changed = tick_;
    return &static_cast<Box<R>*>(it->second.box.get())->value;
  }
  /// The resource for reading; a missing one stops the program with the missing-resource error.
  template <class R>
  const R& resource() const {
    const R* r = get_resource<R>();
    if (r == nullptr) missing_resource(type_name<R>());
    return *r;
  }
  /// The resource for writing (counts as a change); a missing one stops the program.
  template <class R>
  R& resource_mut() {
    R* r = get_resource_mut<R>();
    if (r == nullptr) missing_resource(type_name<R>());
    return *r;
  }
  /// Writes the resource only when the value differs; true when it wrote.
  template <class R>
  bool set_resource_if_neq(R value) {
    const R* old = get_resource<R>();
    if (old != nullptr && *old == value) return false;
    insert_resource(std::move(value));
    return true;
  }
  template <class R>
  void mark_resource_changed() {
    auto it = resources_.find(type_key<R>());
    if (it != resources_.end()) it->second.ticks.changed = tick_;
  }
  /// Changed (or inserted) since the running system last ran; false when missing.
  template <class R>
  bool resource_changed() const {
    auto it = resources_.find(type_key<R>());
    return it != resources_.end() && it->second.ticks.changed > last_run_;
  }
  template <class R>
  bool resource_added() const {
    auto it = resources_.find(type_key<R>());
    return it != resources_.end() && it->second.ticks.added > last_run_;
  }
  /// The text of the missing-resource error for a type name.
  static std::string missing_resource_text(const std::string& type);

  // ---- messages -------------------------------------------------------------------------

  /// Sends a message; the type must be registered (`App::add_message<M>()`).
  template <class M>
  void send(M message) {
    Messages<M>* queue = get_resource_mut<Messages<M>>();
    if (queue == nullptr) gw::base::fatal("message type " + type_name<M>() + " is not registered");
    queue->send(std::move(message));
  }
  /// The messages the running system has not seen yet (its reader is part of its local state).
  template <class M>
  std::vector<M> read_messages() {
    const Messages<M>* queue = get_resource<Messages<M>>();
    if (queue == nullptr) gw::base::fatal("message type " + type_name<M>() + " is not registered");
    return local<MessageReader<M>>().read(*queue);
  }

  // ---- observers ------------------------------------------------------------------------

  /// Calls fn(world, event, target) for every event of type E triggered on any target.
  template <class E, class F>
  void add_observer(F fn) {
    add_observer_erased(type_key<E>(), NULL_ENTITY, wrap_observer<E>(std::move(fn)));
  }
  /// Calls fn(world, event, target) for every event of type E triggered on this entity; the
  /// observer goes when the entity is despawned.
  template <class E, class F>
  void observe(Entity target, F fn) {
    add_observer_erased(type_key<E>(), target, wrap_observer<E>(std::move(fn)));
  }
  /// Runs the observers of E at once: the global ones, then the target's, in order added.
  template <class E>
  void trigger(const E& event, Entity target = NULL_ENTITY) {
    trigger_erased(type_key<E>(), &event, target);
  }

  // ---- commands -------------------------------------------------------------------------

  /// The world's command queue. Commands are applied after each system, at the end of each
  /// schedule run, and whenever apply_commands() is called.
  Commands commands();
  /// Applies queued commands in order, including those queued while applying.
  void apply_commands();
  std::size_t queued_commands() const { return command_queue_.size(); }
  void queue_command(std::move_only_function<void(World&)> command) {
    command_queue_.push_back(std::move(command));
  }

  // ---- systems and schedules ------------------------------------------------------------

  /// State of the running system that lasts across its runs, default-constructed on first use.
  /// Outside a system this stops the program.
  template <class T>
  T& local() {
    if (running_locals_ == nullptr)
      gw::base::fatal("local state " + type_name<T>() + " asked for outside a system");
    std::unique_ptr<AnyBox>& box = (*running_locals_)[type_key<T>()];
    if (box == nullptr) box = std::make_unique<Box<T>>(T{});
    return static_cast<Box<T>*>(box.get())->value;
  }

  /// The schedule with this label, created empty when missing.
  Schedule& schedule(const std::string& label);
  bool has_schedule(const std::string& label) const { return schedules_.contains(label); }
  /// Runs a schedule and applies the commands it queued; a missing one stops the program.
  void run_schedule(const std::string& label);
  /// Runs the schedule when it exists; false when it does not.
  bool try_run_schedule(const std::string& label);
  /// Runs one system now with its own change ticks and local state, then applies commands.
  void run_system(System& system);

  /// The current change tick, and the tick the running system last ran at (0 outside systems).
  Tick change_tick() const { return tick_; }
  Tick last_run() const { return last_run_; }

 private:
  template <class... Cs>
  friend class Query;

  struct ResourceSlot {
    std::unique_ptr<AnyBox> box;
    ComponentTicks ticks;
  };
  using ObserverFn = std::function<void(World&, const void*, Entity)>;
  struct Observer {
    Entity target;
    ObserverFn fn;
  };

  template <class T>
  Storage<T>* storage_of() {
    auto it = storages_.find(type_key<T>());
    return it == storages_.end() ? nullptr : static_cast<Storage<T>*>(it->second.get());
  }
  template <class T>
  const Storage<T>* storage_of() const {
    auto it = storages_.find(type_key<T>());
    return it == storages_.end() ? nullptr : static_cast<const Storage<T>*>(it->second.get());
  }
  template <class T>
  Storage<T>& storage_for() {
    std::unique_ptr<StorageBase>& s = storages_[type_key<T>()];
    if (s == nullptr) {
      s = std::make_unique<Storage<T>>();
      storage_list_.push_back(s.get());
    }
    return *static_cast<Storage<T>*>(s.get());
  }
  template <class E, class F>
  static ObserverFn wrap_observer(F fn) {
    return [fn = std::move(fn)](World& w, const void* event, Entity target) {
      fn(w, *static_cast<const E*>(event), target);
    };
  }

  [[noreturn]] static void missing_resource(const std::string& type);
  void run_insert_hooks(TypeKey type, Entity e);
  void despawn_one(Entity e);
  void add_observer_erased(TypeKey type, Entity target, ObserverFn fn);
  void trigger_erased(TypeKey type, const void* event, Entity target);

  std::vector<std::uint32_t> generations_;
  std::vector<std::uint8_t> alive_;
  std::vector<std::uint32_t> free_;
  std::size_t alive_count_ = 0;

  std::unordered_map<TypeKey, std::unique_ptr<StorageBase>> storages_;
  std::vector<StorageBase*> storage_list_;  // creation order, for despawning
  std::unordered_map<TypeKey, std::vector<std::function<void(World&, Entity)>>> insert_hooks_;
  std::unordered_map<TypeKey, ResourceSlot> resources_;
  std::unordered_map<TypeKey, std::vector<Observer>> observers_;
  std::map<std::string, std::unique_ptr<Schedule>> schedules_;
  std::vector<std::move_only_function<void(World&)>> command_queue_;

  Tick tick_ = 1;
  Tick last_run_ = 0;
  LocalStore* running_locals_ = nullptr;
};

}  // namespace gw::engine

#include "engine/ecs/commands.hpp"
#include "engine/ecs/query.hpp"
