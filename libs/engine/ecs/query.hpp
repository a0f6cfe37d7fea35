// libs/engine/ecs/query.hpp: queries: the entities having some components, with filters.
#pragma once

#include <expected>
#include <tuple>
#include <type_traits>
#include <vector>

#include "engine/ecs/world.hpp"

namespace gw::engine {

/// Why `Query::single()` found no single entity.
enum class QuerySingleError { NoEntities, MultipleEntities };

/// The entities having every component in Cs, narrowed by filters:
///
///   world.query<Transform, const Velocity>().with<Player>().without<Hidden>().each(
///       [](Entity e, Transform& t, const Velocity& v) { t.translation += v.value; });
///
/// A `const C` is read only; a plain `C` is handed out for writing and every visited one is
/// marked changed. `changed<T>()` / `added<T>()` keep entities whose T changed (was added) since
/// the running system last ran. Entities come in the storage order of the rarest component.
/// While `each` runs, components of the visited types cannot be added or removed (queue those
/// as commands, or collect `entities()` first and change the world afterwards).
template <class... Cs>
class Query {
 public:
  explicit Query(World& world)
      : world_(world), stores_(world.storage_of<std::remove_const_t<Cs>>()...) {}

  template <class T>
  Query& with() {
    with_.push_back(world_.storage_of<T>());
    return *this;
  }
  template <class T>
  Query& without() {
    if (StorageBase* s = world_.storage_of<T>()) without_.push_back(s);
    return *this;
  }
  template <class T>
  Query& changed() {
    changed_.push_back(world_.storage_of<T>());
    return *this;
  }
  template <class T>
  Query& added() {
    added_.push_back(world_.storage_of<T>());
    return *this;
  }

  /// Calls f(entity, components...) for every matching entity.
  template <class F>
  void each(F&& f) {
    StorageBase* driver = driving_storage();
    if (driver == nullptr) return;
    Guard guard{*this};
    const Tick now = world_.tick_;
    const std::vector<Entity>& list = driver->entities();
    for (std::size_t i = 0; i < list.size(); ++i) {
      const Entity e = list[i];
      if (!matches(e)) continue;
      f(e, fetch<Cs>(e, now)...);
    }
  }

  /// The matching entities, collected first so that the caller may change the world while it
  /// walks the list.
  std::vector<Entity> entities() {
    std::vector<Entity> out;
    for_each_entity([&](Entity e) { out.push_back(e); });
    return out;
  }
  std::size_t count() {
    std::size_t n = 0;
    for_each_entity([&](Entity) { ++n; });
    return n;
  }
  bool empty() { return count() == 0; }
  bool contains(Entity e) { return driving_storage() != nullptr && matches(e); }

  /// The one matching entity; an error when there is none or more than one.
  std::expected<Entity, QuerySingleError> single() {
    std::optional<Entity> found;
    bool many = false;
    for_each_entity([&](Entity e) {
      if (found)
        many = true;
      else
        found = e;
    });
    if (!found) return std::unexpected(QuerySingleError::NoEntities);
    if (many) return std::unexpected(QuerySingleError::MultipleEntities);
    return *found;
  }

 private:
  // Marks the visited storages busy for the life of an `each`.
  struct Guard {
    explicit Guard(Query& q) : query(q) {
      query.for_each_store([](StorageBase& s) { ++s.iterating; });
    }
    ~Guard() {
      query.for_each_store([](StorageBase& s) { --s.iterating; });
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Query& query;
  };

  // Every storage an `each` walks or filters by presence (those it must not see move).
  template <class F>
  void for_each_store(F&& f) {
    std::apply([&](auto*... s) { (f(*s), ...); }, stores_);
    for (StorageBase* s : with_) f(*s);
    for (StorageBase* s : changed_) f(*s);
    for (StorageBase* s : added_) f(*s);
  }

  // The smallest storage that every match must be in, or null when one of them does not exist
  // (then nothing matches).
  StorageBase* driving_storage() {
    StorageBase* best = nullptr;
    bool missing = false;
    auto consider = [&](StorageBase* s) {
      if (s == nullptr)
        missing = true;
      else if (best == nullptr || s->size() < best->size())
        best = s;
    };
    std::apply([&](auto*... s) { (consider(s), ...); }, stores_);
    for (StorageBase* s : with_) consider(s);
    for (StorageBase* s : changed_) consider(s);
    for (StorageBase* s : added_) consider(s);
    return missing ? nullptr : best;
  }

  bool matches(Entity e) const {
    bool ok = true;
    std::apply([&](auto*... s) { ok = (s->contains(e) && ...); }, stores_);
    if (!ok) return false;
    for (const StorageBase* s : with_)
      if (!s->contains(e)) return false;
    for (const StorageBase* s : without_)
      if (s->contains(e)) return false;
    for (const StorageBase* s : changed_)
      if (!s->contains(e) || s->ticks(e).changed <= world_.last_run_) return false;
    for (const StorageBase* s : added_)
      if (!s->contains(e) || s->ticks(e).added <= world_.last_run_) return false;
    return true;
  }

  template <class F>
  void for_each_entity(F&& f) {
    StorageBase* driver = driving_storage();
    if (driver == nullptr) return;
    for (const Entity e : driver->entities())
      if (matches(e)) f(e);
  }

  template <class C>
  C& fetch(Entity e, Tick now) {
    auto* s = std::get<Storage<std::remove_const_t<C>>*>(stores_);
    if constexpr (std::is_const_v<C>)
      return s->at(e);
    else
      return s->at_mut(e, now);
  }

  World& world_;
  std::tuple<Storage<std::remove_const_t<Cs>>*...> stores_;
  std::vector<StorageBase*> with_;
  std::vector<StorageBase*> without_;
  std::vector<StorageBase*> changed_;
  std::vector<StorageBase*> added_;
};

template <class... Cs>
Query<Cs...> World::query() {
  return Query<Cs...>(*this);
}

}  // namespace gw::engine
