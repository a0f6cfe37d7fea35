// libs/engine/ecs/schedule.cpp: ordering systems (a topological sort that keeps registration
// order where it may) and running them.
#include "engine/ecs/schedule.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <unordered_map>

#include "engine/ecs/schedule_labels.hpp"

namespace gw::engine {

// Collects systems and their ordering rules, sorts them into one run order and runs them against a
// world. The config objects write labels, sets and conditions into the schedule, and a change that
// can affect the order marks it dirty. The next run or order query then rebuilds it through
// build(). Ordering is settled there, before anything runs, while conditions are asked during the
// run, just before the system they guard. Changing the order or starting a second run while one is
// under way is fatal.
System& SystemConfig::system() { return schedule_->systems_[index_]; }

SystemConfig& SystemConfig::before(std::string label) {
  system().before.push_back(std::move(label));
  schedule_->changed();
  return *this;
}
SystemConfig& SystemConfig::after(std::string label) {
  system().after.push_back(std::move(label));
  schedule_->changed();
  return *this;
}
SystemConfig& SystemConfig::in_set(std::string set) {
  system().sets.push_back(std::move(set));
  schedule_->changed();
  return *this;
}
// A condition takes no part in the sort, so the stored order stays good and is not marked dirty.
SystemConfig& SystemConfig::run_if(Condition condition) {
  system().conditions.push_back(std::move(condition));
  return *this;
}

SetConfig& SetConfig::before(std::string label) {
  schedule_->changed();
  // This test must come before sets_[set_], which creates the entry. build() finds configured sets
  // through set_order_, so a name left out of it would lose its ordering.
  if (!schedule_->sets_.contains(set_)) schedule_->set_order_.push_back(set_);
  schedule_->sets_[set_].before.push_back(std::move(label));
  return *this;
}
SetConfig& SetConfig::after(std::string label) {
  schedule_->changed();
  if (!schedule_->sets_.contains(set_)) schedule_->set_order_.push_back(set_);
  schedule_->sets_[set_].after.push_back(std::move(label));
  return *this;
}
SetConfig& SetConfig::in_set(std::string parent) {
  schedule_->changed();
  if (!schedule_->sets_.contains(set_)) schedule_->set_order_.push_back(set_);
  schedule_->sets_[set_].parents.push_back(std::move(parent));
  return *this;
}
SetConfig& SetConfig::run_if(Condition condition) {
  schedule_->changed();
  if (!schedule_->sets_.contains(set_)) schedule_->set_order_.push_back(set_);
  schedule_->sets_[set_].conditions.push_back(std::move(condition));
  return *this;
}

// The loop in run() holds a reference into systems_ and walks order_, so neither may change under
// it. Outside a run this only marks the order stale; many changes in a row cost one rebuild.
void Schedule::changed() {
  if (running_) gw::base::fatal(fmt::format("schedule {} changed while it runs", label_));
  dirty_ = true;
}

SystemConfig Schedule::add_system(std::string name, SystemFn fn) {
  changed();
  System s;
  s.name = std::move(name);
  s.run = std::move(fn);
  systems_.push_back(std::move(s));
  // The config keeps an index, which still names this system after more are added.
  return SystemConfig{*this, systems_.size() - 1};
}

SystemConfig Schedule::add_system(std::string name,
                                  std::move_only_function<void(World&, Commands&)> fn) {
  return add_system(std::move(name), SystemFn{[fn = std::move(fn)](World& w) mutable {
                      Commands c = w.commands();
                      fn(w, c);
                    }});
}

namespace {

// One switch for the whole process, read at each build. Turning it on does not recheck an order
// already built until that schedule changes.
std::atomic<bool>& labels_checked() {
  static std::atomic<bool> on{false};
  return on;
}

}  // namespace

void schedule_labels_require_known(bool on) { labels_checked().store(on); }

// The graph: one node per system, and two per label (its start and its end). A member of a
// label sits between them; "A before L" is an edge from A to L's start, "A after L" one from
// L's end to A. Kahn's algorithm then takes, among the nodes that are free, label nodes first
// (they only open the way) and otherwise the system registered earliest.
// When asked for, every label ordered against must be a system or a set of the schedule (one a
// system joins, one configured, or a configured set's parent); a renamed or missing system would
// otherwise drop its ordering unnoticed.
void Schedule::build() {
  if (labels_checked().load()) {
    std::set<std::string> known;
    for (const System& s : systems_) {
      known.insert(s.name);
      known.insert(s.sets.begin(), s.sets.end());
    }
    for (const std::string& name : set_order_) {
      known.insert(name);
      known.insert(sets_.at(name).parents.begin(), sets_.at(name).parents.end());
    }
    const auto check = [&](const std::string& who, const std::vector<std::string>& labels) {
      for (const std::string& l : labels)
        if (!known.contains(l))
          gw::base::fatal(
              fmt::format("schedule {}: {} is ordered against {}, which names no system or set",
                          label_, who, l));
    };
    for (const System& s : systems_) {
      check(s.name, s.before);
      check(s.name, s.after);
    }
    for (const std::string& name : set_order_) {
      check("set " + name, sets_.at(name).before);
      check("set " + name, sets_.at(name).after);
    }
  }

  const std::size_t n = systems_.size();

  std::unordered_map<std::string, std::size_t> label_ids;
  std::vector<std::string> labels;
  // Gives a name its number at first use, so a label that is only ordered against gets its two
  // nodes too.
  auto label = [&](const std::string& name) {
    auto [it, fresh] = label_ids.try_emplace(name, labels.size());
    if (fresh) labels.push_back(name);
    return it->second;
  };
  // Systems take nodes 0 to n-1 and labels follow in pairs. With n = 3, label 0 has start 3 and
  // end 4, label 1 has start 5 and end 6.
  auto start = [&](const std::string& name) { return n + 2 * label(name); };
  auto end = [&](const std::string& name) { return n + 2 * label(name) + 1; };

  std::vector<std::pair<std::size_t, std::size_t>> edges;
  for (std::size_t i = 0; i < n; ++i) {
    const System& s = systems_[i];
    // A system's own name is a label around it, so before and after treat system names and set
    // names alike. Systems that share a name share the label.
    edges.push_back({start(s.name), i});
    edges.push_back({i, end(s.name)});
    for (const std::string& set : s.sets) {
      edges.push_back({start(set), i});
      edges.push_back({i, end(set)});
    }
    for (const std::string& l : s.before) edges.push_back({i, start(l)});
    for (const std::string& l : s.after) edges.push_back({end(l), i});
  }
  for (const std::string& name : set_order_) {
    const SetInfo& info = sets_.at(name);
    // A nested set opens after its parent opens and closes before it closes, so whatever is
    // ordered against the parent also holds for the nested set's members.
    for (const std::string& p : info.parents) {
      edges.push_back({start(p), start(name)});
      edges.push_back({end(name), end(p)});
    }
    for (const std::string& l : info.before) edges.push_back({end(name), start(l)});
    for (const std::string& l : info.after) edges.push_back({end(l), start(name)});
  }
  // Counted only now, since the loops above may still add labels.
  const std::size_t total = n + 2 * labels.size();
  // Ties each start to its end, so a label without members still carries order: A before L and B
  // after L puts A ahead of B.
  for (std::size_t l = 0; l < labels.size(); ++l) edges.push_back({n + 2 * l, n + 2 * l + 1});

  std::vector<std::vector<std::size_t>> next(total);
  std::vector<std::size_t> incoming(total, 0);
  for (const auto& [from, to] : edges) {
    next[from].push_back(to);
    ++incoming[to];
  }
  // Key: label nodes (0, node) before systems (1, index).
  auto key = [&](std::size_t node) { return std::pair<int, std::size_t>{node < n ? 1 : 0, node}; };
  // Sorted, so the smallest key comes first. For systems a (0) and b (1) with b before a, only b's
  // start is free at first. It frees b, b frees a's start, and that frees a: the order is 1, 0.
  std::set<std::pair<int, std::size_t>> ready;
  for (std::size_t v = 0; v < total; ++v)
    if (incoming[v] == 0) ready.insert(key(v));
  order_.clear();
  std::size_t done = 0;
  while (!ready.empty()) {
    const std::size_t v = ready.begin()->second;
    ready.erase(ready.begin());
    ++done;
    if (v < n) order_.push_back(v);
    // A repeated edge is counted once per copy in incoming and taken off once per copy here, so
    // duplicates do no harm.
    for (std::size_t w : next[v])
      if (--incoming[w] == 0) ready.insert(key(w));
  }
  // Nodes on a cycle, or behind one, never reach zero. The message may therefore also name systems
  // that merely wait for the cycle.
  if (done != total) {
    std::vector<std::string> stuck;
    for (std::size_t v = 0; v < n; ++v)
      if (incoming[v] > 0) stuck.push_back(systems_[v].name);
    // Used only when no system is stuck, as when two empty sets are ordered against each other; it
    // names the first such label.
    for (std::size_t l = 0; l < labels.size() && stuck.empty(); ++l)
      if (incoming[n + 2 * l] > 0 || incoming[n + 2 * l + 1] > 0) stuck.push_back(labels[l]);
    gw::base::fatal(
        fmt::format("schedule {}: the order of {} has a cycle", label_, fmt::join(stuck, ", ")));
  }
  dirty_ = false;
}

std::vector<std::string> Schedule::run_order() {
  if (dirty_) build();
  std::vector<std::string> names;
  for (std::size_t i : order_) names.push_back(systems_[i].name);
  return names;
}

// A set runs when its conditions hold and its parents run; decided once per schedule run.
bool Schedule::set_allows(World& world, const std::string& set,
                          std::vector<std::string>& visiting) {
  // Members of a set must agree within one run, even if an earlier member changes what the
  // conditions read, so the first verdict stands.
  if (auto it = verdicts_.find(set); it != verdicts_.end()) return it->second;
  auto info = sets_.find(set);
  // A name that was never configured has no conditions and blocks nothing.
  if (info == sets_.end()) return true;
  if (std::find(visiting.begin(), visiting.end(), set) != visiting.end())
    return true;  // a cycle is caught by build()
  visiting.push_back(set);
  bool ok = true;
  // Parents are asked first, and the first false stops further calls: a set's own conditions are
  // not called when a parent refuses.
  for (const std::string& p : info->second.parents) ok = ok && set_allows(world, p, visiting);
  for (const Condition& c : info->second.conditions) ok = ok && c(world);
  visiting.pop_back();
  verdicts_[set] = ok;
  return ok;
}

void Schedule::run(World& world) {
  if (running_) gw::base::fatal(fmt::format("schedule {} is already running", label_));
  if (dirty_) build();
  running_ = true;
  // Clears the flag on every way out, including an exception from a system, so the schedule can
  // run again.
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{running_};
  verdicts_.clear();
  std::vector<std::string> visiting;
  for (std::size_t i : order_) {
    System& s = systems_[i];
    // The name is looked up as well because a set can be configured under a system's name; its
    // conditions then guard that system.
    bool ok = set_allows(world, s.name, visiting);
    for (const std::string& set : s.sets) ok = ok && set_allows(world, set, visiting);
    for (const Condition& c : s.conditions) ok = ok && c(world);
    if (ok) world.run_system(s);
  }
  // Applies what is still queued, even if no system ran. The running flag is still set here, so a
  // command that adds a system to this schedule is fatal.
  world.apply_commands();
}

}  // namespace gw::engine
