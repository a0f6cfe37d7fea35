// libs/engine/ecs/world.cpp: entity bookkeeping, the hierarchy, observers, commands and running
// systems and schedules.
#include "engine/ecs/world.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "engine/ecs/schedule.hpp"

namespace gw::engine {

// Hands out entity slots, keeps parent links in step and runs callbacks that may re-enter the
// world. Despawning raises a slot's generation before its index is reused, so old handles fail
// alive(). A link is stored twice, as Parent on the child and in the parent's Children, and
// add_child and remove_parent update both sides. run_system swaps in a system's tick and local
// state, restores the caller's, then applies queued commands.
World::World() = default;
// Defined here because destroying schedules_ needs the complete Schedule type, which the header
// only forward-declares.
World::~World() = default;

Entity World::spawn_empty() {
  std::uint32_t index;
  if (!free_.empty()) {
    // The generation was already raised at despawn: if {5, 0} was freed last, the next spawn
    // returns {5, 1}.
    index = free_.back();
    free_.pop_back();
  } else {
    index = static_cast<std::uint32_t>(generations_.size());
    if (index == UINT32_MAX) gw::base::fatal("too many entities");
    generations_.push_back(0);
    alive_.push_back(0);
  }
  alive_[index] = 1;
  ++alive_count_;
  return Entity{index, generations_[index]};
}

bool World::despawn(Entity e) {
  if (!alive(e)) return false;
  remove_parent(e);
  // Collect the subtree first, then take it apart.
  std::vector<Entity> doomed{e};
  // Indexed because push_back may reallocate the list being walked.
  for (std::size_t i = 0; i < doomed.size(); ++i)
    for (Entity child : children_of(doomed[i]))
      if (alive(child)) doomed.push_back(child);
  for (Entity d : doomed) despawn_one(d);
  return true;
}

void World::despawn_one(Entity e) {
  for (StorageBase* s : storage_list_) s->remove(e);
  for (auto& [type, list] : observers_)
    std::erase_if(list, [e](const Observer& o) { return o.target == e; });
  alive_[e.index] = 0;
  generations_[e.index] += 1;
  free_.push_back(e.index);
  --alive_count_;
}

void World::add_child(Entity parent, Entity child) {
  if (!alive(parent) || !alive(child))
    gw::base::fatal("add_child on an entity that does not exist");
  // Starts at parent itself, so making an entity its own child is caught too, before any link
  // changes.
  for (std::optional<Entity> a = parent; a; a = parent_of(*a))
    if (*a == child) gw::base::fatal("add_child would make an entity its own ancestor");
  remove_parent(child);
  insert(child, Parent{parent});
  if (Children* c = get_mut<Children>(parent))
    c->entities.push_back(child);
  else
    insert(parent, Children{{child}});
}

void World::remove_parent(Entity child) {
  const Parent* p = get<Parent>(child);
  if (p == nullptr) return;
  // Copied first, since p points into the storage that the next line removes from.
  const Entity parent = p->entity;
  remove<Parent>(child);
  if (Children* c = get_mut<Children>(parent)) {
    std::erase(c->entities, child);
    // An empty list is dropped, so detaching the last child leaves no Children component behind.
    if (c->entities.empty()) remove<Children>(parent);
  }
}

std::optional<Entity> World::parent_of(Entity e) const {
  const Parent* p = get<Parent>(e);
  if (p == nullptr) return std::nullopt;
  return p->entity;
}

// The span views the component's own vector, so attaching or detaching children can invalidate it.
std::span<const Entity> World::children_of(Entity e) const {
  const Children* c = get<Children>(e);
  if (c == nullptr) return {};
  return c->entities;
}

std::string World::missing_resource_text(const std::string& type) {
  return fmt::format("resource {} does not exist", type);
}

void World::missing_resource(const std::string& type) {
  gw::base::fatal(missing_resource_text(type));
}

void World::run_insert_hooks(TypeKey type, Entity e) {
  auto it = insert_hooks_.find(type);
  if (it == insert_hooks_.end()) return;
  // An R inserted by a require hook runs R's own hooks in turn, so requirements chain.
  for (const auto& hook : it->second) hook(*this, e);
}

void World::add_observer_erased(TypeKey type, Entity target, ObserverFn fn) {
  observers_[type].push_back(Observer{target, std::move(fn)});
}

void World::trigger_erased(TypeKey type, const void* event, Entity target) {
  auto it = observers_.find(type);
  if (it == observers_.end()) return;
  // Copies: an observer may add observers or despawn its target.
  std::vector<ObserverFn> global;
  std::vector<ObserverFn> targeted;
  for (const Observer& o : it->second) {
    if (o.target.is_null())
      global.push_back(o.fn);
    else if (!target.is_null() && o.target == target)
      targeted.push_back(o.fn);
  }
  // An observer added during this event waits for the next one, while one whose target was just
  // despawned still runs, with a dead target.
  for (auto& fn : global) fn(*this, event, target);
  for (auto& fn : targeted) fn(*this, event, target);
}

void World::apply_commands() {
  // Commands may queue more commands; those run in the same call, after the ones before them.
  while (!command_queue_.empty()) {
    // Moved out so that commands can queue more without disturbing this loop. A nested
    // apply_commands() runs those before the rest of this batch.
    std::vector<std::move_only_function<void(World&)>> batch = std::move(command_queue_);
    command_queue_.clear();
    for (auto& command : batch) command(*this);
  }
}

Schedule& World::schedule(const std::string& label) {
  std::unique_ptr<Schedule>& s = schedules_[label];
  if (s == nullptr) s = std::make_unique<Schedule>(label);
  return *s;
}

void World::run_schedule(const std::string& label) {
  if (!try_run_schedule(label)) gw::base::fatal(fmt::format("schedule {} does not exist", label));
}

bool World::try_run_schedule(const std::string& label) {
  auto it = schedules_.find(label);
  if (it == schedules_.end()) return false;
  it->second->run(*this);
  return true;
}

void World::run_system(System& system) {
  // Restored on the way out: an exclusive system may run a schedule of systems inside itself.
  struct Context {
    World& w;
    Tick last_run;
    LocalStore* locals;
    ~Context() {
      w.last_run_ = last_run;
      w.running_locals_ = locals;
      w.tick_ += 1;  // changes after this system are newer than its run
    }
  };
  {
    // Saves the caller's values before they are overwritten below.
    Context saved{*this, last_run_, running_locals_};
    tick_ += 1;
    // Kept in a local because nested systems advance tick_. With tick_ at 1, this run is 2 and the
    // destructor leaves 3, so a command's change at 3 counts as new next time (3 > 2).
    const Tick this_run = tick_;
    last_run_ = system.last_run;
    running_locals_ = &system.locals;
    system.run(*this);
    system.last_run = this_run;
  }
  // Runs after the scope closes, so commands see the caller's last_run_ and locals, not this
  // system's.
  apply_commands();
}

}  // namespace gw::engine
