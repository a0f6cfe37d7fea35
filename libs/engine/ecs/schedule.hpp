// libs/engine/ecs/schedule.hpp: schedules: named lists of systems run in an order computed from
// before/after constraints, sets and registration order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/ecs/world.hpp"

namespace gw::engine {

/// A system's body. Every system gets the whole world; one may take the command queue too.
using SystemFn = std::move_only_function<void(World&)>;
/// A run condition: the system (or every system of a set) runs only while it returns true.
using Condition = std::function<bool(World&)>;

/// A registered system with its ordering and its own state.
struct System {
  std::string name;
  SystemFn run;
  std::vector<std::string> sets;    // labels this system belongs to, besides its own name
  std::vector<std::string> before;  // labels this system must run before
  std::vector<std::string> after;   // labels this system must run after
  std::vector<Condition> conditions;
  Tick last_run = 0;  // the tick of its last run, for change detection
  LocalStore locals;  // World::local<T>()
};

class Schedule;

/// Chained configuration of a system just added: .before("x").after(set).run_if(cond).
class SystemConfig {
 public:
  SystemConfig(Schedule& schedule, std::size_t index) : schedule_(&schedule), index_(index) {}
  SystemConfig& before(std::string label);
  SystemConfig& after(std::string label);
  SystemConfig& in_set(std::string set);
  SystemConfig& run_if(Condition condition);

 private:
  System& system();
  Schedule* schedule_;
  std::size_t index_;
};

/// Chained configuration of a system set: its place (before/after, inside another set) and its
/// run conditions, which are evaluated once per schedule run, when its first member is reached.
class SetConfig {
 public:
  SetConfig(Schedule& schedule, std::string set) : schedule_(&schedule), set_(std::move(set)) {}
  SetConfig& before(std::string label);
  SetConfig& after(std::string label);
  SetConfig& in_set(std::string parent);
  SetConfig& run_if(Condition condition);

 private:
  Schedule* schedule_;
  std::string set_;
};

/// A schedule. Labels name both systems (a system's name is a label with it as the only member,
/// unless two systems share a name) and sets, defined by a system joining them, by configuring
/// them or by parenting a configured set. An undefined label is an empty set, or stops the build
/// with its name once the process asks for that (schedule_labels.hpp). Run order: the earliest
/// registered system whose predecessors have run, step by step; a cycle stops with the names.
class Schedule {
 public:
  explicit Schedule(std::string label) : label_(std::move(label)) {}

  SystemConfig add_system(std::string name, SystemFn fn);
  /// Adds a system that takes the command queue too.
  SystemConfig add_system(std::string name, std::move_only_function<void(World&, Commands&)> fn);
  SetConfig configure_set(std::string set) { return SetConfig{*this, std::move(set)}; }

  /// Runs every system whose conditions hold, applying commands after each.
  void run(World& world);

  const std::string& label() const { return label_; }
  std::size_t system_count() const { return systems_.size(); }
  /// The systems' names in run order.
  std::vector<std::string> run_order();
  bool running() const { return running_; }

 private:
  friend class SystemConfig;
  friend class SetConfig;

  struct SetInfo {
    std::vector<std::string> parents;
    std::vector<std::string> before;
    std::vector<std::string> after;
    std::vector<Condition> conditions;
  };

  void changed();
  void build();
  bool set_allows(World& world, const std::string& set, std::vector<std::string>& visiting);

  std::string label_;
  std::vector<System> systems_;
  std::vector<std::string> set_order_;  // configured sets, in order of first configuration
  std::unordered_map<std::string, SetInfo> sets_;
  std::vector<std::size_t> order_;  // system indices in run order
  bool dirty_ = true;
  bool running_ = false;
  std::unordered_map<std::string, bool> verdicts_;  // set conditions of the current run
};

}  // namespace gw::engine
